// The record of one game file (its game-relative path, size and optional
// SHA-256) used throughout the game-data and prepared-launch code, with its
// JSON form and small helpers over lists of such records.
//
//   nlohmann::ordered_json j = game_file_to_json(file);   // {"path":…,"bytes":…,"sha256":…}
//   auto by_path = records_by_lower_path(std::span<const GameFile>(files));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/text.h"

namespace kvn::gamedata {

struct GameFile {
  std::string path;  // '/'-separated, relative to the game folder, letter case as found
  std::uint64_t bytes = 0;
  std::optional<std::string> sha256;  // 64 lower-case hexadecimal characters
  bool operator==(const GameFile&) const = default;
};

// Keys in the order path, bytes, sha256; "sha256" is left out without a digest.
nlohmann::ordered_json game_file_to_json(const GameFile& file);

// Reads the JSON form from a parsed value: an object with a string "path",
// an unsigned integer "bytes" and an optional string-or-null "sha256"; any
// other key is refused. (A key given twice is the concern of the text
// reader, which sees it before a value exists.)
Result<GameFile> game_file_from_json(const nlohmann::json& value);

// Pairwise by position: same size, same path bytes, digests both absent or
// both present and byte-equal.
bool game_file_lists_equal(std::span<const GameFile> a, std::span<const GameFile> b);

// Record by path with ASCII letters folded to lower case; a later record
// with the same key replaces an earlier one. Works for any record with
// `path` and `bytes` members.
template <typename Record>
std::map<std::string, const Record*> records_by_lower_path(std::span<const Record> records) {
  std::map<std::string, const Record*> out;
  for (const Record& r : records) out.insert_or_assign(core::ascii_lower(r.path), &r);
  return out;
}

template <typename Record>
std::map<std::string, std::uint64_t> bytes_by_lower_path(std::span<const Record> records) {
  std::map<std::string, std::uint64_t> out;
  for (const Record& r : records) out.insert_or_assign(core::ascii_lower(r.path), r.bytes);
  return out;
}

}  // namespace kvn::gamedata
