// The Steam step of a discovery run: Steam's installation folders from the
// registry and the usual program folders, each one's list of libraries
// (steamapps/libraryfolders.vdf), and the application manifests in every
// library; a manifest of the game names its folder under steamapps/common.
// Steam's text files are read as quoted key/value lines, ignoring nesting.
//
//   auto pairs = read_quoted_pairs(vdf_text);           // ("path", "D:\\SteamLibrary"), ...
//   auto id = find_quoted_value(acf_text, "appid");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvn::discovery {

struct DiscoveryContext;

inline constexpr std::string_view kSteamChecked = "Steam libraries и appmanifest";
inline constexpr std::string_view kSteamLabel = "Steam";
inline constexpr std::string_view kSteamSentence = "Установка найдена через Steam appmanifest.";

void scan_steam_libraries(DiscoveryContext& context);

// The quoted tokens of one line: a backslash escapes a quote or a backslash
// (any other backslash is kept with its character); a token without its
// closing quote runs to the end of the line.
std::vector<std::string> parse_quoted_line(std::string_view line);
// (first token, second token) of every line with at least two tokens.
std::vector<std::pair<std::string, std::string>> read_quoted_pairs(std::string_view text);
// The value of the first pair whose key equals `key` ignoring ASCII case.
std::optional<std::string> find_quoted_value(std::string_view text, std::string_view key);

// The Steam roots a run would read, in order, de-duplicated (for tests and logs).
std::vector<std::string> steam_roots(const DiscoveryContext& context);

}  // namespace kvn::discovery
