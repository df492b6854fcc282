// UUIDs of releases, builds and prepared generations: parsing (hyphenated,
// either case), the canonical lower-case hyphenated form, and random version 4.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvn::core {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Accepts "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case), also in braces
// or as 32 bare hex digits, as common UUID parsers do.
std::optional<Uuid> parse_uuid(std::string_view text);

// Lower-case hyphenated form.
std::string format_uuid(const Uuid& id);

// A random (version 4, RFC 4122 variant) UUID from the system's CSPRNG.
Uuid uuid_v4();

}  // namespace kvn::core
