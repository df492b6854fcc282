// Environment variables and known folders. The Windows names are kept
// (LOCALAPPDATA, ProgramFiles(x86), ...): on this machine they are read from
// the environment when set, and otherwise mapped to the nearest local folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kvn::platform {

// The value of an environment variable: "environment variable not found"
// when unset, "environment variable was not valid unicode: \"...\"" when its
// bytes are not UTF-8.
Result<std::string> env_var(std::string_view name);

// The raw value, or nullopt when unset.
std::optional<std::string> env_raw(std::string_view name);

// The value when it is set and valid UTF-8, else nothing (a name holding a
// NUL is never set): the lookup behind %NAME% references in typed paths.
std::optional<std::string> env_text(std::string_view name);

// The id of the running process.
std::uint32_t current_process_id();

// The current user's local application-data folder: LOCALAPPDATA when set,
// else $XDG_DATA_HOME, else $HOME/.local/share.
Result<std::filesystem::path> local_app_data_dir();

// The path of the running executable.
Result<std::filesystem::path> current_exe_path();

}  // namespace kvn::platform
