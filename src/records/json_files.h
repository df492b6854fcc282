// The shared writer and capped reader of the launcher's small JSON state
// files. Writes replace the target atomically (old or new content, never a
// mixture); reads refuse files over 8 MiB before parsing anything. Both
// refuse a path that runs through a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "json/record.h"

namespace kvn::records {

inline constexpr std::uint64_t kJsonFileCap = 8 * 1024 * 1024;
inline constexpr std::string_view kTooLargeMessage = "Слишком большой файл метаданных.";

// Pretty form: two spaces per level, no line break after the document;
// object keys in ascending byte order.
std::string to_pretty_json(const nlohmann::json& value);
// Compact form, one line; non-ASCII written as is.
std::string to_compact_json(const nlohmann::json& value);

// Writes pre-rendered JSON text as the whole file, atomically.
Status write_json_text_atomic(const std::filesystem::path& target, std::string_view text);

// Any JSON value; objects with their members in ascending key order.
Status write_json_value_atomic(const std::filesystem::path& target, const nlohmann::json& value);

// A bare "true" or "false".
Status write_json_bool_atomic(const std::filesystem::path& target, bool value);

// The whole file as text, with the link guard and the 8 MiB cap.
Result<std::string> read_json_text_capped(const std::filesystem::path& path);

// Any JSON document as a value.
Result<nlohmann::json> read_json_value_capped(const std::filesystem::path& path);

// A bare JSON boolean.
Result<bool> read_json_bool_capped(const std::filesystem::path& path);

// Any record with a json_record table (json/record.h), written in the pretty
// layout with its keys in declared order.
template <class T>
Status write_json_atomic(const std::filesystem::path& target, const T& record) {
  return write_json_text_atomic(target, json::write_text(record, json::Style::pretty));
}

// Any record, read from the file's text in one pass by the record rules.
template <class T>
Result<T> read_json_file_capped(const std::filesystem::path& path) {
  KVN_ASSIGN_OR_RETURN(std::string text, read_json_text_capped(path));
  return json::read_text<T>(text);
}

}  // namespace kvn::records
