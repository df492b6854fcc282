// The small JSON state files: the atomic writer and the capped reader,
// with the launcher's own JSON reader and writer underneath.
#include "records/json_files.h"

#include "json/value_reader.h"
#include "json/writer.h"
#include "platform/files.h"

namespace kvn::records {

std::string to_pretty_json(const nlohmann::json& value) { return json::write_value(value, json::Style::pretty); }

std::string to_compact_json(const nlohmann::json& value) { return json::write_value(value, json::Style::compact); }

Status write_json_text_atomic(const std::filesystem::path& target, std::string_view text) {
  return platform::write_file_atomic(target, text);
}

Status write_json_value_atomic(const std::filesystem::path& target, const nlohmann::json& value) {
  return write_json_text_atomic(target, to_pretty_json(value));
}

Status write_json_bool_atomic(const std::filesystem::path& target, bool value) {
  return write_json_text_atomic(target, value ? "true" : "false");
}

Result<std::string> read_json_text_capped(const std::filesystem::path& path) {
  return platform::read_file_capped(path, kJsonFileCap, kTooLargeMessage);
}

Result<nlohmann::json> read_json_value_capped(const std::filesystem::path& path) {
  KVN_ASSIGN_OR_RETURN(std::string text, read_json_text_capped(path));
  return json::parse_value(text);
}

Result<bool> read_json_bool_capped(const std::filesystem::path& path) { return read_json_file_capped<bool>(path); }

}  // namespace kvn::records
