// Path texts as the user and the game's tools write them. Two layers:
//
// 1. Windows-style path text: "\" and "/" both separate, "C:\" is a drive
//    root, "\\server\share" a network root, "\\?\" an extended-length prefix,
//    and a lone leading separator the root of this machine's single tree.
//    These helpers never touch the disk; the library folder rules compare
//    paths with them.
//
//      path_texts_equal("D:\\Mods\\", "D:/Mods/.")          // true
//      path_keys_overlap(with_backslashes(a), with_backslashes(b))
//
// 2. The game folder helpers: cleaning typed input, the user-facing text of
//    a path, the comparison key of a folder, canonical resolution and the
//    folder-name test of an edition.
//
//      std::string cleaned = clean_input_path("  \"%GAMES%\\ZARO 26\"  ", platform::env_text);
//      if (game_path_key(a) == game_path_key(b)) ...       // same folder
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvn::core {

// ---- Windows-style path text ----------------------------------------------

bool is_path_separator(char c);

// Bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// "\\?\UNC\server\share" -> "\\server\share"; "\\?\C:\x" -> "C:\x"; else unchanged.
std::string strip_extended_prefix(std::string_view text);

// Exactly three characters: a character, ":" and a separator ("C:\", "d:/").
bool is_drive_root_text(std::string_view text);

// Every "/" replaced by "\".
std::string with_backslashes(std::string_view text);

// Every trailing "\" and "/" removed ("C:\" becomes "C:", "\\" becomes "").
std::string_view without_trailing_separators(std::string_view text);

// A path text split into its root and its name components. The root is kept
// as written ("C:\", "c:", "\\server\share\", "\", or empty for a relative
// path); components are split at either separator, with empty and "."
// components left out and ".." kept.
struct PathTextParts {
  std::string root;
  bool root_is_absolute = false;  // a drive root with separator, a network root, or a lone separator
  std::vector<std::string> components;
};
PathTextParts split_path_text(std::string_view text);

bool path_text_is_absolute(std::string_view text);
// The path ends in a name (not a root, not ".."): "D:\Mods" yes, "D:\" no.
bool path_text_has_final_name(std::string_view text);
// Some component is "..".
bool path_text_has_parent_component(std::string_view text);
// Equal component by component: separators alike, repeated and trailing
// separators and "." components ignored, texts (roots included, with their
// separators unified) compared exactly.
bool path_texts_equal(std::string_view a, std::string_view b);

// Keys are backslash texts without trailing separator (see game_path_key).
// `inner` lies below `outer`: it begins with `outer` followed by "\".
bool path_key_is_within(std::string_view inner, std::string_view outer);
// Equal, or one lies below the other.
bool path_keys_overlap(std::string_view a, std::string_view b);

// The last name of a path text (trailing separators ignored); empty for a root.
std::string last_path_component(std::string_view text);

// The folder above the last name, as written, keeping a root's separator:
// "C:\Games\x.exe" -> "C:\Games", "C:\x" -> "C:\", "/x" -> "/".
// Nothing for a root, an empty text or a lone name.
std::optional<std::string> parent_path_text(std::string_view text);

// ---- Game folder helpers --------------------------------------------------

// Looks up an environment variable for %NAME% expansion: its value when it
// is set and valid UTF-8, else nothing. The process's own environment is
// read through the platform layer (platform::env_text).
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Trims Unicode white space, removes double quotes at both ends, trims
// again, then expands %NAME% references left to right (an unset or
// non-UTF-8 variable, or a lone "%", stays as written).
std::string clean_input_path(std::string_view text, const EnvLookup& env);

// The user-facing text of a path: invalid UTF-8 replaced, the extended-length
// prefix removed, trailing separators removed except in a drive root ("C:\")
// and in the lone root "/" of this machine's tree.
std::string display_path(const std::filesystem::path& path);
std::string display_path_text(std::string_view text);

// The comparison key of a folder: display text, "/" as "\", trailing "\"
// removed, full Unicode lower-casing. Equal keys name the same folder.
std::string game_path_key(const std::filesystem::path& path);
std::string game_path_key_text(std::string_view text);

// The canonical path (absolute, links resolved) in display text form; the
// path exactly as given when it cannot be resolved.
std::filesystem::path resolve_display_path(const std::filesystem::path& path);

// The name normalised as the game's folder names are compared: letters and
// digits lower-cased, every run of other characters one space, trimmed.
// "OLVO_ZARO-26 (Steam)" -> "olvo zaro 26 steam".
std::string normalize_game_folder_name(std::string_view name);

// The folder name belongs to the edition: normalised, it equals "zaro 26"
// or "zaro26", or contains "olvo zaro 26" or "olvo zaro26" (for edition 2).
bool folder_name_matches_game(int edition, std::string_view name);

// The same test for at least one edition, tried newest first; the number of
// the first that matches.
std::optional<int> folder_name_matching_edition(std::string_view name);

}  // namespace kvn::core
