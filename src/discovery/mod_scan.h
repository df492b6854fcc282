// The mod file scan: loose files of the outside mod editor (.tarsamod) in a
// few well-known folders (the configured mods library, "mods" in the
// current folder, "mods" beside the launcher and in the four folders above
// it), each listed with the strings of its header and the Title Update of
// the installed ZARO 26 game. It never fails and only reads.
//
//   ModsScanResult r = scan_installed_mods(settings_from_file(data_dir));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "json/record.h"

namespace kvn::discovery {

struct DiscoveryHost;
struct GameCandidate;

inline constexpr std::size_t kModHeaderBytes = 4096;
inline constexpr std::string_view kModCoverUrl = "/assets/mods/vantrel-v5-cover.webp";

struct InstalledModFile {
  std::string id;
  std::string title;
  std::string author;
  std::string version;
  std::string category;
  std::string game_profile;
  std::string game_name;
  std::optional<std::string> title_update;
  std::string title_update_source;  // "currentGame" or "unavailable"
  std::string file_path;
  std::string file_name;
  std::uint64_t file_size = 0;
  std::string cover_url = std::string(kModCoverUrl);
  bool launch_available = false;
  bool operator==(const InstalledModFile&) const = default;
};

constexpr auto json_record(json::Tag<InstalledModFile>) {
  return json::record<InstalledModFile>(
      "InstalledModFile", json::required("id", &InstalledModFile::id), json::required("title", &InstalledModFile::title),
      json::required("author", &InstalledModFile::author), json::required("version", &InstalledModFile::version),
      json::required("category", &InstalledModFile::category),
      json::required("gameProfile", &InstalledModFile::game_profile),
      json::required("gameName", &InstalledModFile::game_name),
      json::optional("titleUpdate", &InstalledModFile::title_update),
      json::required("titleUpdateSource", &InstalledModFile::title_update_source),
      json::required("filePath", &InstalledModFile::file_path), json::required("fileName", &InstalledModFile::file_name),
      json::required("fileSize", &InstalledModFile::file_size), json::required("coverUrl", &InstalledModFile::cover_url),
      json::required("launchAvailable", &InstalledModFile::launch_available));
}

struct ModsScanResult {
  std::vector<InstalledModFile> mods;
  std::vector<std::string> scanned_paths;
  std::optional<std::string> current_title_update;
};

constexpr auto json_record(json::Tag<ModsScanResult>) {
  return json::record<ModsScanResult>("ModsScanResult", json::required("mods", &ModsScanResult::mods),
                                      json::required("scannedPaths", &ModsScanResult::scanned_paths),
                                      json::optional("currentTitleUpdate", &ModsScanResult::current_title_update));
}

// What the scan takes from the launcher settings.
struct ModScanSettings {
  std::optional<std::string> zaro26_install_path;
  std::optional<std::string> mods_library_path;
};
// Loads the settings afresh; nothing when they cannot be loaded.
using ModScanSettingsLoader = std::function<std::optional<ModScanSettings>()>;

// The loader over the launcher settings of the data folder (a missing file
// gives the defaults, an unreadable or damaged one no settings).
ModScanSettingsLoader settings_from_file(const std::filesystem::path& data_dir);

struct ModScanPlaces {
  std::filesystem::path working_dir;
  std::optional<std::filesystem::path> executable;  // the launcher's own file
};
// This process's working folder and executable.
ModScanPlaces this_process_places();

ModsScanResult scan_installed_mods(const ModScanSettingsLoader& settings);
ModsScanResult scan_installed_mods(const ModScanSettingsLoader& settings, const ModScanPlaces& places, DiscoveryHost& host);

// One header string at `position`: a LEB128 length (at most five bytes, the
// fifth without its high bit) and that many bytes of UTF-8; the position
// moves past it. The failure texts never reach the user.
Result<std::string> read_mod_header_string(std::string_view bytes, std::size_t& position);

// The five header strings of a file's first bytes (magic "TETM").
struct ModHeader {
  std::string game_profile, title, author, category, version;
};
Result<ModHeader> read_mod_header(std::string_view bytes);

// The Title Update of the first candidate whose folder check reports one.
std::optional<std::string> first_candidate_title_update(const std::vector<GameCandidate>& candidates, DiscoveryHost& host);
// The texts of the roots that are folders now.
std::vector<std::string> existing_paths(const std::vector<std::filesystem::path>& roots);

// `id` from a file name: lower-cased, ASCII letters and digits kept, runs of
// anything else one "-", no leading or trailing "-".
std::string mod_file_id(std::string_view file_name_without_extension);
// "ZARO26" -> "ZARO 26"; anything not starting with "ZARO" unchanged.
std::string mod_game_name(std::string_view game_profile);

nlohmann::json installed_mod_to_json(const InstalledModFile& mod);
nlohmann::json mods_scan_result_to_json_value(const ModsScanResult& result);
std::string mods_scan_result_to_json_text(const ModsScanResult& result);

}  // namespace kvn::discovery
