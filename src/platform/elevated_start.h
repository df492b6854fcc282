// Starting a program with administrator rights through the system's
// elevation prompt, and whether this process runs under a limited token of
// an administrator (one that such a prompt could raise). On this machine no
// token is ever limited and nothing is started elevated: the start answers
// as Windows answers an unsupported request (ERROR_NOT_SUPPORTED).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kvn::platform {

struct ElevatedStart {
  bool started = false;
  std::uint32_t pid = 0;          // the started process, when its handle was asked for
  std::uint32_t windows_error = 0;  // the Windows error code when not started (1223: the user refused)
};

inline constexpr std::uint32_t kWindowsErrorCancelled = 1223;
inline constexpr std::uint32_t kWindowsErrorNotSupported = 50;

// `parameters` is the one parameter text Windows passes on; `working_folder`
// empty means none. `want_process` asks for the process (and its id).
ElevatedStart start_elevated(const std::filesystem::path& program, const std::string& parameters,
                             const std::filesystem::path& working_folder, bool hidden, bool want_process);

// True only for an administrator whose current token is not elevated.
bool token_is_limited();

}  // namespace kvn::platform
