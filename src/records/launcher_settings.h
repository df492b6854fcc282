// LauncherSettings: the user's only configuration (the game folder of each
// edition, the mods library folder, whether a launch shows the Live Editor
// notice), kept in launcher-settings.json in the launcher data folder.
//
// The file reader never fails for a missing file (it answers the defaults)
// and applies the migration rule: a `schemaVersion` below 2 forces
// `showLiveEditorDisclaimer` to false. The JSON value reader applies no
// migration. Checking folders before a save and moving the library belong
// to the library folder rules; this file stores what it is given.
//
//   KVN_ASSIGN_OR_RETURN(LauncherSettings s, load_launcher_settings_file(data_dir / kLauncherSettingsFile));
//   nlohmann::json reply = launcher_settings_to_json_value(s);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "json/record.h"

namespace kvn::records {

inline constexpr std::string_view kLauncherSettingsFile = "launcher-settings.json";

struct LauncherSettings {
  std::uint32_t schema_version = 1;  // the front end saves 2
  std::optional<std::string> zaro27_install_path;
  std::optional<std::string> zaro26_install_path;
  std::optional<std::string> zaro25_install_path;
  std::optional<std::string> zaro24_install_path;
  bool show_live_editor_disclaimer = false;
  std::optional<std::string> mods_library_path;
  bool operator==(const LauncherSettings&) const = default;
};

constexpr auto json_record(json::Tag<LauncherSettings>) {
  using S = LauncherSettings;
  return json::record<S>("LauncherSettings",
                         json::optional("schemaVersion", &S::schema_version),
                         json::optional("zaro27InstallPath", &S::zaro27_install_path),
                         json::optional("zaro26InstallPath", &S::zaro26_install_path),
                         json::optional("zaro25InstallPath", &S::zaro25_install_path),
                         json::optional("zaro24InstallPath", &S::zaro24_install_path),
                         json::optional("showLiveEditorDisclaimer", &S::show_live_editor_disclaimer),
                         json::optional("modsLibraryPath", &S::mods_library_path));
}

// Reads the file: defaults when its attributes cannot be read (no file),
// "Не удалось прочитать локальные настройки: " + the system text when it
// cannot be read, "Файл локальных настроек повреждён: " + the reader's
// message when it does not read as the record; then the migration rule.
Result<LauncherSettings> load_launcher_settings_file(const std::filesystem::path& path);

// load_launcher_settings_file on launcher-settings.json in the data folder.
Result<LauncherSettings> load_launcher_settings(const std::filesystem::path& data_dir);

// Replaces the file through a temporary file in its folder: the pretty
// layout, keys in declared order, every key present (null for a missing
// path), one line feed after the closing brace; each step fails with its
// own message and leaves the old file as it was.
Status save_launcher_settings_file(const std::filesystem::path& path, const LauncherSettings& settings);
// Whether a save to `path` could begin: its folder made and a temporary file
// created there (and removed again), with the save's own failure texts. A
// library move asks this before it copies anything.
Status check_launcher_settings_writable(const std::filesystem::path& path);

// All seven keys, null for a missing path; keys in byte order.
nlohmann::json launcher_settings_to_json_value(const LauncherSettings& settings);

// The `settings` of a save request or command: the reading rules, no migration.
Result<LauncherSettings> launcher_settings_from_json_value(const nlohmann::json& value);

// Compact text with the seven keys in declared order (the command replies).
std::string launcher_settings_to_json_text(const LauncherSettings& settings);

// The record read from file text, before the migration rule.
Result<LauncherSettings> launcher_settings_from_json_text(std::string_view text);

// Sets `showLiveEditorDisclaimer` false when `schemaVersion` is below 2.
void apply_settings_migration(LauncherSettings& settings);

}  // namespace kvn::records
