// Starting a program hidden and unobserved, as a request handed to another
// program (Steam.exe asked to start a game): an argument list, never a
// shell command line; a chosen working folder; standard input, output and
// error on the null device; no console window; the environment inherited.
// The caller gets the process id once the program runs (as on Windows, a
// listing taken then knows it by its name) and never waits for its end: the
// exit is collected in the background here, so no zombie stays behind.
//
//   KVN_ASSIGN_OR_RETURN(std::uint32_t pid,
//       platform::start_hidden_process(steam_exe, {"-applaunch", app_id}, steam_exe.parent_path()));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace kvn::platform {

// A Windows program is started through the Windows program host
// (platform/windows_program_host.h) and refused with kNeedsWindowsMessage
// when none is set; a file the system cannot execute is never run as a
// shell script. The failure is the operating system's text alone.
Result<std::uint32_t> start_hidden_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const std::filesystem::path& working_folder);

// Lets the file's owner run it as a program. On Windows any program file can
// be started; here a file needs its execute permission, which files unpacked
// from a release archive never have (the archive carries no file modes). A
// Windows program (it runs through the host) and a file that already has the
// permission are left as they are; the file is opened without following a
// link and only a regular file is changed.
[[nodiscard]] Status make_program_runnable(const std::filesystem::path& program);

// As start_hidden_process, for a run that must outlive the one that starts
// it: the program shares nothing with its starter but files. It is not part
// of the starter's process group, session or terminal, so closing the
// terminal, Ctrl+C or a signal to the starter's group does not reach it.
Result<std::uint32_t> start_independent_process(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::filesystem::path& working_folder);

}  // namespace kvn::platform
