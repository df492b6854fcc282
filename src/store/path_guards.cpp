// The capped metadata reader; the link guard and the hash come from the
// platform layer.
#include "store/path_guards.h"

#include "json/value_reader.h"

namespace kvn::store {

Result<nlohmann::json> read_metadata_file(const fs::path& path) {
  // read_file_capped runs the link guard, opens without following a final
  // link and compares the open file's size with the cap before reading.
  KVN_ASSIGN_OR_RETURN(std::string text, platform::read_file_capped(path, kMetadataCap, kMetadataTooLarge));
  return json::parse_value(text, kMetadataValues);
}

Result<nlohmann::json> read_metadata_file(const platform::CheckedFolder& folder, std::string_view relative) {
  KVN_ASSIGN_OR_RETURN(std::string text, folder.read_file_capped(relative, kMetadataCap, kMetadataTooLarge));
  return json::parse_value(text, kMetadataValues);
}

}  // namespace kvn::store
