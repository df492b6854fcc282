/*
 * Reads a build identifier by stripping an optional URN prefix and leaving every other form to
 * core::parse_uuid.
 */
#include "prepared/build_uuid.h"

#include <string>

#include "core/text.h"
#include "gamedata/quoted_text.h"

namespace kvn::prepared {

Result<core::Uuid> read_build_uuid(std::string_view text) {
  std::string_view body = text;
  constexpr std::string_view urn = "urn:uuid:";
  // Exactly 9 + 36 = 45 characters qualify, so a prefix before 32 bare digits is not stripped.
  if (body.size() == urn.size() + 36 && core::equals_ignore_ascii_case(body.substr(0, urn.size()), urn))
    body.remove_prefix(urn.size());
  if (auto id = core::parse_uuid(body)) return *id;
  return fail("Invalid UUID " + gamedata::quoted_text(text) +
              ": expected 32 hexadecimal digits, the 8-4-4-4-12 hyphenated form, that form in braces or after "
              "urn:uuid:");
}

}  // namespace kvn::prepared
