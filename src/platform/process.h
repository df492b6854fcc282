// Starting other programs. A program is always started with an argument
// list, never through a shell, without a console of its own, and is reaped
// so no zombie stays behind. A Windows program goes through the Windows
// program host (platform/windows_program_host.h), or is refused with
// kNeedsWindowsMessage when none is set.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace kvn::platform {

// Starts `program` (looked up on PATH when it has no folder) with `args` and
// does not wait for it; its exit is collected in the background. Answers the
// process id, or the system error text when it cannot be started.
Result<int> start_detached(const std::string& program, const std::vector<std::string>& args);

// Opens a folder in the desktop's file manager ("explorer.exe" on Windows,
// the desktop's handler through xdg-open here).
Status open_folder_in_file_manager(const std::filesystem::path& folder);

}  // namespace kvn::platform
