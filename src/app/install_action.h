// The store side of the "install" catalog action: settles where the mods
// library lives (moving a library that still sits in the older location
// when no folder was chosen), decides which catalog the release comes
// from, and hands over to the matching start of the install pipeline: the
// distribution service's cloud catalog, or the connected publisher catalog.
//
//   KVN_ASSIGN_OR_RETURN(distribution::Installed installed, app::run_install_action(data_dir, release_id));
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/running_installs.h"
#include "core/result.h"
#include "distribution/installed.h"
#include "store/release_install.h"

namespace kvn::app {

namespace fs = std::filesystem;

// What a cloud install needs of the player's sign-in when nobody is signed in.
inline constexpr std::string_view kNotSignedIn = "Войдите через Patreon в разделе «Аккаунт».";

// The library folder changed (another process moved it) after the install
// read it and before the install could take the library's lock.
inline constexpr std::string_view kLibraryMovedDuringInstall =
    "Папка библиотеки модов изменилась во время установки. Мод не установлен; повторите установку.";

// The signed-in player's session token for the data folder, or the reason
// there is none (not signed in, expired, unreadable). The caller zeroes the
// token once it is used.
using PlayerSessionSource = std::function<Result<std::string>(const fs::path& data_dir)>;

// The session source until the player session storage is wired: nobody is
// signed in, so a cloud install sends no request.
Result<std::string> no_player_session(const fs::path& data_dir);

struct InstallActionConfig {
  // The pipeline's world: service, publisher key, sources, database, clock, watcher.
  store::InstallConfig install;
  PlayerSessionSource player_session = &no_player_session;
  // Where the install counts itself as running and learns that it is to
  // stop (the window's close); the process's own when null.
  RunningInstalls* running = nullptr;
};

[[nodiscard]] Result<distribution::Installed> run_install_action(const fs::path& data_dir, std::string_view release_id,
                                                                 const InstallActionConfig& config = {});

}  // namespace kvn::app
