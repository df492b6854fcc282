// JSON form and comparison of game file records.
#include "gamedata/game_file.h"

namespace kvn::gamedata {

nlohmann::ordered_json game_file_to_json(const GameFile& file) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the order of these assignments fixes the order of the
  // keys in the output.
  j["path"] = file.path;
  j["bytes"] = file.bytes;
  if (file.sha256) j["sha256"] = *file.sha256;
  return j;
}

Result<GameFile> game_file_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail(std::string("invalid type: expected a game file object"));
  for (const auto& [key, member] : value.items()) {
    (void)member;
    // Runs before the fields are looked up, so a misspelt key is reported as unknown rather than
    // as a missing field: {"pth":"a"} names `pth`, not `path`.
    if (key != "path" && key != "bytes" && key != "sha256") return fail("unknown field `" + key + "`");
  }
  GameFile file;
  auto path = value.find("path");
  if (path == value.end()) return fail(std::string("missing field `path`"));
  if (!path->is_string()) return fail(std::string("invalid type for `path`: expected a string"));
  file.path = path->get<std::string>();
  auto bytes = value.find("bytes");
  if (bytes == value.end()) return fail(std::string("missing field `bytes`"));
  // The parser stores nonnegative integers as unsigned, so 5 passes while -5 and 5.0 are refused.
  if (!bytes->is_number_unsigned()) return fail(std::string("invalid type for `bytes`: expected an unsigned integer"));
  file.bytes = bytes->get<std::uint64_t>();
  auto digest = value.find("sha256");
  // An absent key and an explicit null both leave the record without a digest.
  if (digest != value.end() && !digest->is_null()) {
    if (!digest->is_string()) return fail(std::string("invalid type for `sha256`: expected a string or null"));
    file.sha256 = digest->get<std::string>();
  }
  return file;
}

bool game_file_lists_equal(std::span<const GameFile> a, std::span<const GameFile> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Sizes are compared first, so records that differ there skip the string comparisons. The same
    // records in another order count as unequal.
    if (a[i].bytes != b[i].bytes || a[i].path != b[i].path || a[i].sha256 != b[i].sha256) return false;
  }
  return true;
}

}  // namespace kvn::gamedata
