// System error texts: the operating system's description followed by
// " (os error N)", optionally with " at path " and the quoted path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kvn::core {

// "No such file or directory (os error 2)"
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& ec);

// The text of errno as it stands now.
std::string last_os_error_text();

// True for a system error text (alone or with more after it) that says the
// disk, or the user's share of it, is full: such a failure is no lack of
// access and is told to the player as such.
bool is_disk_full_text(std::string_view text);

// True for a system error text (alone or with more after it) that says the
// drive is mounted read-only: nothing on it can be written by anyone.
bool is_read_only_drive_text(std::string_view text);

// As the two above, for a system text anywhere in a longer message (behind
// the sentence of the step that failed).
bool mentions_disk_full_text(std::string_view text);
bool mentions_read_only_drive_text(std::string_view text);

// A path in double quotes with backslash and quotation mark escaped, as a
// debug-formatted string is written: "C:\\Mods\\a\"b".
std::string quoted_path(const std::filesystem::path& path);

// os_error_text + " at path " + quoted_path
std::string os_error_at_path(int error_number, const std::filesystem::path& path);

// `text` with every path it quotes after " at path " that is `folder` or
// lies inside it shown as `folder` itself: where a whole drive refused to
// take a write, the folder the player chose says where, and a work file
// that existed for a moment (".install-Ab12Cd/payload/Play.exe") does not.
std::string with_paths_shown_as_folder(std::string text, const std::filesystem::path& folder);

}  // namespace kvn::core
