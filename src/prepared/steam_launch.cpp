// Steam launches, their preflights, the running-installation refusal and
// the observation of the game process by full image path.
#include "prepared/steam_launch.h"

#include <algorithm>

#include "core/path_text.h"
#include "core/text.h"
#include "gamedata/game_fs.h"
#include "gamedata/game_index.h"
#include "prepared/build_uuid.h"
#include "prepared/prepared_descriptor.h"
#include "prepared/prepared_loader.h"
#include "prepared/steam_accounts.h"
#include "prepared/steam_client.h"

namespace kvn::prepared {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Asks the registered Steam client to start the game and then polls the process table until the
// game has stayed up long enough or time runs out. The native and prepared entry points each build
// a LaunchRequest and meet in launch_through_steam, which runs its checks before starting
// anything; the preflights run similar checks and stop there. The lookup by executable path serves
// three questions: whether Steam runs, whether the game already runs, and whether the launched
// game has appeared. Problems before the start are returned as errors, while a failed lookup
// afterwards is recorded in the observation.
constexpr std::string_view kAntiCheatLauncher = "OlvoAntiCheat.GameServiceLauncher.exe";
constexpr std::string_view kGenerationPrefix = "KVNPrepared-";

// Rounds down, so 4.9 seconds is reported as 4, and a negative duration becomes 0 instead of
// wrapping to a huge unsigned number.
std::uint64_t whole_seconds(Clock::duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Polls at least once, even with 0 observation seconds. Steam has already been started by now, so
// this returns an observation and never an error.
LaunchObservation observe(const LaunchRequest& request, const fs::path& game_exe, std::uint32_t steam_pid,
                          Clock::time_point start, const SteamHost& host) {
  LaunchObservation out;
  out.storefront_pid = steam_pid;
  out.relative_data = request.relative_data;
  const Clock::time_point deadline = start + std::chrono::seconds(request.observation_seconds);
  StableProcessTracker tracker;
  while (true) {
    auto found = find_installation_processes(game_exe, host);
    if (!found) {
      // The launch request has gone out and cannot be taken back, so the lookup error travels in
      // the result. The process fields keep what the previous poll set.
      out.observation_error = found.error();
      out.status = LaunchStatus::requested;
      break;
    }
    tracker = track_stable_process(tracker, host.clock->now() - start, *found);
    // This describes the latest poll only: it turns false again when the game vanishes, while
    // last_observed_game_pid still remembers the process.
    out.process_seen = tracker.tracked_pid.has_value();
    out.stable_process_seconds = whole_seconds(tracker.stable);
    out.last_observed_game_pid = tracker.last_seen_pid;
    // Tested before the deadline, so a process that completes its five seconds on the final poll
    // still counts as observed.
    if (tracker.tracked_pid && tracker.stable >= kStableProcessTime) {
      out.status = LaunchStatus::observed;
      out.observed_game_pid = tracker.tracked_pid;
      break;
    }
    const Clock::time_point now = host.clock->now();
    if (now >= deadline) {
      // At the deadline, a game that is up but not yet stable stays requested, as does one never
      // seen. Only a game that was seen earlier and is absent now counts as exited.
      if (tracker.tracked_pid) out.status = LaunchStatus::requested;
      else out.status = tracker.last_seen_pid ? LaunchStatus::exited_before_ready : LaunchStatus::requested;
      break;
    }
    // The last sleep is cut to the time left, so with 100 ms remaining it waits 100 ms instead of
    // 250 and one more poll follows.
    host.clock->sleep_for(std::min<Clock::duration>(kObservationPoll, deadline - now));
  }
  out.observation_seconds = whole_seconds(host.clock->now() - start);
  return out;
}

}  // namespace

std::string_view launch_status_text(LaunchStatus status) {
  switch (status) {
    case LaunchStatus::observed: return "observed";
    case LaunchStatus::exited_before_ready: return "exitedBeforeReady";
    case LaunchStatus::requested: break;
  }
  return "requested";
}

nlohmann::ordered_json launch_observation_to_json(const LaunchObservation& o) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order of the
  // output.
  nlohmann::ordered_json j;
  j["storefront"] = o.storefront;
  j["storefrontPid"] = o.storefront_pid;
  if (o.observed_game_pid) j["observedGamePid"] = *o.observed_game_pid;
  if (o.last_observed_game_pid) j["lastObservedGamePid"] = *o.last_observed_game_pid;
  j["processSeen"] = o.process_seen;
  j["stableProcessSeconds"] = o.stable_process_seconds;
  j["status"] = std::string(launch_status_text(o.status));
  j["relativeData"] = o.relative_data;
  j["observationSeconds"] = o.observation_seconds;
  j["gameplayVerified"] = o.gameplay_verified;
  if (o.observation_error) j["observationError"] = *o.observation_error;
  return j;
}

// PID 812 found at 2 s sets since to 2 s, and at 7 s it has been stable for 5 s. If PID 900 is
// found instead at 4 s, the count restarts from there. A poll that finds nothing clears the count
// but keeps last_seen_pid, which is how an early exit is told from a game that never appeared.
StableProcessTracker track_stable_process(StableProcessTracker tracker, Clock::duration elapsed,
                                          std::optional<std::uint32_t> found) {
  if (found) {
    tracker.last_seen_pid = found;
    if (!tracker.tracked_pid || *tracker.tracked_pid != *found) {
      tracker.tracked_pid = found;
      tracker.since = elapsed;
    }
  } else {
    tracker.tracked_pid.reset();
    tracker.since.reset();
  }
  tracker.stable = tracker.since && elapsed > *tracker.since ? elapsed - *tracker.since : Clock::duration::zero();
  return tracker;
}

// An empty optional means that no match was found, and an error means that the question could not
// be answered. Only the process's image path is made canonical here, so the caller must pass an
// executable path that is already canonical.
Result<std::optional<std::uint32_t>> find_installation_processes(const fs::path& executable, const SteamHost& host) {
  const std::string name = core::last_path_component(executable.string());
  if (name.empty()) return fail(std::string("Observed executable has no filename"));
  auto snapshot = host.processes->snapshot();
  if (!snapshot) {
    const SnapshotFailure& f = snapshot.error();
    switch (f.step) {
      case SnapshotFailure::Step::take: return fail("Enumerate ZARO26 processes: " + f.text);
      case SnapshotFailure::Step::first: return fail("Read process snapshot: Windows error " + std::to_string(f.code));
      case SnapshotFailure::Step::next: return fail("Continue process snapshot: Windows error " + std::to_string(f.code));
    }
  }
  for (const platform::ProcessEntry& entry : *snapshot) {
    // The name is a cheap first filter that spares a path query for unrelated processes; the path
    // comparison below decides.
    const bool named = std::any_of(entry.names.begin(), entry.names.end(),
                                   [&](const std::string& n) { return core::equals_ignore_ascii_case(n, name); });
    if (!named) continue;
    const std::string id = std::to_string(entry.id);
    platform::ProcessImage image = host.processes->image_path(entry.id, name);
    switch (image.outcome) {
      // The process ended between the snapshot and this query, so it no longer matters.
      case platform::ProcessImage::Outcome::ended: continue;
      // A process with the right name but an unreadable path might be the one sought. Skipping it
      // could report a running game as absent, so the whole lookup fails instead.
      case platform::ProcessImage::Outcome::open_failed:
        return fail("Cannot verify executable path of " + name + " PID " + id + " (Windows error " +
                    std::to_string(image.code) + ")");
      case platform::ProcessImage::Outcome::query_failed:
        return fail("Cannot verify path of " + name + " PID " + id + ": " + image.text);
      case platform::ProcessImage::Outcome::found: break;
    }
    // An image that no longer resolves (its file was deleted, or it lies in
    // another container's file system) is not the executable sought here.
    auto canonical = gamedata::canonical_folder(image.path);
    if (!canonical) continue;
    if (same_steam_path(*canonical, executable)) return std::optional<std::uint32_t>(entry.id);
  }
  return std::optional<std::uint32_t>();
}

// Expects the canonical game folder. The path returned is the verified Steam.exe that was also
// found running, and launch_through_steam starts that same file.
Result<fs::path> require_steam_running(const fs::path& canonical_game_folder, const SteamHost& host) {
  KVN_ASSIGN_OR_RETURN(fs::path steam, verify_steam_library(canonical_game_folder, host));
  KVN_ASSIGN_OR_RETURN(std::optional<std::uint32_t> running, find_installation_processes(steam, host));
  if (!running)
    return fail(std::string(
        "The verified registered Steam client is not running. Start Steam normally, then retry; KORVANE does not "
        "execute an unobserved appmanifest launcher path."));
  return steam;
}

// The executable is looked up in the folder instead of being assumed, so the check and its message
// fit whichever edition is installed.
Status refuse_if_installation_running(const fs::path& game_folder, const SteamHost& host) {
  KVN_ASSIGN_OR_RETURN(fs::path root, gamedata::check_game_directory(game_folder));
  KVN_ASSIGN_OR_RETURN(std::string exe, gamedata::find_game_executable(root));
  KVN_ASSIGN_OR_RETURN(fs::path exe_path, gamedata::resolve_game_relative_path(root, exe));
  KVN_ASSIGN_OR_RETURN(std::optional<std::uint32_t> game, find_installation_processes(exe_path, host));
  if (game)
    return fail("Selected " + gamedata::game_code_from_exe(exe) + " installation is already running (PID " +
                std::to_string(*game) + "); close the game before continuing");
  // An installation need not contain this launcher, so its process is looked for only when the
  // file is there.
  if (gamedata::entry_info(root / kAntiCheatLauncher, /*follow_links=*/true)) {
    KVN_ASSIGN_OR_RETURN(fs::path launcher, gamedata::resolve_game_relative_path(root, kAntiCheatLauncher));
    KVN_ASSIGN_OR_RETURN(std::optional<std::uint32_t> session, find_installation_processes(launcher, host));
    if (session)
      return fail("Selected ZARO26 installation has a startup/session launcher running (" + std::string(kAntiCheatLauncher) +
                  " PID " + std::to_string(*session) + "); finish or close that session before continuing");
  }
  return {};
}

Status refuse_conflicting_loader(const fs::path& canonical_game_folder) {
  auto names = gamedata::list_folder_names(canonical_game_folder);
  if (!names) return fail("Inspect game launch files: " + names.error());
  // Comparing listed names catches every ASCII case variant even on a case-sensitive file system,
  // and a folder or link of that name is refused too.
  for (const std::string& name : *names)
    if (core::equals_ignore_ascii_case(name, "cryptbase.dll"))
      return fail("A conflicting CryptBase.dll is present in " + core::display_path(canonical_game_folder) +
                  ". Native launch does not use this proxy. Back it up outside the game folder before retrying; a "
                  "leftover proxy caused ZARO26 to exit with 0xC0000409 on this installation. No game files or Steam "
                  "settings were changed.");
  return {};
}

// The checks stop at the first failure. The Steam check must precede the launch options, which
// need the path it returns.
Status preflight_native_steam_launch(const fs::path& game_folder, const SteamHost& host) {
  KVN_ASSIGN_OR_RETURN(fs::path root, gamedata::check_game_directory(game_folder));
  KVN_TRY(refuse_conflicting_loader(root));
  KVN_ASSIGN_OR_RETURN(fs::path steam, require_steam_running(root, host));
  KVN_TRY(check_steam_launch_options(steam, host));
  return refuse_if_installation_running(root, host);
}

// Differs from the native preflight in one step: the prepared loader is inspected, where a native
// launch refuses cryptbase.dll.
Status preflight_prepared_steam_launch(const fs::path& game_folder, const SteamHost& host) {
  KVN_ASSIGN_OR_RETURN(fs::path root, gamedata::check_game_directory(game_folder));
  KVN_TRY(inspect_prepared_loader(root));
  KVN_ASSIGN_OR_RETURN(fs::path steam, require_steam_running(root, host));
  KVN_TRY(check_steam_launch_options(steam, host));
  return refuse_if_installation_running(root, host);
}

Result<LaunchObservation> launch_native_through_steam(const fs::path& game_folder, std::uint32_t observation_seconds,
                                                      const SteamHost& host) {
  // The empty data name and the false flag mark a native launch, which sends Steam no -dataPath.
  LaunchRequest request{game_folder, "", {"-applaunch", std::string(zaro26_steam_app_id())}, observation_seconds, false};
  return launch_through_steam(request, host);
}

Result<LaunchObservation> launch_prepared_through_steam(const fs::path& game_folder, std::string_view generation,
                                                        std::uint32_t observation_seconds, const SteamHost& host) {
  if (generation.size() < kGenerationPrefix.size() || !generation.starts_with(kGenerationPrefix))
    return fail(std::string("Invalid prepared generation name"));
  const std::string_view rest = generation.substr(kGenerationPrefix.size());
  KVN_ASSIGN_OR_RETURN(core::Uuid id, read_build_uuid(rest));
  // Formatting the parsed UUID and comparing it with the input admits one spelling per generation.
  // The name is passed on as typed, so a variant that merely parses must not get through.
  if (rest != core::format_uuid(id)) return fail(std::string("Invalid prepared generation UUID"));
  LaunchRequest request{game_folder,
                        std::string(generation),
                        {"-applaunch", std::string(zaro26_steam_app_id()), "-dataPath", std::string(generation)},
                        observation_seconds,
                        true};
  return launch_through_steam(request, host);
}

// Repeats the preflight checks, since the machine may have changed since a preflight ran. The
// value is unsigned, so only the upper limit needs testing.
Result<LaunchObservation> launch_through_steam(const LaunchRequest& request, const SteamHost& host) {
  if (request.observation_seconds > kMaxObservationSeconds)
    return fail(std::string("Game launch observation must be between 0 and 60 seconds"));
  KVN_ASSIGN_OR_RETURN(fs::path root, gamedata::check_game_directory(request.game_folder));
  if (request.prepared) {
    KVN_TRY(inspect_prepared_loader(root));
    // A prepared launch needs the loader to be present as a regular file, so this is tested
    // separately after the inspection.
    auto loader = gamedata::entry_info(root / kPreparedLoaderFile, /*follow_links=*/true);
    if (!loader || loader->kind != gamedata::EntryKind::regular) return fail(std::string("Prepared mod loader is missing"));
  } else {
    KVN_TRY(refuse_conflicting_loader(root));
  }
  // Resolved before Steam is started, so a missing or unusable game path fails while nothing has
  // been launched yet.
  KVN_ASSIGN_OR_RETURN(fs::path game_exe, gamedata::resolve_game_relative_path(root, "ZARO26.exe"));
  KVN_ASSIGN_OR_RETURN(fs::path steam, require_steam_running(root, host));
  KVN_TRY(check_steam_launch_options(steam, host));
  // Comes after the slower checks so that little time passes between finding no running game and
  // starting one. It also keeps observe from taking an earlier game process for the new one.
  KVN_TRY(refuse_if_installation_running(root, host));
  // The parent becomes the working folder. A bare file name has no parent, and a root path is its
  // own parent.
  if (!steam.has_parent_path() || steam.parent_path() == steam)
    return fail(std::string("Steam executable has no parent directory"));
  // The PID returned belongs to the process started here, not to the client that
  // require_steam_running found, and it becomes storefront_pid.
  auto pid = host.starter->start(steam, request.steam_arguments, steam.parent_path());
  if (!pid) return fail("Request ZARO26 launch through " + core::display_path(steam) + ": " + pid.error());
  // Taken after the start call returns, so time spent starting Steam.exe does not shorten the
  // observation.
  const Clock::time_point start = host.clock->now();
  return observe(request, game_exe, *pid, start, host);
}

}  // namespace kvn::prepared
