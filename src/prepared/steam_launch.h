// Starting ZARO 26 through the registered Steam client and watching the
// process list until the game process has stayed up for five seconds or
// the observation time runs out; the same checks without starting anything
// (the preflights); the refusal while the selected installation or its
// anti-cheat service launcher runs; and the process lookup by full
// executable path on which they rest.
//
//   KVN_TRY(preflight_prepared_steam_launch(game));
//   ...
//   KVN_ASSIGN_OR_RETURN(LaunchObservation seen, launch_prepared_through_steam(game, generation, 60));
//   if (seen.status == LaunchStatus::observed) ...
//   nlohmann::ordered_json journal = launch_observation_to_json(seen);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "prepared/steam_host.h"

namespace kvn::prepared {

inline constexpr std::uint32_t kMaxObservationSeconds = 60;
inline constexpr std::chrono::milliseconds kObservationPoll{250};
inline constexpr std::chrono::seconds kStableProcessTime{5};

enum class LaunchStatus { requested, observed, exited_before_ready };

// "requested", "observed", "exitedBeforeReady".
std::string_view launch_status_text(LaunchStatus status);

struct LaunchObservation {
  std::string storefront = "steam";
  std::uint32_t storefront_pid = 0;
  std::optional<std::uint32_t> observed_game_pid;
  std::optional<std::uint32_t> last_observed_game_pid;
  bool process_seen = false;
  std::uint64_t stable_process_seconds = 0;
  LaunchStatus status = LaunchStatus::requested;
  std::string relative_data;
  std::uint64_t observation_seconds = 0;
  bool gameplay_verified = false;
  std::optional<std::string> observation_error;
  bool operator==(const LaunchObservation&) const = default;
};

// Keys storefront, storefrontPid, observedGamePid, lastObservedGamePid,
// processSeen, stableProcessSeconds, status, relativeData,
// observationSeconds, gameplayVerified, observationError, in this order;
// optional ones left out when absent.
nlohmann::ordered_json launch_observation_to_json(const LaunchObservation& observation);

struct LaunchRequest {
  std::filesystem::path game_folder;
  std::string relative_data;            // the generation name, or empty
  std::vector<std::string> steam_arguments;
  std::uint32_t observation_seconds = 0;  // 0 to 60
  bool prepared = false;
};

// The timing of one game process across polls.
struct StableProcessTracker {
  std::optional<std::uint32_t> tracked_pid;
  std::optional<std::chrono::steady_clock::duration> since;
  std::optional<std::uint32_t> last_seen_pid;
  std::chrono::steady_clock::duration stable{0};
};

// One poll's update, `elapsed` being the time since the launch start.
StableProcessTracker track_stable_process(StableProcessTracker tracker, std::chrono::steady_clock::duration elapsed,
                                          std::optional<std::uint32_t> found);

[[nodiscard]] Result<LaunchObservation> launch_native_through_steam(const std::filesystem::path& game_folder,
                                                                    std::uint32_t observation_seconds,
                                                                    const SteamHost& host = system_steam_host());
// `generation` must be "KVNPrepared-" and a UUID in canonical form.
[[nodiscard]] Result<LaunchObservation> launch_prepared_through_steam(const std::filesystem::path& game_folder,
                                                                      std::string_view generation,
                                                                      std::uint32_t observation_seconds,
                                                                      const SteamHost& host = system_steam_host());
[[nodiscard]] Result<LaunchObservation> launch_through_steam(const LaunchRequest& request,
                                                             const SteamHost& host = system_steam_host());

[[nodiscard]] Status preflight_native_steam_launch(const std::filesystem::path& game_folder,
                                                   const SteamHost& host = system_steam_host());
[[nodiscard]] Status preflight_prepared_steam_launch(const std::filesystem::path& game_folder,
                                                     const SteamHost& host = system_steam_host());

// The verified Steam.exe when it runs.
[[nodiscard]] Result<std::filesystem::path> require_steam_running(const std::filesystem::path& canonical_game_folder,
                                                                  const SteamHost& host = system_steam_host());

// Refuses while the installation's game or OlvoAntiCheat.GameServiceLauncher.exe runs (both editions).
[[nodiscard]] Status refuse_if_installation_running(const std::filesystem::path& game_folder,
                                                    const SteamHost& host = system_steam_host());

// Refuses any entry named cryptbase.dll (ASCII case ignored) in the folder.
[[nodiscard]] Status refuse_conflicting_loader(const std::filesystem::path& canonical_game_folder);

// The first running process whose canonical image path is exactly this executable;
// a process whose image path no longer resolves is skipped.
[[nodiscard]] Result<std::optional<std::uint32_t>> find_installation_processes(
    const std::filesystem::path& executable, const SteamHost& host = system_steam_host());

}  // namespace kvn::prepared
