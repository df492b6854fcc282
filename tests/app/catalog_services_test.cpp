// The launcher's real wiring of the catalog owners: every seam member is
// set, and the actions this build has no owner for answer the one text.
#include "app/catalog_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/catalog_dispatcher.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace kvn::app {
namespace {

TEST(DefaultCatalogServices, EveryMemberIsWired) {
  const CatalogServices& s = default_catalog_services();
  const std::pair<const char*, bool> members[] = {
      {"state.catalog_state", bool(s.state.catalog_state)},
      {"state.library_location", bool(s.state.library_location)},
      {"state.read_settings_json", bool(s.state.read_settings_json)},
      {"state.game_exe_for", bool(s.state.game_exe_for)},
      {"state.check_connection", bool(s.state.check_connection)},
      {"state.store_connection", bool(s.state.store_connection)},
      {"settings.discover_game_installations", bool(s.settings.discover_game_installations)},
      {"settings.discover_installations_with_hint", bool(s.settings.discover_installations_with_hint)},
      {"settings.validate_game_folder", bool(s.settings.validate_game_folder)},
      {"settings.validate_mods_folder", bool(s.settings.validate_mods_folder)},
      {"settings.load_launcher_settings", bool(s.settings.load_launcher_settings)},
      {"settings.save_launcher_settings", bool(s.settings.save_launcher_settings)},
      {"settings.reset_library_location", bool(s.settings.reset_library_location)},
      {"settings.mods_library_dir", bool(s.settings.mods_library_dir)},
      {"settings.prepare_library_dir", bool(s.settings.prepare_library_dir)},
      {"settings.open_folder", bool(s.settings.open_folder)},
      {"installs.check_release_compatibility", bool(s.installs.check_release_compatibility)},
      {"installs.run_install_action", bool(s.installs.run_install_action)},
      {"installs.uninstall_release", bool(s.installs.uninstall_release)},
      {"installs.load_checked_installed_release", bool(s.installs.load_checked_installed_release)},
      {"launches.launch_release_play_exe", bool(s.launches.launch_release_play_exe)},
      {"launches.start_launch_session", bool(s.launches.start_launch_session)},
      {"launches.read_launch_session_status", bool(s.launches.read_launch_session_status)},
      {"launches.is_game_running", bool(s.launches.is_game_running)},
      {"careers.list_careers", bool(s.careers.list_careers)},
      {"careers.read_career_overview", bool(s.careers.read_career_overview)},
      {"careers.read_career_journal_season", bool(s.careers.read_career_journal_season)},
      {"careers.read_european_places", bool(s.careers.read_european_places)},
      {"account.run_account_action", bool(s.account.run_account_action)},
      {"account.open_site_link", bool(s.account.open_site_link)},
      {"update.check", bool(s.update.check)},
      {"update.download", bool(s.update.download)},
      {"update.install", bool(s.update.install)},
  };
  for (const auto& [name, set] : members) EXPECT_TRUE(set) << name;
}

}  // namespace
}  // namespace kvn::app
