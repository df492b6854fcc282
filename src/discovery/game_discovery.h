// Finding the installed editions without the user typing a path. A run asks,
// in a fixed order, every place that records an installation: the paths the
// launcher already knows, the Olvo app's registry records and the installed
// programs list (both registry views), the Steam libraries, the Epic Games
// manifests and typical folders on every drive; only when none of them
// names an installation does it walk the local drives within its budget.
// Every named folder goes through the game folder check; the same folder
// from several sources becomes one candidate with a bonus per extra source.
// A run never fails.
//
//   GameDiscoveryResult r = discover_game_installations({saved_path}, core::kAnyEdition);
//   for (const auto& c : r.candidates) ...   // best first
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/discovery_host.h"
#include "discovery/game_version.h"
#include "json/record.h"

namespace kvn::discovery {

struct GameCandidate {
  std::string game;  // edition code of the check that passed
  GameVersionInfo game_version;
  std::string path;
  std::uint8_t confidence = 0;
  std::vector<std::string> sources;
  std::vector<std::string> evidence;
  bool operator==(const GameCandidate&) const = default;
};

constexpr auto json_record(json::Tag<GameCandidate>) {
  return json::record<GameCandidate>("GameCandidate", json::required("game", &GameCandidate::game),
                                     json::required("gameVersion", &GameCandidate::game_version),
                                     json::required("path", &GameCandidate::path),
                                     json::required("confidence", &GameCandidate::confidence),
                                     json::required("sources", &GameCandidate::sources),
                                     json::required("evidence", &GameCandidate::evidence));
}

struct GameDiscoveryResult {
  std::vector<GameCandidate> candidates;
  std::vector<std::string> checked_sources;
  std::vector<std::string> inaccessible_locations;
  bool deep_scan_performed = false;
  bool truncated = false;
  std::uint64_t duration_ms = 0;
};

constexpr auto json_record(json::Tag<GameDiscoveryResult>) {
  return json::record<GameDiscoveryResult>(
      "GameDiscoveryResult", json::required("candidates", &GameDiscoveryResult::candidates),
      json::required("checkedSources", &GameDiscoveryResult::checked_sources),
      json::required("inaccessibleLocations", &GameDiscoveryResult::inaccessible_locations),
      json::required("deepScanPerformed", &GameDiscoveryResult::deep_scan_performed),
      json::required("truncated", &GameDiscoveryResult::truncated),
      json::required("durationMs", &GameDiscoveryResult::duration_ms));
}

// The working state of one run.
struct DiscoveryContext {
  DiscoveryHost* host = nullptr;
  int edition = 4;  // 0..3, or 4 for any
  std::chrono::steady_clock::time_point started;
  std::vector<std::string> checked_sources;
  std::vector<std::string> inaccessible_locations;
  std::unordered_map<std::string, GameCandidate> candidates;  // by game_path_key
  bool deep_scan_performed = false;
  bool truncated = false;
};

// One drive of the drive list: its root and whether the drive walk enters it.
struct ScanDrive {
  std::string root;
  bool deep_scan = false;
  bool operator==(const ScanDrive&) const = default;
};

// Source labels, bonuses and evidence sentences.
namespace sources {
inline constexpr std::string_view kKnownChecked = "Сохранённый или введённый путь";
inline constexpr std::string_view kKnownLabel = "Текущая настройка";
inline constexpr std::string_view kKnownSentence = "Проверен путь, уже известный лаунчеру.";
inline constexpr std::string_view kRegistryChecked = "Windows Installed Apps и реестр Olvo";
inline constexpr std::string_view kOlvoLabel = "Olvo app / реестр";
inline constexpr std::string_view kOlvoSentence = "Путь найден в записи установки Olvo.";
inline constexpr std::string_view kInstalledLabel = "Windows Installed Apps";
inline constexpr std::string_view kInstalledSentence = "Путь найден в списке установленных программ Windows.";
inline constexpr std::string_view kIconSentence = "Папка получена из исполняемого файла установленной программы.";
inline constexpr std::string_view kEpicChecked = "Epic Games Launcher manifests";
inline constexpr std::string_view kEpicLabel = "Epic Games / Olvo app";
inline constexpr std::string_view kEpicSentence = "Путь найден в локальном манифесте Epic Games.";
inline constexpr std::string_view kTypicalChecked = "Типовые игровые папки на подключённых дисках";
inline constexpr std::string_view kTypicalLabel = "Типовая папка";
inline constexpr std::string_view kTypicalSentence = "Установка найдена в стандартной игровой папке.";
}  // namespace sources

// A run for the given known paths and edition (0..3, 4 for any), on the real
// machine or on the host given.
GameDiscoveryResult discover_game_installations(const std::vector<std::string>& known_paths, int edition);
GameDiscoveryResult discover_game_installations(const std::vector<std::string>& known_paths, int edition,
                                                DiscoveryHost& host);

// A ZARO 26 run with the hint as the only known path (an empty hint counts
// as given and is skipped like any blank known path).
GameDiscoveryResult discover_installations_with_hint(const std::optional<std::string>& hint);
GameDiscoveryResult discover_installations_with_hint(const std::optional<std::string>& hint, DiscoveryHost& host);

// Checks the folder for the context's edition(s) and adds or merges its candidate.
void add_game_candidate(DiscoveryContext& context, const std::filesystem::path& path, std::string_view label,
                        std::uint8_t bonus, std::string_view evidence_sentence);
void add_checked_source(DiscoveryContext& context, std::string_view label);
// Appends the path unless one with the same game_path_key is in the list.
void push_unique_path(std::vector<std::string>& paths, std::string_view path);

// The same list kept with the key of each path, so a long list (a Steam
// library file naming thousands of folders) costs one key per path given.
class UniquePaths {
 public:
  UniquePaths() = default;
  explicit UniquePaths(const std::vector<std::string>& paths);
  void push(std::string_view path);
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
  std::unordered_set<std::string> keys_;
};

// Code, short name and full name of each edition, in the order given.
std::vector<std::string> game_title_list(const std::vector<int>& editions);
// The typical-folder probe's base folders under a drive root ("" is the root itself).
const std::vector<std::string_view>& typical_base_folders();

std::vector<ScanDrive> list_scan_drives(const DiscoveryHost& host);
void probe_typical_folders(DiscoveryContext& context, const std::vector<ScanDrive>& drives);

// A Windows-style path text (either separator) joined onto a native path.
std::filesystem::path join_path_text(const std::filesystem::path& base, std::string_view relative);

nlohmann::json game_candidate_to_json_value(const GameCandidate& candidate);
nlohmann::json discovery_result_to_json_value(const GameDiscoveryResult& result);
// Compact text with keys in declared order (command replies).
std::string discovery_result_to_json_text(const GameDiscoveryResult& result);

}  // namespace kvn::discovery
