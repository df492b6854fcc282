// The game folder check: is this folder an installation of one edition?
// It never fails. The answer says whether the path exists and is a folder,
// a confidence score (72 for the main executable, 3 per structure marker up
// to 18, 5 for the folder name, 5 for steam_appid.txt), the evidence lines
// that earned it, the verdict (executable accepted and at least two
// markers), the installed version when valid, and one sentence for the user.
//
//   GamePathCheck check = validate_game_folder(user_text, 2);
//   if (check.valid) settings.zaro26InstallPath = *check.resolved_path;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/game_version.h"
#include "json/record.h"

namespace kvn::discovery {

class TitleUpdateFeed;

struct GamePathCheck {
  std::string input_path;
  std::optional<std::string> resolved_path;
  bool exists = false;
  bool is_directory = false;
  bool valid = false;
  std::uint8_t confidence = 0;
  std::vector<std::string> evidence;
  std::optional<GameVersionInfo> game_version;
  std::string message;
  bool operator==(const GamePathCheck&) const = default;
};

constexpr auto json_record(json::Tag<GamePathCheck>) {
  return json::record<GamePathCheck>("GamePathCheck",
                                     json::required("inputPath", &GamePathCheck::input_path),
                                     json::optional("resolvedPath", &GamePathCheck::resolved_path),
                                     json::required("exists", &GamePathCheck::exists),
                                     json::required("isDirectory", &GamePathCheck::is_directory),
                                     json::required("valid", &GamePathCheck::valid),
                                     json::required("confidence", &GamePathCheck::confidence),
                                     json::required("evidence", &GamePathCheck::evidence),
                                     json::optional("gameVersion", &GamePathCheck::game_version),
                                     json::required("message", &GamePathCheck::message));
}

// One of the seven structure markers: the label shown in evidence and the
// path tested, relative to the folder.
struct GameFolderMarker {
  std::string_view label;
  std::string_view relative_path;
};
const std::vector<GameFolderMarker>& game_folder_markers();

inline constexpr std::uint32_t kExecutablePoints = 72;
inline constexpr std::uint32_t kMarkerPoints = 3;
inline constexpr std::uint32_t kMarkerPointsCap = 18;
inline constexpr std::uint32_t kFolderNamePoints = 5;
inline constexpr std::uint32_t kSteamAppIdPoints = 5;
inline constexpr std::uint64_t kMinimumExecutableSize = 1000000;

// The check of `input` for the edition (0..3), with the process-wide feed or
// the one given for the version lookup.
GamePathCheck validate_game_folder(std::string_view input, int edition);
GamePathCheck validate_game_folder(std::string_view input, int edition, TitleUpdateFeed& feed);

// The record as a JSON value: keys in alphabetical order, at every level.
nlohmann::json game_path_check_to_json_value(const GamePathCheck& check);
// The record as compact text with its keys in declared order (command replies).
std::string game_path_check_to_json_text(const GamePathCheck& check);

}  // namespace kvn::discovery
