// The folders Windows programs find through environment variables
// (ProgramFiles(x86), ProgramFiles, LOCALAPPDATA, ProgramData). On Windows
// they are the variables' values. Here the variable wins when it is set, and
// otherwise the name is mapped to this machine's nearest folder: the user's
// data folder for LOCALAPPDATA and ProgramFiles(x86) (so "Steam" beneath it
// is where the Steam client lives on this system), /opt for ProgramFiles.
//
//   if (auto steam = platform::windows_folder_var("ProgramFiles(x86)")) roots.push_back(*steam + "/Steam");
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvn::platform {

// The variable's value when set, not empty and valid UTF-8; else the mapped
// folder for the names above (an empty variable counts as unset); else
// nothing (an unset variable without a mapping, or one whose bytes are not
// UTF-8). Every subsystem finds these folders through this one helper.
std::optional<std::string> windows_folder_var(std::string_view name);

}  // namespace kvn::platform
