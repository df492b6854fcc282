// Steam library reading. Every failure skips only its own item: a missing
// key or variable, an unreadable or oversized library list or manifest, a
// folder that cannot be listed.
#include "discovery/steam_libraries.h"

#include <filesystem>

#include "core/editions.h"
#include "core/path_text.h"
#include "core/text.h"
#include "discovery/builtin_settings.h"
#include "discovery/game_discovery.h"
#include "discovery/outside_files.h"

namespace kvn::discovery {

namespace fs = std::filesystem;

namespace {

// Turns each failure of the read into nullopt, so callers skip the item with one test. A list or
// manifest that is itself a link is still read.
std::optional<std::string> read_steam_file(const fs::path& path) {
  auto text = read_outside_text(path, {.cap = builtin::kOutsideFileCap, .refuse_link = false});
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Compares ids as text. Editions with an empty Steam id are passed over, so a manifest with an
// empty appid matches none of them.
bool is_known_app_id(std::string_view id) {
  for (const auto& e : core::all_editions())
    if (!e.steam_app_id.empty() && e.steam_app_id == id) return true;
  return false;
}

}  // namespace

// Text outside quotes is dropped, so a line holding only a brace gives no tokens. The line "path"
// "D:\\Games" gives path and D:\Games, its doubled backslash read as one.
std::vector<std::string> parse_quoted_line(std::string_view line) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && line[i] != '"') ++i;
    if (i >= line.size()) return tokens;
    ++i;  // the opening quote
    std::string token;
    bool closed = false;
    while (i < line.size()) {
      char c = line[i];
      // Both characters of an escape are consumed together, so in D:\\" the quote after the pair
      // still closes the token. A lone backslash at the end of the line falls through and is kept
      // as an ordinary character.
      if (c == '\\' && i + 1 < line.size()) {
        char next = line[i + 1];
        if (next == '"' || next == '\\') {
          token.push_back(next);
        } else {
          token.push_back(c);
          token.push_back(next);
        }
        i += 2;
        continue;
      }
      if (c == '"') {
        closed = true;
        ++i;
        break;
      }
      token.push_back(c);
      ++i;
    }
    // An empty pair of quotes still yields a token, so a key with an empty value remains a pair.
    tokens.push_back(std::move(token));
    if (!closed) return tokens;
  }
}

// A section name alone on its line has one token and is dropped, and tokens after the second are
// ignored. A last line without a newline is read too.
std::vector<std::pair<std::string, std::string>> read_quoted_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Without this, an unclosed token in a file with CRLF line ends would keep the carriage
    // return.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto tokens = parse_quoted_line(line);
    if (tokens.size() >= 2) pairs.emplace_back(std::move(tokens[0]), std::move(tokens[1]));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pairs;
}

// Nesting is not considered, so the first match anywhere in the text wins, even one inside a
// nested section.
std::optional<std::string> find_quoted_value(std::string_view text, std::string_view key) {
  for (auto& [k, v] : read_quoted_pairs(text))
    if (k.size() == key.size() && core::equals_ignore_ascii_case(k, key)) return std::move(v);
  return std::nullopt;
}

// The current user's keys come before the machine's, and the program folders last. A null registry
// or an empty env function only drops its own places.
std::vector<std::string> steam_roots(const DiscoveryContext& context) {
  using platform::RegistryHive;
  using platform::RegistryView;
  std::vector<std::string> roots;
  if (const platform::Registry* registry = context.host->registry) {
    const std::pair<RegistryHive, RegistryView> places[] = {
        {RegistryHive::current_user, RegistryView::bits64},
        {RegistryHive::current_user, RegistryView::bits32},
        {RegistryHive::local_machine, RegistryView::bits64},
        {RegistryHive::local_machine, RegistryView::bits32},
    };
    for (const auto& [hive, view] : places) {
      auto key = registry->open(hive, "SOFTWARE\\Valve\\Steam", view);
      if (!key) continue;
      for (std::string_view value : {"SteamPath", "InstallPath"})
        if (auto path = key->read_text(value)) push_unique_path(roots, *path);
    }
  }
  if (context.host->env) {
    for (std::string_view variable : {"ProgramFiles(x86)", "ProgramFiles"})
      if (auto folder = context.host->env(variable)) push_unique_path(roots, (fs::path(*folder) / "Steam").native());
  }
  return roots;
}

// The source is recorded as checked before anything is read, so it is listed even when no Steam is
// found.
void scan_steam_libraries(DiscoveryContext& context) {
  add_checked_source(context, kSteamChecked);
  std::vector<std::string> roots = steam_roots(context);

  // The roots count as libraries themselves, so their manifests are scanned even when
  // libraryfolders.vdf cannot be read. Only the roots' lists are read; a library found in one is
  // not searched for a further list.
  UniquePaths libraries(roots);
  for (const auto& root : roots) {
    auto text = read_steam_file(join_path_text(root, "steamapps\\libraryfolders.vdf"));
    if (!text) continue;
    for (const auto& [key, value] : read_quoted_pairs(*text))
      if (core::equals_ignore_ascii_case(key, "path")) libraries.push(value);
  }

  for (const auto& library : libraries.paths()) {
    // A path that already ends in steamapps is not extended again: D:\Lib leads to
    // D:\Lib\steamapps, and D:\Lib\steamapps stays there.
    fs::path manifests = core::equals_ignore_ascii_case(core::last_path_component(library), "steamapps")
                             ? join_path_text(library, "")
                             : join_path_text(library, "steamapps");
    std::error_code ec;
    fs::directory_iterator it(manifests, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().native();
      if (!name.starts_with("appmanifest_") || !name.ends_with(".acf")) continue;
      auto text = read_steam_file(it->path());
      if (!text) continue;
      auto appid = find_quoted_value(*text, "appid");
      auto display = find_quoted_value(*text, "name");
      // Either sign is enough, so a manifest with an unknown app id still counts when its display
      // name matches an edition.
      bool ours = (appid && is_known_app_id(*appid)) || (display && core::folder_name_matching_edition(*display));
      if (!ours) continue;
      // The manifest gives only a folder name, which is joined to the common folder beside it. A
      // manifest without installdir adds nothing.
      if (auto installdir = find_quoted_value(*text, "installdir"))
        add_game_candidate(context, manifests / "common" / *installdir, kSteamLabel, 9, kSteamSentence);
    }
  }
}

}  // namespace kvn::discovery
