// The Windows program host: how a Windows program (a file that starts with
// the "MZ" of a Windows executable: Steam.exe, a release's Play.exe, the
// launcher's own setup program) is started on a machine that is not
// Windows. On Windows it is started directly. Here it is started through the
// executable named by KVN_WINDOWS_PROGRAM_HOST (a compatibility layer the
// player has, or the tests' stand-in interpreter), which receives the
// program's path and then its arguments; with none set the start is refused
// with kNeedsWindowsMessage and nothing runs. Nothing is ever handed to a
// shell instead.
//
//   if (platform::needs_windows_program_host() && !platform::windows_program_host())
//     return fail("...");   // before anything is written or started
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace kvn::platform {

// The environment variable that names the host.
inline constexpr std::string_view kWindowsProgramHostVariable = "KVN_WINDOWS_PROGRAM_HOST";

// The failure of a start of a Windows program when no host is set.
inline constexpr std::string_view kNeedsWindowsMessage =
    "this program needs Windows: no Windows program host is set (KVN_WINDOWS_PROGRAM_HOST)";

// Whether a file begins with the "MZ" of a Windows executable. Fails with the
// open failure's text, or "unexpected end of file" for a file under two bytes.
Result<bool> has_windows_executable_header(const std::filesystem::path& path);

// Whether Windows programs need the host here (false on Windows itself).
bool needs_windows_program_host();

// The host named by KVN_WINDOWS_PROGRAM_HOST as it stands (a starter looks
// a name without a folder up on PATH); nothing when unset or empty.
std::optional<std::filesystem::path> windows_program_host();

}  // namespace kvn::platform
