// The install action: library folder first, then the catalog source.
#include "app/install_action.h"

#include <sodium.h>

#include "app/catalog_state.h"
#include "app/library_folder.h"
#include "core/text.h"
#include "records/launcher_settings.h"
#include "store/cloud_switch.h"
#include "store/download_ticket.h"
#include "store/install_progress.h"
#include "store/installed_release.h"
#include "store/library_db.h"
#include "store/release_install.h"
#include "store/service_client.h"
#include "store/system_texts.h"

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
  RunningInstalls& running = config.running ? *config.running : running_installs();
  const RunningInstalls::Entry counted = running.enter();
  KVN_ASSIGN_OR_RETURN(records::LauncherSettings settings, records::load_launcher_settings(data_dir));
  // A blank folder counts as none chosen: the library settles in the
  // default folder (moved there from the older location when found there).
  // The first record of the install; a data folder it cannot be written to is named.
  auto record_start = [&]() -> Status {
    if (auto started = store::write_install_start(data_dir, release_id); !started)
      return fail(store::data_folder_write_failed(data_dir, started.error()));
    return {};
  };
  const bool settle_default = !settings.mods_library_path || core::unicode_trim(*settings.mods_library_path).empty();
  if (settle_default) {
    // The first record covers the move to the default folder that may come
    // first. No install can be running yet: one would have saved the folder.
    KVN_TRY(record_start());
    settings.mods_library_path.reset();
    KVN_ASSIGN_OR_RETURN(records::LauncherSettings saved, apply_launcher_settings(data_dir, settings));
    (void)saved;
  }
  KVN_ASSIGN_OR_RETURN(fs::path library, mods_library_dir(data_dir));
  KVN_TRY(prepare_library_dir(library));

  // install.lock comes before anything of the install is written or asked
  // for: an install refused because another process is installing leaves
  // that install's progress record as it is and sends nothing to the service.
  // A folder whose database path SQLite cannot open gets nothing of the
  // install, its lock file included.
  KVN_TRY(store::check_library_db_path(library));
  KVN_ASSIGN_OR_RETURN(platform::LockFile install_lock, store::take_install_lock(library));
  if (!settle_default) KVN_TRY(record_start());

  // The folder was read before the lock was taken; under the lock it must
  // still be the library.
  store::InstallConfig install = config.install;
  install.install_lock_held = true;
  install.stop_requested = [&running, outer = config.install.stop_requested] {
    return running.stop_requested() || (outer && outer());
  };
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
