// The search for the start of a table database inside a save: the eight
// bytes "DB", 0, 8, 0, 0, 0, 0. The first two are looked for sixteen
// offsets at a time, so a save full of lookalike bytes (every byte "D")
// is walked as fast as one without them; only a "DB" pair is compared in
// full.
//
//   for (auto at = find_database_signature(bytes, 0); at; at = find_database_signature(bytes, *at + 1)) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvn::careers {

inline constexpr char kDatabaseSignature[8] = {'D', 'B', 0, 8, 0, 0, 0, 0};

// The first offset at or after `from` where all eight bytes of the
// signature lie inside `bytes`.
std::optional<std::uint64_t> find_database_signature(std::string_view bytes, std::uint64_t from);

}  // namespace kvn::careers
