// The installed build of a game folder and its Title Update. The build comes
// from the installer's record __Installer/installerdata.xml, the Steam build
// id from the application manifest of the nearest "steamapps" folder above,
// and the Title Update from the built-in tables, else from the online feed.
// Reading never fails: what cannot be read is a null field and a status.
//
//   GameVersionInfo v = detect_game_version(folder, 2);
//   if (v.status == "recognized") show(*v.title_update);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/record.h"

namespace kvn::discovery {

class TitleUpdateFeed;

inline constexpr std::string_view kStatusRecognized = "recognized";
inline constexpr std::string_view kStatusUnknown = "unknown";
inline constexpr std::string_view kStatusUnavailable = "unavailable";
inline constexpr std::string_view kInstallerDataSource = "__Installer/installerdata.xml";

struct GameVersionInfo {
  std::optional<std::string> title_update;
  std::optional<std::string> olvo_build_version;
  std::optional<std::string> steam_build_id;
  std::string status = std::string(kStatusUnavailable);  // recognized, unknown, unavailable
  std::optional<std::string> source;
  bool operator==(const GameVersionInfo&) const = default;
};

constexpr auto json_record(json::Tag<GameVersionInfo>) {
  return json::record<GameVersionInfo>("GameVersionInfo",
                                       json::optional("titleUpdate", &GameVersionInfo::title_update),
                                       json::optional("olvoBuildVersion", &GameVersionInfo::olvo_build_version),
                                       json::optional("steamBuildId", &GameVersionInfo::steam_build_id),
                                       json::required("status", &GameVersionInfo::status),
                                       json::optional("source", &GameVersionInfo::source));
}

// Uses the process-wide feed, or the one given.
GameVersionInfo detect_game_version(const std::filesystem::path& folder, int edition);
GameVersionInfo detect_game_version(const std::filesystem::path& folder, int edition, TitleUpdateFeed& feed);

// The build in installerdata.xml's text: the "version" attribute of the
// first <gameVersion tag, when it is four groups of digits (at most 32 bytes).
std::optional<std::string> read_installer_build(std::string_view xml);

// The second quoted token of the first line whose first token equals `key`
// ignoring ASCII case (no escapes; lines split at line feeds).
std::optional<std::string> read_acf_value(std::string_view text, std::string_view key);

// The Title Update of a build in the built-in tables only (no feed).
std::optional<std::string> builtin_title_update(int edition, std::string_view build);

// The five keys in alphabetical order (a JSON value for catalog replies).
nlohmann::json game_version_info_to_json_value(const GameVersionInfo& info);

}  // namespace kvn::discovery
