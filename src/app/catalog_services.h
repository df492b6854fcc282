// The owners that the catalog dispatcher calls, as one interface. The
// dispatcher holds the rules (names, request fields, locks, order of checks);
// the owners do the work. The real wiring is `default_catalog_services()`;
// tests hand the dispatcher their own owners to check its rules alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kvn::app {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Writes one install-progress value; failures are the writer's concern.
using ProgressSink = std::function<void(const Json& record)>;

class CatalogServices {
 public:
  virtual ~CatalogServices() = default;

  // Catalog state and library location replies.
  virtual Result<Json> catalog_state(const fs::path& data_dir) = 0;
  virtual Result<Json> library_location(const fs::path& data_dir) = 0;
  // The settings file as a raw value; an empty object when unreadable.
  virtual Json read_settings_json(const fs::path& data_dir) = 0;
  virtual Result<fs::path> game_exe_for(const fs::path& data_dir, const std::string& game_code) = 0;

  // Discovery and folder checks (edition: 0..3, 4 for any).
  virtual Result<Json> discover_game_installations(const std::vector<std::string>& known_paths) = 0;
  virtual Result<Json> discover_installations_with_hint(const std::optional<std::string>& hint) = 0;
  virtual Result<Json> validate_game_folder(const std::string& path, int edition) = 0;
  virtual Result<Json> validate_mods_folder(const std::string& path, const std::optional<std::string>& game_path) = 0;
  virtual Result<bool> is_game_running() = 0;

  // Settings and the library folder.
  virtual Result<Json> load_launcher_settings(const fs::path& data_dir) = 0;
  // Reads `settings` as LauncherSettings, normalises, applies; the saved record as JSON.
  virtual Result<Json> save_launcher_settings(const fs::path& data_dir, const Json& settings) = 0;
  // Clears the library folder setting and applies it (the library moves back).
  virtual Status reset_library_location(const fs::path& data_dir) = 0;
  virtual Result<fs::path> mods_library_dir(const fs::path& data_dir) = 0;
  virtual Status prepare_library_dir(const fs::path& library_dir) = 0;
  // Opens a folder in the desktop's file manager without waiting for it.
  virtual Status open_folder(const fs::path& folder) = 0;

  // Catalog connection: reads the request as a Connection, fetches and
  // verifies the catalog; on success the record to store.
  virtual Result<Json> check_connection(const Json& request) = 0;
  virtual Status store_connection(const fs::path& data_dir, const Json& connection) = 0;

  // Installing and removing releases.
  virtual Status check_release_compatibility(const fs::path& data_dir, const std::string& release_id) = 0;
  virtual Status run_install_action(const fs::path& data_dir, const std::string& release_id, const ProgressSink& progress) = 0;
  virtual Status uninstall_release(const fs::path& library_dir, const std::string& release_id,
                                   const std::string& build_id, bool confirmed) = 0;
  // The installed release, re-verified; answers its edition code ("ZARO26").
  virtual Result<std::string> load_checked_installed_release(const fs::path& library_dir, const std::string& release_id) = 0;
  virtual Result<Json> launch_release_play_exe(const fs::path& library_dir, const std::string& release_id,
                                              const fs::path& game_exe, bool prepare_only) = 0;

  // Launch sessions.
  virtual Result<Json> start_launch_session(const fs::path& data_dir, const fs::path& library_dir,
                                           const std::string& release_id, const fs::path& game_exe) = 0;
  virtual Result<Json> read_launch_session_status(const fs::path& data_dir) = 0;

  // Account, links and careers.
  virtual Result<Json> run_account_action(const fs::path& data_dir, const std::string& action, const Json& request) = 0;
  virtual Result<Json> open_site_link(const Json& request) = 0;
  virtual Result<Json> list_careers() = 0;
  virtual Result<Json> read_career_overview(const std::string& id) = 0;
  virtual Result<Json> read_career_journal_season(const std::string& journal, std::int64_t season) = 0;
  virtual Result<Json> read_european_places() = 0;
};

// The launcher's real owners.
CatalogServices& default_catalog_services();

}  // namespace kvn::app
