// The launcher's real owners of the catalog actions and the commands. Each
// owner library is reached from here, so the dispatcher itself stays free of
// them. Wiring a new owner is one assignment below.
#include "app/catalog_services.h"

#include "app/catalog_state.h"
#include "app/install_action.h"
#include "app/library_folder.h"
#include "careers/career_list.h"
#include "careers/career_overview.h"
#include "careers/european_places.h"
#include "careers/journal_season.h"
#include "core/editions.h"
#include "discovery/deep_scan_memo.h"
#include "discovery/game_discovery.h"
#include "discovery/game_folder_check.h"
#include "discovery/game_running.h"
#include "discovery/mods_folder_check.h"
#include "platform/process.h"
#include "records/connection.h"
#include "records/launcher_settings.h"
#include "store/account_actions.h"
#include "store/browser_links.h"
#include "store/player_session.h"
#include "runner/launch_session.h"
#include "store/installed_release.h"
#include "store/release_play.h"
#include "store/release_uninstall.h"
#include "store/signed_catalog.h"

namespace kvn::app {

namespace {

// A library move asks the real launch status and game check.
LibraryMoveGuards move_guards() {
  // Both guards are queried when the move calls them, not when this pair is built, so the answers
  // are current at that moment. The folder to look in comes from the caller.
  return {[](const fs::path& dir) { return runner::read_launch_session_status(dir); },
          []() { return discovery::is_game_running(); }};
}

// Thin adapters over the catalog state functions, plus the two steps of connecting a source.
// check_connection is given no data folder and store_connection fetches nothing, so a caller has
// to run the check first and pass its answer to the store step.
StateServices state_services() {
  return {
      .catalog_state = [](const fs::path& data_dir) { return build_catalog_state(data_dir); },
      .library_location = [](const fs::path& data_dir) { return build_library_location(data_dir); },
      .read_settings_json = [](const fs::path& data_dir) { return read_settings_json(data_dir); },
      .game_exe_for = [](const fs::path& data_dir, const std::string& code) { return game_exe_for(data_dir, code); },
      // The request is read as a Connection and its catalog must fetch and
      // verify before anything is written; the answer is the record to store.
      .check_connection = [](const Json& request) -> Result<Json> {
        // A request that does not parse as a Connection returns its error here, before the catalog
        // is fetched.
        KVN_ASSIGN_OR_RETURN(records::Connection connection, records::connection_from_json_value(request));
        // The loaded catalog is dropped because success is what matters here; a failure to fetch
        // or verify becomes this entry's failure.
        KVN_TRY(store::load_connected_catalog(connection));
        // The answer is built from the parsed record rather than echoed from the request, so
        // store_connection receives JSON in the form that the record reader takes.
        return records::connection_to_json_value(connection);
      },
      .store_connection = [](const fs::path& data_dir, const Json& connection) -> Status {
        // The seam passes plain JSON, so the record is parsed again; a malformed value fails
        // before the file is written.
        KVN_ASSIGN_OR_RETURN(records::Connection record, records::connection_from_json_value(connection));
        // read_catalog_connection looks for this file first. Once it is present, the
        // connection.json of the default catalog folder is no longer consulted, even if this one
        // cannot be read.
        return records::write_connection_json(data_dir / records::kConnectionFile, record);
      },
  };
}

// Saving and resetting both end in apply_launcher_settings with the same guards, so either one can
// move the library. The other entries look up, check or open folders and do not go through that
// path.
SettingsServices settings_services() {
  return {
      // Searches the user asks for walk the drives afresh; the walk is kept
      // for the lookups of "state" after them.
      .discover_game_installations = [](const std::vector<std::string>& known_paths) -> Result<Json> {
        // game_exe_for takes lookup_discovery_host instead; using that one here would answer an
        // explicit search from the shared walk.
        discovery::DiscoveryHost host = discovery::search_discovery_host();
        // The discovery result is a plain value, so finding no game comes back as a reply without
        // candidates, not as a failure. game_exe_for calls the same search with one edition
        // number, 2 or 3.
        return discovery::discovery_result_to_json_value(
            discovery::discover_game_installations(known_paths, core::kAnyEdition, host));
      },
      .discover_installations_with_hint = [](const std::optional<std::string>& hint) -> Result<Json> {
        discovery::DiscoveryHost host = discovery::search_discovery_host();
        return discovery::discovery_result_to_json_value(discovery::discover_installations_with_hint(hint, host));
      },
      .validate_game_folder = [](const std::string& path, int edition) -> Result<Json> {
        return discovery::game_path_check_to_json_value(discovery::validate_game_folder(path, edition));
      },
      .validate_mods_folder = [](const std::string& path, const std::optional<std::string>& game_path) -> Result<Json> {
        return discovery::mods_path_check_to_json_value(discovery::validate_mods_folder(path, game_path));
      },
      .load_launcher_settings = [](const fs::path& data_dir) -> Result<Json> {
        KVN_ASSIGN_OR_RETURN(records::LauncherSettings settings, records::load_launcher_settings(data_dir));
        return records::launcher_settings_to_json_value(settings);
      },
      .save_launcher_settings = [](const fs::path& data_dir, const Json& settings) -> Result<Json> {
        // Parse, normalise, apply: a failure in either of the first two steps returns before
        // apply_launcher_settings is reached, so the saved settings and the library stay as they
        // were.
        KVN_ASSIGN_OR_RETURN(records::LauncherSettings record, records::launcher_settings_from_json_value(settings));
        KVN_ASSIGN_OR_RETURN(records::LauncherSettings normalized, normalize_launcher_settings(record));
        KVN_ASSIGN_OR_RETURN(records::LauncherSettings saved, apply_launcher_settings(data_dir, normalized, move_guards()));
        // The reply shows the record that apply_launcher_settings returned, which can differ from
        // the request after normalising.
        return records::launcher_settings_to_json_value(saved);
      },
      .reset_library_location = [](const fs::path& data_dir) -> Status {
        // Starting from the loaded record keeps the player's other settings. If it cannot be
        // loaded, the reset fails here and nothing is applied.
        KVN_ASSIGN_OR_RETURN(records::LauncherSettings settings, records::load_launcher_settings(data_dir));
        // An empty optional means that no folder was chosen, which selects the default library
        // folder.
        settings.mods_library_path.reset();
        KVN_TRY(apply_launcher_settings(data_dir, settings, move_guards()));
        return {};
      },
      .mods_library_dir = [](const fs::path& data_dir) { return mods_library_dir(data_dir); },
      .prepare_library_dir = [](const fs::path& library_dir) { return prepare_library_dir(library_dir); },
      .open_folder = [](const fs::path& folder) { return platform::open_folder_in_file_manager(folder); },
  };
}

// The signed-in player's token for a cloud install; the stored credential
// is wiped as soon as the token is copied out.
Result<std::string> stored_player_token(const fs::path& data_dir) {
  KVN_ASSIGN_OR_RETURN(records::Credential session, store::load_player_session(data_dir));
  // The copy has to come before the wipe. It is a string of its own, so wiping the session leaves
  // it intact.
  std::string token = session.token;
  store::wipe_credential(session);
  return token;
}

// The compatibility check and the install are separate entries and are not chained here; their
// order is up to the caller. Uninstalling and loading take the library folder, while the other two
// take the data folder.
InstallServices install_services() {
  return {
      .check_release_compatibility = [](const fs::path& data_dir, const std::string& release_id) {
        // Success does not prove that the release exists: an id absent from the catalog, or a game
        // code other than ZARO26 or ZARO27, also passes.
        return check_release_compatibility(data_dir, release_id);
      },
      // The pipeline writes its own stage records to install-progress.json.
      .run_install_action = [](const fs::path& data_dir, const std::string& release_id,
                               const ProgressSink&) -> Status {
        InstallActionConfig config;
        // The pipeline gets the function, not a token, so the stored session is read when the
        // pipeline asks for it.
        config.player_session = &stored_player_token;
        // The seam answers a bare Status, so the installed record is dropped and a failure text is
        // passed on.
        KVN_ASSIGN_OR_RETURN(distribution::Installed installed, app::run_install_action(data_dir, release_id, config));
        (void)installed;
        return {};
      },
      .uninstall_release = [](const fs::path& library_dir, const std::string& release_id, const std::string& build_id,
                              bool confirmed) {
        return store::uninstall_release(library_dir, release_id, build_id, confirmed);
      },
      .load_checked_installed_release = [](const fs::path& library_dir,
                                           const std::string& release_id) -> Result<std::string> {
        KVN_ASSIGN_OR_RETURN(distribution::Installed installed,
                             store::load_checked_installed_release(library_dir, release_id));
        // The code, "ZARO26" for example, is in the form game_exe_for accepts, so a caller can go
        // from an installed release to its executable.
        return installed.release.game;
      },
  };
}

// Callers resolve the library folder and the game executable beforehand. A session's status is
// looked up by data folder, so starting and reading must use the same one.
LaunchServices launch_services() {
  return {
      .launch_release_play_exe = [](const fs::path& library_dir, const std::string& release_id,
                                    const fs::path& game_exe, bool /*prepare_only: always asked*/) {
        return store::launch_release_play_exe(library_dir, release_id, game_exe);
      },
      .start_launch_session = [](const fs::path& data_dir, const fs::path& library_dir, const std::string& release_id,
                                 const fs::path& game_exe) {
        return runner::start_launch_session(data_dir, library_dir, release_id, game_exe);
      },
      .read_launch_session_status = [](const fs::path& data_dir) {
        return runner::read_launch_session_status(data_dir);
      },
      .is_game_running = []() { return discovery::is_game_running(); },
  };
}

CareerServices career_services() {
  return {
      .list_careers = []() { return careers::list_careers(); },
      .read_career_overview = [](const std::string& id) { return careers::read_career_overview(id); },
      .read_career_journal_season = [](const std::string& journal, std::int64_t season) {
        return careers::read_career_journal_season(journal, season);
      },
      .read_european_places = []() { return careers::read_european_places(); },
  };
}

// Download and install share update_state(), which is how install, given no version, finds what
// was downloaded. The check does not use that state.
UpdateServices update_services() {
  return {
      .check = []() { return run_update_check(shipped_self_update_config()); },
      .download = [](std::string_view version,
                     const std::function<void(const UpdateDownloadProgress&)>& progress) {
        return run_update_download(shipped_self_update_config(), update_state(), version, progress);
      },
      .install = [](bool confirmed) {
        return run_update_install(shipped_self_update_config(), update_state(), confirmed);
      },
  };
}

AccountServices account_services() {
  return {
      .run_account_action = [](const fs::path& data_dir, const std::string& action, const Json& request) {
        return store::run_account_action(data_dir, action, request);
      },
      .open_site_link = [](const Json& request) { return store::open_site_link(request); },
  };
}

CatalogServices build_default_services() {
  // Designated initialisers must follow the member order of CatalogServices. A function left out
  // of one of these sets would be empty, and calling it would throw std::bad_function_call.
  CatalogServices s{
      .state = state_services(),
      .settings = settings_services(),
      .installs = install_services(),
      .launches = launch_services(),
      .careers = career_services(),
      .account = account_services(),
      .update = update_services(),
  };
  return s;
}

}  // namespace

const CatalogServices& default_catalog_services() {
  // Built on the first call, with initialisation that is thread-safe by the language, and kept
  // until the process ends, so the returned reference stays valid. Tests change a copy and leave
  // this one untouched.
  static const CatalogServices services = build_default_services();
  return services;
}

}  // namespace kvn::app
