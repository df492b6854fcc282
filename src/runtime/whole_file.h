// Reading a whole file into memory, for the runner's copies of small files
// (settings files and their backups, mod files) where the caller writes the
// bytes again through replace_file_atomic.
//
//   KVN_ASSIGN_OR_RETURN(std::string bytes, read_whole_file(settings));
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace kvn::runtime {

// The file's bytes; the system's text alone on failure.
[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& path);

// The path as JSON text: UTF-8 as it stands; a path that is not valid
// Unicode fails with "Путь нельзя записать в настройки: " and the path shown
// with replacement characters.
[[nodiscard]] Result<std::string> path_json_text(const std::filesystem::path& path);

}  // namespace kvn::runtime
