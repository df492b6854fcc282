// The owners that the catalog actions and the application commands call,
// one seam per role: the catalog state, settings and the library folder,
// installs, launches, careers, the account and the self-update. Each seam is
// a set of functions; the dispatcher holds the rules (names, request fields,
// locks, order of checks), the owners do the work.
//
// default_catalog_services() is the real wiring, in one place, together with
// the list of actions whose owner this build does not have yet. A test takes
// the defaults and replaces the members it wants to watch:
//
//   CatalogServices services = default_catalog_services();
//   services.launches.is_game_running = [] { return Result<bool>(true); };
//   auto reply = run_catalog_action(services, data_dir, "uninstall", request);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/self_update.h"
#include "core/result.h"

namespace kvn::app {

namespace fs = std::filesystem;
using Json = nlohmann::json;


// Writes one install-progress value; failures are the writer's concern.
using ProgressSink = std::function<void(const Json& record)>;

// The catalog: its state reply, the library location reply, the connected
// source, and the lookups of the saved settings that the actions share.
struct StateServices {
  std::function<Result<Json>(const fs::path& data_dir)> catalog_state;
  std::function<Result<Json>(const fs::path& data_dir)> library_location;
  // The settings file as a raw value; an empty object when unreadable.
  std::function<Json(const fs::path& data_dir)> read_settings_json;
  std::function<Result<fs::path>(const fs::path& data_dir, const std::string& game_code)> game_exe_for;
  // Reads the request as a Connection, fetches and verifies its catalog; on
  // success the record to store.
  std::function<Result<Json>(const Json& request)> check_connection;
  std::function<Status(const fs::path& data_dir, const Json& connection)> store_connection;
};

// Game discovery, folder checks, the launcher settings and the library folder.
struct SettingsServices {
  std::function<Result<Json>(const std::vector<std::string>& known_paths)> discover_game_installations;
  std::function<Result<Json>(const std::optional<std::string>& hint)> discover_installations_with_hint;
  // Edition: 0..3, 4 for any.
  std::function<Result<Json>(const std::string& path, int edition)> validate_game_folder;
  std::function<Result<Json>(const std::string& path, const std::optional<std::string>& game_path)> validate_mods_folder;
  std::function<Result<Json>(const fs::path& data_dir)> load_launcher_settings;
  // Reads `settings` as LauncherSettings, normalises, applies; the saved record as JSON.
  std::function<Result<Json>(const fs::path& data_dir, const Json& settings)> save_launcher_settings;
  // Clears the library folder setting and applies it (the library moves back).
  std::function<Status(const fs::path& data_dir)> reset_library_location;
  std::function<Result<fs::path>(const fs::path& data_dir)> mods_library_dir;
  std::function<Status(const fs::path& library_dir)> prepare_library_dir;
  // Opens a folder in the desktop's file manager without waiting for it.
  std::function<Status(const fs::path& folder)> open_folder;
};

// Installing and removing releases.
struct InstallServices {
  std::function<Status(const fs::path& data_dir, const std::string& release_id)> check_release_compatibility;
  std::function<Status(const fs::path& data_dir, const std::string& release_id, const ProgressSink& progress)>
      run_install_action;
  std::function<Status(const fs::path& library_dir, const std::string& release_id, const std::string& build_id,
                       bool confirmed)>
      uninstall_release;
  // The installed release, re-verified; answers its edition code ("ZARO26").
  std::function<Result<std::string>(const fs::path& library_dir, const std::string& release_id)>
      load_checked_installed_release;
};

// Starting an installed release and watching its session.
struct LaunchServices {
  std::function<Result<Json>(const fs::path& library_dir, const std::string& release_id, const fs::path& game_exe,
                             bool prepare_only)>
      launch_release_play_exe;
  std::function<Result<Json>(const fs::path& data_dir, const fs::path& library_dir, const std::string& release_id,
                             const fs::path& game_exe)>
      start_launch_session;
  std::function<Result<Json>(const fs::path& data_dir)> read_launch_session_status;
  // Whether the game or Play.exe runs.
  std::function<Result<bool>()> is_game_running;
};

// The careers of the game's save data.
struct CareerServices {
  std::function<Result<Json>()> list_careers;
  std::function<Result<Json>(const std::string& id)> read_career_overview;
  std::function<Result<Json>(const std::string& journal, std::int64_t season)> read_career_journal_season;
  std::function<Result<Json>()> read_european_places;
};

// The player account and the site's links.
struct AccountServices {
  std::function<Result<Json>(const fs::path& data_dir, const std::string& action, const Json& request)>
      run_account_action;
  std::function<Result<Json>(const Json& request)> open_site_link;
};

// The launcher's own update, with the built-in updater settings and the
// process's one update slot.
struct UpdateServices {
  std::function<Result<std::optional<LauncherUpdateInfo>>()> check;
  std::function<Status(std::string_view version, const std::function<void(const UpdateDownloadProgress&)>& progress)>
      download;
  std::function<Status(bool confirmed)> install;
};

struct CatalogServices {
  StateServices state;
  SettingsServices settings;
  InstallServices installs;
  LaunchServices launches;
  CareerServices careers;
  AccountServices account;
  UpdateServices update;
};

// The launcher's real owners, built once.
const CatalogServices& default_catalog_services();

}  // namespace kvn::app
