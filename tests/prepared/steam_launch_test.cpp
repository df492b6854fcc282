// Steam launches and the game process observation. The process lookups run
// against real processes (stand-ins whose image is the game's or Steam's
// executable), and one launch goes end to end through the stand-in
// Steam.exe, which starts the stand-in game. The observation's timing is
// checked on virtual time with scripted process tables, so no test waits
// for the real observation window.
#include "prepared/steam_launch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fake_steam_host.h"
#include "prepared/prepared_loader.h"
#include "platform/windows_program_host.h"
#include "prepared_fixture.h"
#include "support/program_host.h"
#include "support/result_matchers.h"
#include "support/process_table_lock.h"

namespace kvn::prepared {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeSteamHost;

// The part after the prefix is a lowercase, hyphenated UUID.
// ChecksTheGenerationNameAndTheObservationTime expects the uppercase, unhyphenated, braced and urn
// spellings of this same UUID to be refused.
const std::string kGeneration = "KVNPrepared-8d5e2c1a-0b3f-4c6d-9e7a-1f2b3c4d5e6f";

// A registered Steam folder holding the game, with the client running.
class SteamLaunch : public ::testing::Test {
  // Held first and released last: this fixture's processes are the only named ones.
  kvn::test::ProcessTableLock process_lock_;

 protected:
  // The order matters: the installation goes into the game folder named by steam_, and
  // fs::canonical throws for a path that does not exist, so game_ is resolved only once the files
  // are written. No client is started here.
  void SetUp() override {
    steam_ = test::write_steam_folder(dir_ / "Steam", {});
    test::write_installation(steam_.game);
    game_ = fs::canonical(steam_.game);
    fake_.registry.register_steam(steam_.steam.string());
    fake_.see_processes_below(dir_.path());
  }
  // A game started through Steam.exe is held by no NamedProcess, so it is found by the PID it left
  // in a file and ended before the members, and with them its folder, are destroyed. Empty text
  // means that the test launched no game.
  void TearDown() override {
    std::string pid = test::read_file(steam_.game_pid);
    if (!pid.empty()) test::kill_process(std::stoi(pid));
  }
  // Each test decides when the client begins to run, so the stopped client can be tested as well.
  // The process lasts as long as client_ holds it.
  void start_steam() { client_ = test::start_named_process(steam_.steam_exe); }

  test::ProgramHost host_;  // the stand-in Steam.exe is a Windows program
  test::TempDir dir_;
  test::SteamFolder steam_;
  fs::path game_;
  FakeSteamHost fake_;
  // Declared last and therefore destroyed first, so the client is gone before dir_, whose folder
  // holds the executable it was started from.
  test::NamedProcess client_;
};

TEST_F(SteamLaunch, FindsAProcessOnlyByItsFullImagePath) {
  test::write_installation(dir_ / "Other/ZARO 26");
  EXPECT_EQ(find_installation_processes(game_ / "ZARO26.exe", fake_.host).value(), std::nullopt);
  // This process has the right file name in the wrong folder and stays alive through the remaining
  // lookups. A match by name alone would return its PID instead of nothing, and later could return
  // it instead of the PID of here.
  test::NamedProcess elsewhere = test::start_named_process(dir_ / "Other/ZARO 26/ZARO26.exe");
  EXPECT_EQ(find_installation_processes(game_ / "ZARO26.exe", fake_.host).value(), std::nullopt);
  test::NamedProcess here = test::start_named_process(game_ / "ZARO26.exe");
  auto found = find_installation_processes(game_ / "ZARO26.exe", fake_.host);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, static_cast<std::uint32_t>(here.pid()));
  // The root path has an empty filename(), so there is no process name to look for. That is an
  // error, not an answer of nothing found.
  EXPECT_THAT(find_installation_processes("/", fake_.host), FailsWith("Observed executable has no filename"));
}

TEST_F(SteamLaunch, ReportsLookupFailuresWithTheirTexts) {
  test::ScriptedProcessTable table;
  // Only this copy gets the scripted table; fake_.host keeps looking at real processes. The table
  // is declared first, so it outlives the copy that points to it.
  SteamHost host = fake_.host;
  host.processes = &table;
  const fs::path exe = game_ / "ZARO26.exe";
  using Step = SnapshotFailure::Step;
  // Each step of taking a snapshot has its own message prefix. A failure that carries a text is
  // reported with that text; one with an empty text falls back to its number, so code 31 becomes
  // "Windows error 31".
  const std::pair<SnapshotFailure, std::string> failures[] = {
      {{Step::take, "Access is denied. (os error 5)", 0}, "Enumerate ZARO26 processes: Access is denied. (os error 5)"},
      {{Step::first, "", 31}, "Read process snapshot: Windows error 31"},
      {{Step::next, "", 24}, "Continue process snapshot: Windows error 24"},
  };
  for (const auto& [failure, message] : failures) {
    table.answers = {{{}, failure}};
    EXPECT_THAT(find_installation_processes(exe, host), FailsWith(message));
  }

  table = {};
  // This one answer serves the four lookups below, which differ only in the image set for PID 8.
  // The first entry spells the name in another case.
  table.answers = {{{{7, {"zaro26.EXE"}}, {8, {"ZARO26.exe"}}, {9, {"ZARO26.exe"}}}, std::nullopt}};
  platform::ProcessImage denied;
  denied.outcome = platform::ProcessImage::Outcome::open_failed;
  denied.code = 5;
  table.images[7] = {};  // ended meanwhile: skipped
  table.images[8] = denied;
  // A process with the game's name whose path cannot be verified makes the whole lookup fail.
  // Skipping it would report a possibly running game as absent. Here the message is built from the
  // error code.
  EXPECT_THAT(find_installation_processes(exe, host),
              FailsWith("Cannot verify executable path of ZARO26.exe PID 8 (Windows error 5)"));
  platform::ProcessImage query;
  query.outcome = platform::ProcessImage::Outcome::query_failed;
  query.text = "The parameter is incorrect. (os error 87)";
  table.images[8] = query;
  // A failed query differs from a failed open: the message has other words and ends with the
  // system's text in place of the code.
  EXPECT_THAT(find_installation_processes(exe, host),
              FailsWith("Cannot verify path of ZARO26.exe PID 8: The parameter is incorrect. (os error 87)"));
  // An image that no longer resolves is not the one sought: skipped.
  table.images[8] = test::ScriptedProcessTable::found(dir_ / "gone/ZARO26.exe");
  // The fallback 9 keeps an error apart from an empty result: a failed lookup would yield 9 and
  // fail the comparison, while value() would throw.
  EXPECT_EQ(find_installation_processes(exe, host).value_or(9u), std::nullopt);
  // The path leaves the game folder and comes back to it, so it differs from exe as text and
  // matches only when both name the same resolved file.
  table.images[8] = test::ScriptedProcessTable::found(game_ / "../ZARO 26/ZARO26.exe");
  EXPECT_EQ(find_installation_processes(exe, host).value(), 8u);
}

// Both preflights must hand on the error of require_steam_running unchanged, which is why the
// later checks compare with stopped.error(). Once the client runs, the same three calls succeed
// without any other change to the folder.
TEST_F(SteamLaunch, RequiresTheVerifiedClientToRun) {
  auto stopped = require_steam_running(game_, fake_.host);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(),
            "The verified registered Steam client is not running. Start Steam normally, then retry; KORVANE does not "
            "execute an unobserved appmanifest launcher path.");
  EXPECT_THAT(preflight_native_steam_launch(game_, fake_.host), FailsWith(stopped.error()));
  EXPECT_THAT(preflight_prepared_steam_launch(game_, fake_.host), FailsWith(stopped.error()));
  start_steam();
  // Success yields the resolved path of the running Steam.exe, the same path that Observation
  // later expects as the program to start.
  EXPECT_EQ(require_steam_running(game_, fake_.host).value(), fs::canonical(steam_.steam_exe));
  EXPECT_TRUE(preflight_native_steam_launch(game_, fake_.host));
  EXPECT_TRUE(preflight_prepared_steam_launch(game_, fake_.host));
}

TEST_F(SteamLaunch, RefusesWhileTheGameOrItsSessionLauncherRuns) {
  start_steam();
  EXPECT_TRUE(refuse_if_installation_running(game_, fake_.host));
  {
    // The inner scope ends this process at its closing brace. Otherwise the check below, which
    // expects no refusal with only the launcher file present, would still find the game.
    test::NamedProcess game = test::start_named_process(game_ / "ZARO26.exe");
    const std::string message = "Selected ZARO26 installation is already running (PID " + std::to_string(game.pid()) +
                                "); close the game before continuing";
    EXPECT_THAT(refuse_if_installation_running(game_, fake_.host), FailsWith(message));
    EXPECT_THAT(preflight_native_steam_launch(game_, fake_.host), FailsWith(message));
  }
  // The file alone must not block a launch; only a running process with this image does. That is
  // why the check is made once before the launcher is started and once after.
  test::write_file(game_ / "OlvoAntiCheat.GameServiceLauncher.exe", "MZ");
  EXPECT_TRUE(refuse_if_installation_running(game_, fake_.host));
  test::NamedProcess session = test::start_named_process(game_ / "OlvoAntiCheat.GameServiceLauncher.exe");
  const std::string message =
      "Selected ZARO26 installation has a startup/session launcher running (OlvoAntiCheat.GameServiceLauncher.exe PID " +
      std::to_string(session.pid()) + "); finish or close that session before continuing";
  EXPECT_THAT(refuse_if_installation_running(game_, fake_.host), FailsWith(message));
  EXPECT_THAT(preflight_prepared_steam_launch(game_, fake_.host), FailsWith(message));
}

TEST_F(SteamLaunch, RefusesAConflictingOrForeignLoader) {
  start_steam();
  // On a case-sensitive file system this is another name than CryptBase.dll, and it is a folder,
  // yet it must count as a conflict. The message still uses the usual spelling.
  fs::create_directories(game_ / "CRYPTBASE.DLL");
  const std::string conflict = "A conflicting CryptBase.dll is present in " + game_.string() +
                               ". Native launch does not use this proxy. Back it up outside the game folder before "
                               "retrying; a leftover proxy caused ZARO26 to exit with 0xC0000409 on this installation. "
                               "No game files or Steam settings were changed.";
  EXPECT_THAT(refuse_conflicting_loader(game_), FailsWith(conflict));
  EXPECT_THAT(preflight_native_steam_launch(game_, fake_.host), FailsWith(conflict));
  // The launch itself repeats the check made by the preflight, since the folder can change between
  // the two calls.
  EXPECT_THAT(launch_native_through_steam(game_, 1, fake_.host), FailsWith(conflict));
  fs::remove(game_ / "CRYPTBASE.DLL");

  // For a prepared launch the content decides: a file with this name that is not the expected
  // loader is refused, whereas StartsAPreparedGenerationWithItsDataPath succeeds with the loader's
  // own content under the same name.
  test::write_file(game_ / "CryptBase.dll", "MZ foreign");
  EXPECT_THAT(preflight_prepared_steam_launch(game_, fake_.host),
              FailsWith("Another CryptBase.dll is installed; prepared launch will not replace it"));
  EXPECT_THAT(launch_prepared_through_steam(game_, kGeneration, 1, fake_.host),
              FailsWith("Another CryptBase.dll is installed; prepared launch will not replace it"));
  fs::remove(game_ / "CryptBase.dll");
  EXPECT_TRUE(preflight_prepared_steam_launch(game_, fake_.host));  // the loader may be placed later
  // Preflight tolerates a missing loader but the launch does not, because at this point the game
  // would start without it.
  EXPECT_THAT(launch_prepared_through_steam(game_, kGeneration, 1, fake_.host),
              FailsWith("Prepared mod loader is missing"));
}

TEST_F(SteamLaunch, RefusesASavedDataPath) {
  start_steam();
  // The saved options sit below Software, Valve, Steam and apps, under the game's id. A -dataPath
  // stored there is refused because a prepared launch passes one of its own.
  test::write_localconfig(steam_, "100",
                          "\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"apps\" { \"3104260\" { "
                          "\"LaunchOptions\" \"-dataPath KVNPrepared-x\" } } } } } }");
  auto refused = preflight_prepared_steam_launch(game_, fake_.host);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Steam's saved ZARO26 Launch Options already contain -dataPath.")) << refused.error();
}

TEST_F(SteamLaunch, ChecksTheGenerationNameAndTheObservationTime) {
  // The first four spell the same UUID in other ways and fail as a UUID. The last two fail
  // earlier, as a name, because the prefix or the part after it is not there as required.
  const std::pair<std::string, std::string> names[] = {
      {"KVNPrepared-8D5E2C1A-0B3F-4C6D-9E7A-1F2B3C4D5E6F", "Invalid prepared generation UUID"},
      {"KVNPrepared-8d5e2c1a0b3f4c6d9e7a1f2b3c4d5e6f", "Invalid prepared generation UUID"},
      {"KVNPrepared-{8d5e2c1a-0b3f-4c6d-9e7a-1f2b3c4d5e6f}", "Invalid prepared generation UUID"},
      {"KVNPrepared-urn:uuid:8d5e2c1a-0b3f-4c6d-9e7a-1f2b3c4d5e6f", "Invalid prepared generation UUID"},
      {"KVNPrepared", "Invalid prepared generation name"},
      {"KVNPrepare-8d5e2c1a-0b3f-4c6d-9e7a-1f2b3c4d5e6f", "Invalid prepared generation name"},
  };
  // Steam is not running and no loader is in place, so getting these messages also shows that the
  // name is checked before either of those conditions.
  for (const auto& [name, message] : names)
    EXPECT_THAT(launch_prepared_through_steam(game_, name, 1, fake_.host), FailsWith(message)) << name;
  EXPECT_THAT(launch_prepared_through_steam(game_, "KVNPrepared-x", 1, fake_.host),
              FailsWith(::testing::StartsWith("Invalid UUID \"x\"")));
  // Both arguments are bad: the folder does not exist and 61 is one above the limit. The expected
  // message shows that the time is checked first.
  EXPECT_THAT(launch_native_through_steam(dir_ / "nowhere", 61, fake_.host),
              FailsWith("Game launch observation must be between 0 and 60 seconds"));
}

TEST_F(SteamLaunch, StartsTheGameThroughSteamAndObservesIt) {
  start_steam();
  // The window may last 60 seconds, but the observation ends as soon as one process has been
  // stable for five, so observation_seconds must stay below 60.
  auto seen = launch_native_through_steam(steam_.game, 60, fake_.host);
  ASSERT_TRUE(seen) << seen.error();
  // The log holds one argument per line. It is written by another process, so the test waits for
  // the file instead of reading it at once.
  EXPECT_EQ(test::wait_for_file(steam_.launch_log), "-applaunch\n3104260\n");
  const std::string game_pid = test::wait_for_file(steam_.game_pid);
  ASSERT_FALSE(game_pid.empty());
  EXPECT_EQ(seen->status, LaunchStatus::observed) << launch_observation_to_json(*seen).dump();
  EXPECT_EQ(seen->observed_game_pid, static_cast<std::uint32_t>(std::stoi(game_pid)));
  EXPECT_EQ(seen->last_observed_game_pid, seen->observed_game_pid);
  EXPECT_TRUE(seen->process_seen);
  EXPECT_EQ(seen->stable_process_seconds, 5u);
  EXPECT_GT(seen->storefront_pid, 0u);
  EXPECT_EQ(seen->relative_data, "");
  // A process that stays alive says nothing about whether the game can be played, so even an
  // observed launch leaves this false.
  EXPECT_FALSE(seen->gameplay_verified);
  EXPECT_LT(seen->observation_seconds, 60u);
  // The cap bounds the time between two looks at the process table, and with it how late a start
  // or an exit is noticed.
  for (auto sleep : fake_.clock.sleeps) EXPECT_LE(sleep, 250ms);
}

TEST_F(SteamLaunch, StartsAPreparedGenerationWithItsDataPath) {
  start_steam();
  // Without this file the launch would end with "Prepared mod loader is missing" before Steam is
  // asked for anything.
  test::write_file(game_ / "CryptBase.dll", test::loader_stand_in());
  auto seen = launch_prepared_through_steam(game_, kGeneration, 60, fake_.host);
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(test::wait_for_file(steam_.launch_log), "-applaunch\n3104260\n-dataPath\n" + kGeneration + "\n");
  EXPECT_EQ(seen->status, LaunchStatus::observed);
  EXPECT_EQ(seen->relative_data, kGeneration);
  auto json = launch_observation_to_json(*seen);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // The comparison includes the order, which is not alphabetical, so the JSON object has to keep
  // its insertion order. observationError is missing from the list because this launch had no
  // lookup error.
  EXPECT_EQ(keys, (std::vector<std::string>{"storefront", "storefrontPid", "observedGamePid", "lastObservedGamePid",
                                            "processSeen", "stableProcessSeconds", "status", "relativeData",
                                            "observationSeconds", "gameplayVerified"}));
  EXPECT_EQ(json["status"], "observed");
  EXPECT_EQ(json["storefront"], "steam");
}

TEST_F(SteamLaunch, ReportsASteamThatCannotBeStarted) {
  start_steam();
  // Steam.exe is a Windows program: without a host it is refused, never run.
  test::ProgramHost none(test::ProgramHost::none);
  auto refused = launch_native_through_steam(game_, 1, fake_.host);
  ASSERT_FALSE(refused);
  // The client runs and the folder is valid, so the request gets past the checks and fails only at
  // the start. The error names the resolved Steam.exe and then the host's reason.
  EXPECT_EQ(refused.error(), "Request ZARO26 launch through " + fs::canonical(steam_.steam_exe).string() + ": " +
                                 std::string(platform::kNeedsWindowsMessage));
  EXPECT_FALSE(fs::exists(steam_.launch_log));  // refused before anything started
}

// Processes by virtual time: Steam always runs; once Steam.exe was asked to
// start the game, the game is listed with the given ids over the given
// intervals from that moment.
class TimelineTable final : public ProcessTable {
 public:
  // The interval includes from and excludes to. With 1000–3000 ms for one PID and 3000 ms onwards
  // for the next, a look at exactly 3000 ms lists only the second.
  struct Span {
    std::chrono::milliseconds from, to;
    std::uint32_t pid;
  };
  TimelineTable(const test::FakeClock& clock, fs::path steam, fs::path game)
      : clock_(clock), steam_(std::move(steam)), game_(std::move(game)) {}
  // Const because the starter reaches the table through a pointer to const; start_ is mutable for
  // the same reason.
  void steam_asked() const { start_ = clock_.now(); }
  // Takes the game off the list again. Without it, a second launch in one test would find the game
  // of the first still running and be refused.
  void reset() { start_.reset(); }
  std::expected<std::vector<platform::ProcessEntry>, SnapshotFailure> snapshot() const override {
    std::vector<platform::ProcessEntry> list{{100, {"Steam.exe"}}};
    // Before Steam is asked, only the client is listed, so the launch's own check for a running
    // game passes even when a span begins at 0 ms.
    if (!start_) return list;
    const auto t = clock_.now() - *start_;
    for (const Span& s : spans)
      if (t >= s.from && t < s.to) list.push_back({s.pid, {"ZARO26.exe"}});
    return list;
  }
  platform::ProcessImage image_path(std::uint32_t pid, std::string_view) const override {
    // Steam is answered before the denial is considered, so deny_from affects only the game. Any
    // PID other than 100 is given the game's path.
    if (pid == 100) return test::ScriptedProcessTable::found(steam_);
    if (deny_from && start_ && clock_.now() - *start_ >= *deny_from) {
      platform::ProcessImage denied;
      denied.outcome = platform::ProcessImage::Outcome::open_failed;
      denied.code = 5;
      return denied;
    }
    return test::ScriptedProcessTable::found(game_);
  }
  std::vector<Span> spans;
  std::optional<std::chrono::milliseconds> deny_from;

 private:
  const test::FakeClock& clock_;
  mutable std::optional<std::chrono::steady_clock::time_point> start_;
  fs::path steam_, game_;
};

// Starts no process: it records the call and sets the table's time zero, which makes the spans
// begin. The returned 4321 differs from the listed client's 100, so a test can tell which of the
// two ends up in storefront_pid.
class RecordingStarter final : public ProgramStarter {
 public:
  // Holds a reference to the pointer, not a copy of it: the fixture constructs the starter while
  // the pointer is still null and sets it in SetUp.
  explicit RecordingStarter(const TimelineTable*& table) : table_(table) {}
  Result<std::uint32_t> start(const fs::path& program, const std::vector<std::string>& args,
                              const fs::path& working) const override {
    started.push_back({program, args, working});
    table_->steam_asked();
    return 4321u;
  }
  struct Start {
    fs::path program;
    std::vector<std::string> args;
    fs::path working;
  };
  mutable std::vector<Start> started;

 private:
  const TimelineTable*& table_;
};

class Observation : public SteamLaunch {
 protected:
  void SetUp() override {
    SteamLaunch::SetUp();
    fake_.clock.real_pause = 0ms;
    table_ = std::make_unique<TimelineTable>(fake_.clock, fs::canonical(steam_.steam_exe), game_ / "ZARO26.exe");
    armed_ = table_.get();
    // Copied after the base SetUp has filled fake_, then given the scripted table and starter. The
    // registry and the clock remain those of fake_.
    host_ = fake_.host;
    host_.processes = table_.get();
    host_.starter = &starter_;
  }
  // A failed launch is recorded as a test failure and a default observation is returned, so the
  // caller's checks go on without an exception.
  LaunchObservation launch(std::uint32_t seconds) {
    table_->reset();
    auto seen = launch_native_through_steam(game_, seconds, host_);
    EXPECT_TRUE(seen) << seen.error();
    return seen.value_or(LaunchObservation{});
  }
  std::unique_ptr<TimelineTable> table_;
  // Must be declared before starter_, which binds to this pointer when it is constructed.
  const TimelineTable* armed_ = nullptr;
  RecordingStarter starter_{armed_};
  // Hides the base member of the same name, so in these tests host_ means the SteamHost and not
  // the ProgramHost.
  SteamHost host_;
};

TEST_F(Observation, ConfirmsAProcessStableForFiveSeconds) {
  // First seen at 2 s and stable for 5 s, so the observation ends at 7 s, well inside its window
  // of 60.
  table_->spans = {{2000ms, 600000ms, 500}};
  LaunchObservation seen = launch(60);
  EXPECT_EQ(seen.status, LaunchStatus::observed);
  EXPECT_EQ(seen.observed_game_pid, 500u);
  EXPECT_EQ(seen.stable_process_seconds, 5u);
  EXPECT_EQ(seen.observation_seconds, 7u);
  EXPECT_EQ(seen.storefront_pid, 4321u);
  ASSERT_EQ(starter_.started.size(), 1u);
  EXPECT_EQ(starter_.started[0].program, fs::canonical(steam_.steam_exe));
  EXPECT_EQ(starter_.started[0].working, fs::canonical(steam_.steam));
  EXPECT_EQ(starter_.started[0].args, (std::vector<std::string>{"-applaunch", "3104260"}));
}

TEST_F(Observation, RestartsTheTimingForANewProcess) {
  // PID 500 lasts only from 1 s to 3 s. PID 501 starts again from zero at 3 s and is confirmed at
  // 3 + 5 = 8 s; carrying over the first two seconds would end it at 6 s.
  table_->spans = {{1000ms, 3000ms, 500}, {3000ms, 600000ms, 501}};
  LaunchObservation seen = launch(60);
  EXPECT_EQ(seen.status, LaunchStatus::observed);
  EXPECT_EQ(seen.observed_game_pid, 501u);
  EXPECT_EQ(seen.observation_seconds, 8u);
}

TEST_F(Observation, TellsAGameThatExitedBeforeItWasReady) {
  // The game disappears after about two seconds and nothing replaces it, so the whole window of 10
  // s is used. The current PID is cleared while the last one seen is kept for the report.
  table_->spans = {{1000ms, 3000ms, 500}};
  LaunchObservation seen = launch(10);
  EXPECT_EQ(seen.status, LaunchStatus::exited_before_ready);
  EXPECT_FALSE(seen.observed_game_pid);
  EXPECT_EQ(seen.last_observed_game_pid, 500u);
  EXPECT_FALSE(seen.process_seen);
  EXPECT_EQ(seen.stable_process_seconds, 0u);
  EXPECT_EQ(seen.observation_seconds, 10u);
}

TEST_F(Observation, LeavesAStartThatWasNeverSeenRequested) {
  LaunchObservation never = launch(3);
  EXPECT_EQ(never.status, LaunchStatus::requested);
  EXPECT_FALSE(never.process_seen);
  EXPECT_FALSE(never.last_observed_game_pid);
  EXPECT_EQ(never.observation_seconds, 3u);

  // The second launch in this test relies on launch() resetting the table. The process is there
  // from the start, but 3 s of stability are short of the required 5, so the status remains
  // requested although process_seen is true.
  table_->spans = {{0ms, 600000ms, 500}};
  LaunchObservation young = launch(3);  // found, but not yet five seconds
  EXPECT_EQ(young.status, LaunchStatus::requested);
  EXPECT_TRUE(young.process_seen);
  EXPECT_EQ(young.stable_process_seconds, 3u);
}

TEST_F(Observation, PollsOnceWithAZeroWindow) {
  table_->spans = {{0ms, 600000ms, 500}};
  // Emptied so that the check below covers only this launch: a zero window still gets one look at
  // the processes, with no sleep before or after it.
  fake_.clock.sleeps.clear();
  LaunchObservation seen = launch(0);
  EXPECT_EQ(seen.status, LaunchStatus::requested);
  EXPECT_TRUE(seen.process_seen);
  EXPECT_EQ(seen.last_observed_game_pid, 500u);
  EXPECT_TRUE(fake_.clock.sleeps.empty());
}

TEST_F(Observation, EndsWithTheLookupErrorButStillSucceeds) {
  table_->spans = {{0ms, 600000ms, 500}};
  // The last successful look comes before 2 s, and the time is reported in whole seconds, hence 1.
  // Steam has already been asked to start the game by then, so the error goes into the observation
  // and does not fail the launch.
  table_->deny_from = 2000ms;
  LaunchObservation seen = launch(60);
  EXPECT_EQ(seen.status, LaunchStatus::requested);
  EXPECT_EQ(seen.observation_error, "Cannot verify executable path of ZARO26.exe PID 500 (Windows error 5)");
  EXPECT_TRUE(seen.process_seen);
  EXPECT_EQ(seen.stable_process_seconds, 1u);
  EXPECT_EQ(seen.last_observed_game_pid, 500u);
  EXPECT_EQ(launch_observation_to_json(seen)["observationError"], *seen.observation_error);
}

TEST(StableProcessTracker, TimesOneProcessFromItsFirstSighting) {
  // The function takes the previous state, the elapsed time and the PID found, and returns the
  // next state. PID 7 is first seen at 1 s, so at 4 s it has been stable for 3 s.
  StableProcessTracker t;
  t = track_stable_process(t, 1s, 7u);
  EXPECT_EQ(t.tracked_pid, 7u);
  EXPECT_EQ(t.stable, 0s);
  t = track_stable_process(t, 4s, 7u);
  EXPECT_EQ(t.stable, 3s);
  t = track_stable_process(t, 5s, 8u);
  EXPECT_EQ(t.tracked_pid, 8u);
  EXPECT_EQ(t.stable, 0s);
  // A look that finds nothing ends the tracking but keeps last_seen_pid. When PID 8 returns at 7 s
  // it is timed afresh, not from its earlier sighting at 5 s.
  t = track_stable_process(t, 6s, std::nullopt);
  EXPECT_FALSE(t.tracked_pid);
  EXPECT_EQ(t.last_seen_pid, 8u);
  EXPECT_EQ(t.stable, 0s);
  t = track_stable_process(t, 7s, 8u);
  t = track_stable_process(t, 6s, 8u);  // an earlier time never gives a negative duration
  EXPECT_EQ(t.stable, 0s);
}

}  // namespace
}  // namespace kvn::prepared
