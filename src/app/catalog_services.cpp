// The launcher's real owners of the catalog actions. Each owner library is
// reached from here, so the dispatcher itself stays free of them.
#include "app/catalog_services.h"

#include "app/catalog_state.h"
#include "app/library_folder.h"
#include "careers/career_list.h"
#include "careers/career_overview.h"
#include "careers/european_places.h"
#include "careers/journal_season.h"
#include "discovery/game_discovery.h"
#include "discovery/game_folder_check.h"
#include "discovery/game_running.h"
#include "discovery/mods_folder_check.h"
#include "platform/process.h"
#include "runner/launch_session.h"
#include "store/release_play.h"
#include "records/json_files.h"
#include "records/launcher_settings.h"
#include "records/connection.h"
#include "store/account_actions.h"
#include "store/browser_links.h"
#include "store/installed_release.h"
#include "store/release_uninstall.h"
#include "store/signed_catalog.h"

namespace kvn::app {

namespace {

// The text of an action whose owner this build does not have yet.
Status not_available() { return fail("Это действие пока недоступно в этой версии лаунчера."); }

class DefaultCatalogServices final : public CatalogServices {
  // A library move asks this object's own launch status and game check.
  LibraryMoveGuards move_guards() {
    return {[this](const fs::path& dir) { return read_launch_session_status(dir); },
            [this]() { return is_game_running(); }};
  }

 public:
  Result<Json> catalog_state(const fs::path& data_dir) override { return app::build_catalog_state(data_dir); }
  Result<Json> library_location(const fs::path& data_dir) override { return app::build_library_location(data_dir); }
  Json read_settings_json(const fs::path& data_dir) override { return app::read_settings_json(data_dir); }
  Result<fs::path> game_exe_for(const fs::path& data_dir, const std::string& game_code) override {
    return app::game_exe_for(data_dir, game_code);
  }

  Result<Json> discover_game_installations(const std::vector<std::string>& known_paths) override {
    return discovery::discovery_result_to_json_value(discovery::discover_game_installations(known_paths, 4));
  }
  Result<Json> discover_installations_with_hint(const std::optional<std::string>& hint) override {
    return discovery::discovery_result_to_json_value(discovery::discover_installations_with_hint(hint));
  }
  Result<Json> validate_game_folder(const std::string& path, int edition) override {
    return discovery::game_path_check_to_json_value(discovery::validate_game_folder(path, edition));
  }
  Result<Json> validate_mods_folder(const std::string& path, const std::optional<std::string>& game_path) override {
    return discovery::mods_path_check_to_json_value(discovery::validate_mods_folder(path, game_path));
  }
  Result<bool> is_game_running() override { return discovery::is_game_running(); }

  Result<Json> load_launcher_settings(const fs::path& data_dir) override {
    KVN_ASSIGN_OR_RETURN(records::LauncherSettings settings, records::load_launcher_settings(data_dir));
    return records::launcher_settings_to_json_value(settings);
  }
  Result<Json> save_launcher_settings(const fs::path& data_dir, const Json& settings) override {
    KVN_ASSIGN_OR_RETURN(records::LauncherSettings record, records::launcher_settings_from_json_value(settings));
    KVN_ASSIGN_OR_RETURN(records::LauncherSettings normalized, normalize_launcher_settings(record));
    KVN_ASSIGN_OR_RETURN(records::LauncherSettings saved, apply_launcher_settings(data_dir, normalized, move_guards()));
    return records::launcher_settings_to_json_value(saved);
  }
  Status reset_library_location(const fs::path& data_dir) override {
    KVN_ASSIGN_OR_RETURN(records::LauncherSettings settings, records::load_launcher_settings(data_dir));
    settings.mods_library_path.reset();
    KVN_ASSIGN_OR_RETURN(records::LauncherSettings saved, apply_launcher_settings(data_dir, settings, move_guards()));
    (void)saved;
    return {};
  }
  Result<fs::path> mods_library_dir(const fs::path& data_dir) override { return app::mods_library_dir(data_dir); }
  Status prepare_library_dir(const fs::path& library_dir) override { return app::prepare_library_dir(library_dir); }
  Status open_folder(const fs::path& folder) override { return platform::open_folder_in_file_manager(folder); }

  // The request is read as a Connection and its catalog must fetch and
  // verify before anything is written; the answer is the record to store.
  Result<Json> check_connection(const Json& request) override {
    KVN_ASSIGN_OR_RETURN(records::Connection connection, records::connection_from_json_value(request));
    KVN_TRY(store::load_connected_catalog(connection));
    return records::connection_to_json_value(connection);
  }
  Status store_connection(const fs::path& data_dir, const Json& connection) override {
    KVN_ASSIGN_OR_RETURN(records::Connection record, records::connection_from_json_value(connection));
    return records::write_connection_json(data_dir / records::kConnectionFile, record);
  }

  Status check_release_compatibility(const fs::path& data_dir, const std::string& release_id) override {
    return app::check_release_compatibility(data_dir, release_id);
  }
  Status run_install_action(const fs::path&, const std::string&, const ProgressSink&) override { return not_available(); }
  Status uninstall_release(const fs::path& library_dir, const std::string& release_id, const std::string& build_id,
                           bool confirmed) override {
    return store::uninstall_release(library_dir, release_id, build_id, confirmed);
  }
  Result<std::string> load_checked_installed_release(const fs::path& library_dir, const std::string& release_id) override {
    KVN_ASSIGN_OR_RETURN(distribution::Installed installed, store::load_checked_installed_release(library_dir, release_id));
    return installed.release.game;
  }
  Result<Json> launch_release_play_exe(const fs::path& library_dir, const std::string& release_id,
                                      const fs::path& game_exe, bool) override {
    return store::launch_release_play_exe(library_dir, release_id, game_exe);
  }

  Result<Json> start_launch_session(const fs::path& data_dir, const fs::path& library_dir,
                                    const std::string& release_id, const fs::path& game_exe) override {
    return runner::start_launch_session(data_dir, library_dir, release_id, game_exe);
  }
  Result<Json> read_launch_session_status(const fs::path& data_dir) override {
    return runner::read_launch_session_status(data_dir);
  }

  Result<Json> run_account_action(const fs::path& data_dir, const std::string& action, const Json& request) override {
    return store::run_account_action(data_dir, action, request);
  }
  Result<Json> open_site_link(const Json& request) override { return store::open_site_link(request); }
  Result<Json> list_careers() override { return careers::list_careers(); }
  Result<Json> read_career_overview(const std::string& id) override { return careers::read_career_overview(id); }
  Result<Json> read_career_journal_season(const std::string& journal, std::int64_t season) override {
    return careers::read_career_journal_season(journal, season);
  }
  Result<Json> read_european_places() override { return careers::read_european_places(); }
};

}  // namespace

CatalogServices& default_catalog_services() {
  static DefaultCatalogServices services;
  return services;
}

}  // namespace kvn::app
