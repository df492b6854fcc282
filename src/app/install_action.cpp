// The install action: library folder first, then the catalog source.
#include "app/install_action.h"

#include <sodium.h>

#include "app/catalog_state.h"
#include "app/library_folder.h"
#include "core/text.h"
#include "records/launcher_settings.h"
#include "store/cloud_switch.h"
#include "store/download_ticket.h"
#include "store/installed_release.h"
#include "store/service_client.h"

namespace kvn::app {

namespace {

// Zeroes the token's bytes when the install is over.
struct TokenWipe {
  std::string& token;
  ~TokenWipe() {
    if (!token.empty()) sodium_memzero(token.data(), token.size());
  }
};

}  // namespace

Result<std::string> no_player_session(const fs::path&) { return fail(std::string(kNotSignedIn)); }

Result<distribution::Installed> run_install_action(const fs::path& data_dir, std::string_view release_id,
                                                   const InstallActionConfig& config) {
  KVN_ASSIGN_OR_RETURN(records::LauncherSettings settings, records::load_launcher_settings(data_dir));
  // A blank folder counts as none chosen: the library settles in the
  // default folder (moved there from the older location when found there).
  if (!settings.mods_library_path || core::unicode_trim(*settings.mods_library_path).empty()) {
    settings.mods_library_path.reset();
    KVN_ASSIGN_OR_RETURN(records::LauncherSettings saved, apply_launcher_settings(data_dir, settings));
    (void)saved;
  }
  KVN_ASSIGN_OR_RETURN(fs::path library, mods_library_dir(data_dir));
  KVN_TRY(prepare_library_dir(library));

  // The folder is read before the catalog or ticket fetch and before the
  // library's install.lock; under that lock it must still be the library.
  store::InstallConfig install = config.install;
  install.library_still_current = [&data_dir, outer = config.install.library_still_current](
                                      const fs::path& folder) -> Status {
    if (outer) KVN_TRY(outer(folder));
    KVN_ASSIGN_OR_RETURN(fs::path now, mods_library_dir(data_dir));
    if (!store::same_path_components(now.string(), folder.string()))
      return fail(std::string(kLibraryMovedDuringInstall));
    return {};
  };

  // Asked once, after the library folder is settled.
  if (store::cloud_catalog_enabled(data_dir)) {
    KVN_ASSIGN_OR_RETURN(std::string token, config.player_session(data_dir));
    TokenWipe wipe{token};
    KVN_ASSIGN_OR_RETURN(store::ApiClient client, store::open_api_client(config.install.service));
    return store::start_cloud_install(client, library, install.publisher_key, token, release_id, data_dir, install);
  }
  KVN_ASSIGN_OR_RETURN(records::Connection connection, read_catalog_connection(data_dir));
  return store::install_catalog_release(library, connection, release_id, data_dir, install);
}

}  // namespace kvn::app
