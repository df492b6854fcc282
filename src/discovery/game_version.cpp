// Installed game version: the installer record's build, the Steam build id
// and the Title Update lookup. The built-in tables are parsed once per
// process under a once-only guard; everything else is read on every call.
#include "discovery/game_version.h"

#include <mutex>

#include "core/editions.h"
#include "core/path_text.h"
#include "core/text.h"
#include "discovery/builtin_settings.h"
#include "discovery/builtin_title_updates.h"
#include "discovery/outside_files.h"
#include "discovery/title_update_feed.h"
#include "json/value_reader.h"
#include "records/title_update_catalog.h"

namespace kvn::discovery {

namespace fs = std::filesystem;

namespace {

// Turns a game folder into a version record. detect_game_version reads the build and the Steam
// build id separately, then looks the build up in the built-in tables and, if they miss, in the
// feed. File reads share one helper that caps the size and refuses links, while the parsers work
// on text alone and answer null for what they cannot use. The two parsed tables are function-local
// statics shared by all calls.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return is_ascii_letter(c) || c == '_'; }
// Dash, dot and colon belong to a name, so "file-version" or "x:version" is read whole and not
// mistaken for "version".
bool is_name_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-' || c == '.' || c == ':'; }

// Splits at dots and counts the groups: "1.0.85.4242" gives four and passes, "1.0.85" gives three
// and fails. An empty group fails at once, which covers an empty text, "1..2.3" and the trailing
// dot of "1.2.3.4.".
bool is_four_group_build(std::string_view value) {
  if (value.size() > 32) return false;
  int groups = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = value.find('.', start);
    std::string_view group = value.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (group.empty()) return false;
    for (char c : group)
      if (!is_ascii_digit(c)) return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return groups == 4;
}

// The ZARO 26 catalog, when it read and passes the checks the lookup needs.
const records::TitleUpdateCatalog* zaro26_catalog() {
  static const std::optional<records::TitleUpdateCatalog> catalog = []() -> std::optional<records::TitleUpdateCatalog> {
    auto read = records::title_update_catalog_from_json_text(builtin_zaro26_catalog_json());
    // A catalog that does not read is left out for the life of the process.
    if (!read) return std::nullopt;
    if (read->schema_version != 1 || read->game != "ZARO26" || read->updated_at.empty() || read->entries.empty())
      return std::nullopt;
    return std::move(*read);
  }();
  // The pointer refers to the static, so it stays valid between calls. Null makes the edition 2
  // lookup find nothing, which sends detect_game_version on to the feed.
  return catalog ? &*catalog : nullptr;
}

const nlohmann::json& bundled_catalog() {
  static const nlohmann::json value = [] {
    auto parsed = json::parse_value(builtin_game_version_catalog_json());
    // A table that does not parse becomes an empty object, so later lookups miss instead of
    // needing an error path.
    return parsed ? std::move(*parsed) : nlohmann::json::object();
  }();
  return value;
}

// The file must be queryable, neither a folder nor a link, within the cap,
// and UTF-8 throughout.
std::optional<std::string> read_game_file(const fs::path& path) {
  auto text = read_outside_text(path, {.cap = builtin::kGameFileCap, .refuse_link = true});
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> read_steam_build_id(const fs::path& folder, const core::Edition& edition) {
  std::error_code ec;
  // A relative folder may run out of parents before "steamapps" is reached, so the walk starts
  // from the absolute path.
  fs::path start = folder.is_absolute() ? folder : fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> steamapps;
  // The walk starts at the folder itself and goes up, so the nearest match wins: from
  // /g/steamapps/common/X it tries X, then common, then stops at /g/steamapps, where the manifest
  // is read.
  for (fs::path at = start;; at = at.parent_path()) {
    if (core::equals_ignore_ascii_case(core::lossy_utf8(at.filename().native()), "steamapps")) {
      steamapps = at;
      break;
    }
    // The root is its own parent; without this stop the loop would never end.
    if (!at.has_relative_path() || at.parent_path() == at) break;
  }
  if (!steamapps) return std::nullopt;
  auto text = read_game_file(*steamapps / ("appmanifest_" + std::string(edition.steam_app_id) + ".acf"));
  if (!text) return std::nullopt;
  auto appid = read_acf_value(*text, "appid");
  if (!appid || *appid != edition.steam_app_id) return std::nullopt;
  auto installdir = read_acf_value(*text, "installdir");
  std::string folder_name = core::lossy_utf8(fs::path(core::display_path(start)).filename().native());
  // The manifest must name this very folder. Otherwise another folder below the same "steamapps",
  // such as a copy of the game, would be given the build id of the Steam installation.
  if (!installdir || !core::equals_ignore_ascii_case(*installdir, folder_name)) return std::nullopt;
  return read_acf_value(*text, "buildid");
}

}  // namespace

// A plain text scan, not an XML parse: the tag runs to the first ">" and its attributes are read
// from left to right. With <gameVersion version="1.0.85.4242"> the result is "1.0.85.4242".
std::optional<std::string> read_installer_build(std::string_view xml) {
  std::size_t open = xml.find("<gameVersion");
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = xml.find('>', open);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view tag = xml.substr(open + 1, close - open - 1);

  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < tag.size() && is_ascii_space(tag[i])) ++i;
  };
  // A pass either returns or moves i forward by at least one character, so the loop ends on
  // malformed tags too.
  while (i < tag.size()) {
    if (!is_name_start(tag[i])) {
      ++i;  // a stray "=", quote or other character
      continue;
    }
    std::size_t name_start = i;
    while (i < tag.size() && is_name_char(tag[i])) ++i;
    std::string_view name = tag.substr(name_start, i - name_start);
    skip_space();
    // The tag text begins with "gameVersion" itself, which leaves here as a name without a value.
    // The character at i is not consumed, so the attribute that follows is read whole on the next
    // pass.
    if (i >= tag.size() || tag[i] != '=') continue;  // a name without a value
    ++i;
    skip_space();
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;  // "=" without a quoted value
    char quote = tag[i++];
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
    std::size_t value_end = tag.find(quote, i);
    // A value whose closing quote is missing ends the tag's attributes.
    if (value_end == std::string_view::npos) return std::nullopt;
    std::string_view value = tag.substr(i, value_end - i);
    i = value_end + 1;
    if (name == "version") {
      // The first "version" attribute decides. A value of the wrong shape gives null and no later
      // attribute is tried.
      if (!is_four_group_build(value)) return std::nullopt;
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_acf_value(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  // The bound includes text.size(), so an empty text or one ending in a line feed gets a last
  // empty line, which matches nothing and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view tokens[2];
    int found = 0;
    std::size_t at = 0;
    // Takes the first two quoted runs of the line and ignores what lies between them: "buildid"
    // and "123" separated by tabs give the key buildid and the value 123. A line with one quoted
    // run, such as a section name, never matches. Braces are not followed, so a key counts at
    // whatever depth it first appears.
    while (found < 2) {
      std::size_t q1 = line.find('"', at);
      if (q1 == std::string_view::npos) break;
      std::size_t q2 = line.find('"', q1 + 1);
      if (q2 == std::string_view::npos) break;
      tokens[found++] = line.substr(q1 + 1, q2 - q1 - 1);
      at = q2 + 1;
    }
    if (found == 2 && core::equals_ignore_ascii_case(tokens[0], key)) return std::string(tokens[1]);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> builtin_title_update(int edition, std::string_view build) {
  if (edition == 2) {
    const auto* catalog = zaro26_catalog();
    if (!catalog) return std::nullopt;
    for (const auto& entry : catalog->entries)
      if (entry.olvo_build == build) return entry.title_update;
    return std::nullopt;
  }
  const nlohmann::json& bundled = bundled_catalog();
  auto table = bundled.find(std::string(core::edition(edition).code));
  if (table == bundled.end() || !table->is_object()) return std::nullopt;
  auto value = table->find(std::string(build));
  // Checked before get, which throws for a value that is not a string.
  if (value == table->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

GameVersionInfo detect_game_version(const fs::path& folder, int edition) {
  return detect_game_version(folder, edition, default_title_update_feed());
}

GameVersionInfo detect_game_version(const fs::path& folder, int edition_number, TitleUpdateFeed& feed) {
  const core::Edition& edition = core::edition(edition_number);
  GameVersionInfo info;
  if (auto xml = read_game_file(folder / "__Installer" / "installerdata.xml")) info.olvo_build_version = read_installer_build(*xml);
  info.steam_build_id = read_steam_build_id(folder, edition);
  // The Steam build id is already stored and is kept here, but it cannot stand in for the build:
  // without the installer's build there is no lookup and source stays null.
  if (!info.olvo_build_version) {
    info.status = std::string(kStatusUnavailable);
    return info;
  }
  info.title_update = builtin_title_update(edition_number, *info.olvo_build_version);
  if (!info.title_update) info.title_update = feed.feed_cache_lookup(edition_number, *info.olvo_build_version);
  // "unknown" means that the build was read but neither the tables nor the feed knew it.
  info.status = std::string(info.title_update ? kStatusRecognized : kStatusUnknown);
  info.source = std::string(kInstallerDataSource);
  return info;
}

nlohmann::json game_version_info_to_json_value(const GameVersionInfo& info) { return json::to_value(info); }

}  // namespace kvn::discovery
