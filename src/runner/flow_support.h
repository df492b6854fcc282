// What both game launch flows share once the game may start: the guard that
// keeps the prepared loader (CryptBase.dll beside the game) from outliving
// its session, and the bounded wait for the game's end.
//
//   SessionLoaderGuard guard(product, game_folder, "ZARO26.exe", host);
//   KVN_TRY(guard.arm());                         // before the loader is placed
//   KVN_ASSIGN_OR_RETURN(bool placed, prepared::install_prepared_loader(game_folder, prepared_folder));
//   guard.placed(placed);
//   ... any failure from here: the guard's destructor waits until no
//       ZARO26.exe runs, removes the loader and the caller's error stands ...
//   KVN_TRY(wait_for_game_end(game_pid_of(observation), "ZARO26.exe", host));
//   Status removed = guard.remove();               // the normal end
//
// The guard also records the placement in the product folder
// (kLoaderSessionFile, one entry per game folder) before the loader is
// placed, so that a runner killed while the loader lies beside the game
// leaves a note: the next launch calls remove_leftover_session_loader()
// under the runner lock and the loader goes, whichever edition it launches.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "prepared/steam_host.h"
#include "prepared/steam_launch.h"
#include "runtime/runtime_host.h"

namespace kvn::runner {

// The product folder's notes of loaders placed for sessions that have not yet
// removed them: a list with one entry per game folder.
inline constexpr std::string_view kLoaderSessionFile = "prepared-loader-session.json";
// The pause between two looks at the process list while the game runs.
inline constexpr std::chrono::seconds kGameEndPoll{2};
// The runtime a package names for the prepared archives.
inline constexpr std::string_view kPreparedRuntime = "prepared-hoarfell";

// A copy of the member `key` of an object; null when the value is not an
// object or has no such member.
nlohmann::json member_or_null(const nlohmann::json& value, std::string_view key);

// The runtime's process and clock seams taken from a Steam host (files stay the machine's).
runtime::RuntimeHost runtime_host_of(const prepared::SteamHost& host);

// The process the game-end wait follows: the observed one, else the last one seen.
std::optional<std::uint32_t> game_pid_of(const prepared::LaunchObservation& observation);

// Waits without a time limit until the game has ended: while `pid` is given
// until that process is gone, else until no process named `exe_name`
// (letter case ignored) is listed; a look every kGameEndPoll. A process list
// that cannot be taken 30 times in a row ends the wait with
// "Не удалось получить список процессов: " and the reason.
[[nodiscard]] Status wait_for_game_end(std::optional<std::uint32_t> pid, std::string_view exe_name,
                                       const prepared::SteamHost& host);

class SessionLoaderGuard {
 public:
  SessionLoaderGuard(std::filesystem::path product, std::filesystem::path game_folder, std::string exe_name,
                     const prepared::SteamHost& host);
  // A way out without remove(): waits for the game's end, removes the loader
  // and drops that result, so the failure the caller returns is the first one.
  ~SessionLoaderGuard();
  SessionLoaderGuard(const SessionLoaderGuard&) = delete;
  SessionLoaderGuard& operator=(const SessionLoaderGuard&) = delete;

  // Adds this game folder's entry to the note before the loader is placed;
  // from here on the guard removes it.
  [[nodiscard]] Status arm();
  // What install_prepared_loader answered: true when this call placed it. A
  // loader left by an earlier session of ours (the note was there) counts as placed.
  void placed(bool placed_now);
  bool loader_placed() const { return placed_; }

  // Waits until no game process of that name runs, then remove_prepared_loader;
  // its entry goes once the loader is gone. Runs once; later calls succeed at once.
  [[nodiscard]] Status remove();

 private:
  std::filesystem::path product_;
  std::filesystem::path game_folder_;
  std::string exe_name_;
  prepared::SteamHost host_;
  bool armed_ = false;
  bool placed_ = false;
  bool inherited_ = false;
};

// The next launch's cleanup after runners that died with their loaders
// placed: for every noted game folder where no process of its game runs,
// the loader goes and its entry with it. A game still running keeps its
// entry and loader for a later launch; another CryptBase.dll in the
// loader's place stays and its entry goes. A note that does not read is
// never written over: it is set aside beside itself under another name,
// and the answer is the text that tells the player so (or why it could
// not be set aside); the launch goes on. Fails only when a package's own
// loader cannot be deleted (the first such failure; its entry stays).
[[nodiscard]] Result<std::optional<std::string>> remove_leftover_session_loader(const std::filesystem::path& product,
                                                                                const prepared::SteamHost& host);

}  // namespace kvn::runner
