// The portable baseline: a list of game file records checked and keyed by
// the path with ASCII letters folded to lower case, so that the same
// installation spelt in another letter case compares equal. On it rest the
// portable fingerprint (stored in a prepared descriptor) and the comparison
// of a prepared baseline with the installed game, which yields at most
// twelve readable difference lines.
//
//   KVN_ASSIGN_OR_RETURN(std::string fp, portable_index_fingerprint(baseline));
//   KVN_ASSIGN_OR_RETURN(auto lines, compare_prepared_baseline(baseline, index.files));
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "gamedata/game_file.h"

namespace kvn::gamedata {

inline constexpr std::size_t kPortableBaselineMaxRecords = 200001;
inline constexpr std::size_t kBaselineDifferenceLines = 12;

// Lower-cased path to the record it came from (the list must outlive the map).
using PortableBaseline = std::map<std::string, const GameFile*, std::less<>>;

Result<PortableBaseline> build_portable_baseline(std::span<const GameFile> records);

// SHA-256 over "KVN-ZARO26-PORTABLE-INDEX-v1", 0, then per entry in key
// order: key, 0, size as u64 little-endian, lower-cased digest if any, 0.
Result<std::string> portable_index_fingerprint(std::span<const GameFile> records);

// Difference lines (Russian), at most twelve; empty when the two match.
Result<std::vector<std::string>> compare_prepared_baseline(std::span<const GameFile> prepared,
                                                           std::span<const GameFile> installed);

// False for an empty text, NUL, ':' or '\' anywhere, or a '/'-separated
// component that is empty, "." or "..", ends with a space or '.', or holds a
// control character (below U+0020, U+007F to U+009F) or one of < > " | ? *.
// Text that is not UTF-8 is never safe.
bool is_safe_path_text(std::string_view text);

}  // namespace kvn::gamedata
