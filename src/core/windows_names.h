// What Windows refuses in a file or folder name, for the rules that decide
// whether names from outside (an archive's entries, a package's files) may
// become files on a player's drive.
//
//   if (!core::is_windows_file_name(component)) return fail(...);
#pragma once

#include <string_view>

namespace kvn::core {

// The characters Windows refuses anywhere in a name: < > : " / \ | ? * and
// the control characters 0-31.
[[nodiscard]] bool is_windows_reserved_character(char c);

// CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 as the part before the first
// dot, in any letter case: Windows opens the device instead of a file.
[[nodiscard]] bool is_windows_device_name(std::string_view component);

// One component Windows can hold under exactly this name: not empty, "."
// or "..", no reserved character, not ending in a space or a dot (Windows
// drops them), not a device name.
[[nodiscard]] bool is_windows_file_name(std::string_view component);

}  // namespace kvn::core
