// The ZARO 27 flow in this process over real files: a release package whose
// prepared archives were built against a synthetic ZARO 27 installation, a
// Live Editor folder, the product folder and a status file. Time is a
// virtual clock and the process list a script over it (Live Editor's
// launcher from the moment it is opened, the game when "Run Game" would
// have started it), so a half-hour watch takes no time and no stand-in of
// another test can be mistaken for the game.
#include "runner/zaro27_flow.h"

#include "runner/flow_support.h"

#include <gtest/gtest.h>

#include "fixtures/package_fixtures.h"
#include "prepared/prepared_fixture.h"
#include "runtime/file_primitives.h"
#include "runtime/runtime_seams.h"
#include "runner_fixture.h"
#include "support/result_matchers.h"

namespace kvn::runner {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ScopedEnv;

// The processes of a scenario: the names that run at the clock's time.
class ScriptedProcesses final : public prepared::ProcessTable {
 public:
  // Asked anew at each snapshot, so the answer can follow the virtual clock. A test may replace it
  // outright, as ARunningGameOrLauncherRefusesTheLaunch does with one fixed name.
  std::function<std::vector<std::string>()> running = [] { return std::vector<std::string>{}; };
  // Processes listed with an id of their own (the opened program's).
  std::function<std::vector<platform::ProcessEntry>()> with_ids = [] { return std::vector<platform::ProcessEntry>{}; };
  // Called at the start of snapshot(), before the list is built and also when the listing is about
  // to fail. The fixture uses it to look at files at the moments the flow looks at processes.
  std::function<void()> on_snapshot;
  // Makes later snapshots fail with "listing refused", the text that then turns up at the end of
  // the flow's own error message.
  mutable bool fail_listing = false;

  // Names from running() get ids counted up from 500 in list order, so an id says nothing about
  // identity from one snapshot to the next. Entries from with_ids() keep their own id, which lets
  // the opened process be recognised by kOpenedPid. Both scripts are asked at the same clock time,
  // since nothing here moves the clock.
  std::expected<std::vector<platform::ProcessEntry>, prepared::SnapshotFailure> snapshot() const override {
    if (on_snapshot) on_snapshot();
    if (fail_listing) return std::unexpected(prepared::SnapshotFailure{.text = "listing refused"});
    std::vector<platform::ProcessEntry> entries;
    std::uint32_t id = 500;
    for (const std::string& name : running()) entries.push_back({id++, {name}});
    for (platform::ProcessEntry& entry : with_ids()) entries.push_back(std::move(entry));
    return entries;
  }
  // No image path is given for any id, so the scenarios tell processes apart by name and id alone.
  platform::ProcessImage image_path(std::uint32_t, std::string_view) const override { return {}; }
};

// A desktop that never shows a window, and says whether it was asked.
class EmptyDesktop final : public platform::Desktop {
 public:
  // Counts mark_dpi_aware() and find_window() only. Zero therefore shows that the automatic Run
  // Game neither prepared the desktop nor looked for a window. It is mutable because the
  // interface's methods are const.
  mutable int calls = 0;
  void mark_dpi_aware() const override { ++calls; }
  // The comma operator counts the call first and then yields the empty result.
  std::optional<platform::WindowId> find_window(std::string_view) const override { return ++calls, std::nullopt; }
  bool is_window_visible(platform::WindowId) const override { return false; }
  std::optional<platform::WindowId> bring_to_front(platform::WindowId) const override { return std::nullopt; }
  std::optional<platform::ScreenPoint> client_origin(platform::WindowId) const override { return std::nullopt; }
  std::optional<platform::ClientRect> client_rect(platform::WindowId) const override { return std::nullopt; }
  std::optional<std::vector<std::uint8_t>> capture_screen_area(std::int32_t, std::int32_t, std::int32_t,
                                                               std::int32_t) const override {
    return std::nullopt;
  }
  std::optional<platform::WindowId> window_at(platform::ScreenPoint) const override { return std::nullopt; }
  void click_at(std::int32_t, std::int32_t) const override {}
};

// Answers as an already elevated process with a full token. start_elevated() starts nothing and
// hands back a default result.
class Elevated final : public Elevation {
 public:
  bool process_is_elevated() const override { return true; }
  bool token_is_limited() const override { return false; }
  platform::ElevatedStart start_elevated(const fs::path&, const std::string&, const fs::path&, bool,
                                         bool) const override {
    return {};
  }
};

// SetUp gives the package no build id, so this has to match the one write_runtime_package uses by
// default.
constexpr const char* kBuild = "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283";

// Each test sets the scenario fields, calls run() and then reads the files and the recorded calls.
// The flow does its real file work under `root`, while the clock, the process list, the desktop,
// elevation and the opening of programs are scripted. The scripts close over `this`, so fields
// changed after SetUp still take effect.
class Zaro27Flow : public testing::Test {
 protected:
  void SetUp() override {
    // The installation comes first because the prepared archives are built against its files and
    // direct.json carries the hash of its executable.
    test::write_installation(game, test::GameFolderPlan{.executable = "ZARO27.exe"});
    package = test::write_runtime_package(root / "package", {.game = "ZARO27"});
    // The payload that write_runtime_package put there is dropped, so that only archives built
    // against `game` are left in the folder.
    fs::remove_all(package.folder / "Package/Prepared Files");
    test::ReleaseFixture::v3(package.folder / "Package/Prepared Files", game,
                             {{"Data/Win32/globals.toc", "modded table"}});
    package.put("Package/direct.json", json{{"runtime", "prepared-hoarfell"},
                                            {"payload", "Package/Prepared Files"},
                                            {"gameVersionId", "ZARO27"},
                                            {"gameExeSha256", test::sha256_hex(test::read_file(game_exe))}}
                                           .dump());
    package.write_manifest();
    // "-windowed" marks an editor that has not been configured yet: a run that stops early leaves
    // it, while configuring turns it into an empty string. "theme" is there to show that unrelated
    // members survive.
    test::write_file(live_editor / "le_config.json",
                     json{{"launcher", {{"params", "-windowed"}, {"auto_inject", false}}}, {"theme", "dark"}}.dump());
    // Only the product folder is made here. The session folder that holds the status file is not,
    // so a run that reports its stage has to create it.
    fs::create_directories(product);

    // Both windows include their start and exclude their end, and nothing is listed until the
    // launcher was opened, so the check for running programs before the launch finds none.
    // launcher_life counts from the opening, not from launcher_from: with 5 s and 3600 s the
    // launcher is listed from second 5 up to second 3600, and with launcher_from at 3600 s it is
    // not listed at all.
    processes.running = [this] {
      std::vector<std::string> names;
      const auto now = clock.now() - Clock::time_point{};
      if (opened_at && now >= *opened_at + launcher_from && now < *opened_at + launcher_life)
        names.push_back("Launcher.exe");
      // game_life, unlike launcher_life, counts from the game's own start: game_from 5 s with a
      // life of 31 s lists the game from 5 s until just before 36 s.
      if (opened_at && game_from && now >= *opened_at + *game_from && now < *opened_at + *game_from + game_life)
        names.push_back("ZARO27.exe");
      return names;
    };
    // The program host the open started, before the launcher shows under its own name.
    processes.with_ids = [this] {
      std::vector<platform::ProcessEntry> entries;
      const auto now = clock.now() - Clock::time_point{};
      // With the default launcher_from of 0 s this is false from the start, so the host is not
      // listed and the launcher shows at once. With launcher_from 3600 s and host_life 3 s the
      // smaller value wins and the host is gone after 3 s.
      if (opened_at && now < *opened_at + std::min(launcher_from, host_life))
        entries.push_back({kOpenedPid, {"program-host"}});
      return entries;
    };
    // Samples the status file and the editor's state whenever the flow takes a process list. A
    // status that is written and replaced between two snapshots is not recorded.
    processes.on_snapshot = [this] {
      const std::string status = fs::exists(status_file) ? test::read_file(status_file) : "";
      // Equal neighbours are folded into one entry, so `stages` lists changes rather than
      // snapshots. The whole text is compared, which makes a new message under the same stage an
      // entry of its own.
      if (!status.empty() && (stages.empty() || stages.back() != status)) stages.push_back(status);
      const bool game_runs = opened_at && game_from &&
                             clock.now() - Clock::time_point{} >= *opened_at + *game_from &&
                             clock.now() - Clock::time_point{} < *opened_at + *game_from + game_life;
      // The same window as in processes.running, so a look is recorded for the snapshots in which
      // the game is listed.
      if (game_runs) {
        looks_while_running.push_back({fs::exists(game / "CryptBase.dll"), editor_params()});
      }
    };
    // Starts from the system's runtime host and replaces only the clock and the process list, so
    // the remaining runtime seams are the real ones.
    host.runtime = runtime::system_runtime_host();
    host.runtime.clock = &clock;
    host.runtime.processes = &processes;
    host.autorun = {&desktop, &clock, &elevation};
    // Stands in for starting Live Editor's launcher. The request is noted before the failure
    // check, so `opened` also holds attempts that failed. On failure opened_at stays empty and the
    // scripts go on listing nothing.
    host.open_program = [this](const fs::path& program, std::string_view label) -> Result<std::uint32_t> {
      opened.push_back(runtime::path_text(program) + " | " + std::string(label));
      if (open_fails) return fail("Не удалось открыть ZARO 27 Live Editor: нет файла");
      // Set before after_open runs, so a hook already finds the scenario started. Each later time
      // in the scripts is measured from this moment.
      opened_at = clock.now() - Clock::time_point{};
      if (after_open) after_open();
      return kOpenedPid;
    };
    host.show_message = [this](const std::string& m) { messages.push_back(m); };
    host.show_message_detached = [this](const std::string& m) { detached.push_back(m); };
    host.print = [this](const std::string& line) { printed.push_back(line); };
  }

  // Reads the manifest and the profile from disk at each call, so a test that rewrites the package
  // must do so before calling run() or context(). The extra arguments go behind the regular ones.
  RunnerContext context(std::vector<std::string> extra = {}) {
    RunnerArgs args{"Play.exe", "--play", "--game-exe", game_exe.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunnerContext{.args = args,
                         .exe = package.folder / "Play.exe",
                         .package = package.folder,
                         .product = product,
                         .live_editor = live_editor,
                         .manifest = json::parse(test::read_file(package.folder / "Package/manifest.json")),
                         .profile = json::parse(test::read_file(package.folder / "Package/profile.json"))};
  }
  Status run(std::vector<std::string> extra = {}) { return launch_zaro27_package(context(std::move(extra)), host); }

  // Reads the file anew each time, so it shows what is on disk at that moment, also when it is
  // called from within a snapshot.
  json editor_config() const { return json::parse(test::read_file(live_editor / "le_config.json")); }
  std::string editor_params() const { return editor_config()["launcher"]["params"]; }
  json product_json(const std::string& name) const { return json::parse(test::read_file(product / name)); }
  json status() const { return json::parse(test::read_file(status_file)); }
  // Takes the raw text kept in `stages`, not the file as it is now.
  static json stage(const std::string& text) { return json::parse(text)["stage"]; }

  // Has to stay ahead of the path fields: members are initialised in the order of their
  // declaration, and the paths and environment values below are built from it. It is also
  // destroyed after them.
  test::TempDir root;
  fs::path game = root / "games/OLVO ZARO 27";
  fs::path game_exe = game / "ZARO27.exe";
  fs::path live_editor = root / "sys/ZARO 27 Live Editor";
  fs::path product = root / "local/Vantrel";
  fs::path status_file = root / "session/status.json";
  test::RuntimePackage package;
  // Set for as long as the fixture lives. A test that needs another value puts a ScopedEnv of its
  // own on top, which ends before this one does.
  ScopedEnv status_env{"KVN_LAUNCH_STATUS", status_file.string()};
  ScopedEnv disclaimer_env{"KVN_SHOW_DISCLAIMER", "false"};
  // Points at a folder that is not created, so programs installed on the machine running the tests
  // cannot be found through this variable.
  ScopedEnv programs_env{"ProgramFiles(x86)", (root / "no-programs").string()};

  test::VirtualClock clock;
  ScriptedProcesses processes;
  EmptyDesktop desktop;
  Elevated elevation;
  Zaro27Host host;

  // The scenario, relative to the moment Live Editor's launcher is opened.
  static constexpr std::uint32_t kOpenedPid = 4242;
  // Time since the virtual clock's epoch, empty until an open succeeds. Tests that subtract it
  // from the clock get the time watched since the opening.
  std::optional<Clock::duration> opened_at;
  Clock::duration launcher_from = 0s;  // until then the opened process runs as its host
  Clock::duration host_life = 3600s;   // the host's own end, when it never shows the launcher
  Clock::duration launcher_life = 3600s;
  // Empty means that the game never starts.
  std::optional<Clock::duration> game_from;
  // Longer than the 20 second grace by default, so that there are snapshots with the game running
  // both before and after the parameters are put back.
  Clock::duration game_life = 90s;
  bool open_fails = false;
  std::function<void()> after_open;

  // `messages` and `detached` are kept apart because the flow has two ways of showing text, and
  // the tests check which one was used.
  std::vector<std::string> opened, messages, detached, printed, stages;
  struct Look {
    bool loader;
    std::string params;
  };
  // One entry for each snapshot in which the game was listed. The first shows what the game was
  // started with, the last the state shortly before it ended.
  std::vector<Look> looks_while_running;
};

TEST_F(Zaro27Flow, TheGameStartedFromLiveEditorRunsWithThePreparedArchives) {
  // The game is listed from 5 s to 95 s after the opening: it is seen at about 5 s, its grace ends
  // at about 25 s, and some 70 s of snapshots follow with the parameters already put back.
  game_from = 5s;
  ASSERT_THAT(run(), test::Succeeds());

  EXPECT_EQ(opened, (std::vector<std::string>{runtime::path_text(live_editor / "Launcher.exe") + " | ZARO 27 Live Editor"}));
  std::vector<json> seen;
  for (const std::string& s : stages) seen.push_back(stage(s));
  // Stages before "preparing" were written before any process list was taken.
  EXPECT_EQ(seen, (std::vector<json>{"preparing", "launcher_opened", "running"}));
  // A successful run leaves "running" as its last stage; the flow itself writes no closing stage.
  EXPECT_EQ(status(), (json{{"message", nullptr}, {"stage", "running"}}));

  // The game was given 20 seconds, then the parameters were put back while it
  // still ran; the loader stayed until it had ended.
  ASSERT_FALSE(looks_while_running.empty());
  EXPECT_EQ(looks_while_running.front().params, "-dataPath KVNPrepared");
  EXPECT_TRUE(looks_while_running.front().loader);
  // Empty rather than "-windowed": what is put back is the value the configuration step left, not
  // the one found before the launch.
  EXPECT_EQ(looks_while_running.back().params, "");
  for (const Look& look : looks_while_running) EXPECT_TRUE(look.loader);
  EXPECT_FALSE(fs::exists(game / "CryptBase.dll"));
  // The note about the loader goes together with the loader. It stays only when the loader has to
  // stay too, as when the game's end cannot be established.
  EXPECT_FALSE(fs::exists(product / kLoaderSessionFile));
  EXPECT_EQ(editor_config()["theme"], "dark");

  EXPECT_TRUE(fs::is_directory(game / "KVNPrepared"));
  EXPECT_EQ(product_json("last-direct-launch-zaro27.json"), (json{{"buildId", kBuild},
                                                                 {"gameObserved", true},
                                                                 {"gameplayVerified", false},
                                                                 {"generation", "KVNPrepared"},
                                                                 {"liveEditorParamsRestored", true},
                                                                 {"loaderInstalledForSession", true},
                                                                 {"modContentVerified", false},
                                                                 {"runtime", "prepared-hoarfell"}}));
  // The copy beside the status file.
  EXPECT_EQ(json::parse(test::read_file(status_file.parent_path() / "last-direct-launch-zaro27.json")),
            product_json("last-direct-launch-zaro27.json"));
  const json live = product_json("last-live-editor-zaro27.json");
  EXPECT_EQ(live["generation"], "KVNPrepared");
  EXPECT_EQ(live["gameVersionId"], "ZARO27");
  EXPECT_EQ(live["runtime"], "prepared-hoarfell");
  EXPECT_EQ(live["game"], runtime::path_text(game_exe));
  EXPECT_EQ(live["package"], runtime::path_text(package.folder));
  EXPECT_TRUE(live["editor"].is_object());
  EXPECT_EQ(product_json("last-direct-cache-reset-zaro27.json")["status"], "prepared");
  EXPECT_FALSE(fs::exists(product / "launcher-zaro27.json"));  // only ever read
  EXPECT_TRUE(messages.empty());
}

TEST_F(Zaro27Flow, AGameOverWithinItsGraceIsNotWaitedFor) {
  game_from = 5s;
  game_life = 10s;
  ASSERT_THAT(run(), test::Succeeds());
  ASSERT_FALSE(clock.pauses().empty());
  // The game lasts from 5 s to 15 s. It is seen at 5 s, the 20 s pause leads to 25 s, and the
  // first look then already finds it gone, so no 2 s pause follows.
  EXPECT_EQ(clock.pauses().back(), 20s);  // the end is looked for before any pause
}

TEST_F(Zaro27Flow, TheGameEndIsLookedForEveryTwoSeconds) {
  game_from = 5s;
  game_life = 31s;  // seen at 5 s, graced until 25 s, gone at 36 s: looks at 25, 27, ... 37
  ASSERT_THAT(run(), test::Succeeds());
  const auto& pauses = clock.pauses();
  auto grace = std::find(pauses.begin(), pauses.end(), Clock::duration(20s));
  ASSERT_NE(grace, pauses.end());
  // Six pauses lead from 25 s to 37 s. The look at 35 s still finds the game, which ends at 36 s,
  // and the one at 37 s does not.
  EXPECT_EQ(std::vector<Clock::duration>(grace + 1, pauses.end()), std::vector<Clock::duration>(6, 2s));
}

TEST_F(Zaro27Flow, ClosingLiveEditorBeforeTheGameEndsTheWatchAndCleansUp) {
  // game_from stays empty, so the launcher's disappearance at 10 s is the only event after the
  // opening.
  launcher_life = 10s;
  EXPECT_THAT(run(), test::FailsWith(std::string(kGameNotSeenMessage)));
  EXPECT_EQ(editor_params(), "");
  EXPECT_FALSE(fs::exists(game / "CryptBase.dll"));
  // The launch report is written for a watch that saw no game as well, although the run itself
  // fails.
  EXPECT_EQ(product_json("last-direct-launch-zaro27.json")["gameObserved"], false);
  EXPECT_EQ(product_json("last-direct-launch-zaro27.json")["liveEditorParamsRestored"], true);
  // Within about a second of the launcher's end.
  EXPECT_LE(clock.now() - Clock::time_point{}, *opened_at + 12s);
  EXPECT_EQ(stage(stages.back()), "launcher_opened");
}

// A program host may run for a while under names of its own before Live
// Editor's launcher shows under its name. Until the opened process has ended,
// or the launcher's start has had 30 seconds, its absence is no end.
struct SlowLauncherCase {
  // Serves as the test's name suffix too, so it may hold only letters and digits.
  const char* what;
  Clock::duration launcher_from, host_life;
  std::optional<Clock::duration> game_from;
  bool launches;
  // Limits on the virtual time between the opening and the end of the run, the lower one included
  // and the upper one excluded.
  Clock::duration watched_at_least, watched_below;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const SlowLauncherCase& c, std::ostream* os) { *os << c.what; }

class Zaro27FlowSlowLauncher : public Zaro27Flow, public testing::WithParamInterface<SlowLauncherCase> {};

TEST_P(Zaro27FlowSlowLauncher, IsWaitedForBoundedly) {
  const SlowLauncherCase& c = GetParam();
  // The fixture's scripts read these fields at each snapshot, so they must be set before run().
  launcher_from = c.launcher_from;
  host_life = c.host_life;
  game_from = c.game_from;
  const Status result = run();
  if (c.launches) {
    EXPECT_TRUE(result) << result.error();
  } else {
    EXPECT_THAT(result, test::FailsWith(std::string(kGameNotSeenMessage)));
  }
  EXPECT_EQ(product_json("last-direct-launch-zaro27.json")["gameObserved"], c.launches);
  // The clean-up is the same for both outcomes, so it is checked outside the branches.
  EXPECT_EQ(editor_params(), "");
  EXPECT_FALSE(fs::exists(game / "CryptBase.dll"));
  ASSERT_TRUE(opened_at);
  // Covers the whole run after the opening, including the grace and the wait for the game's end. A
  // launched game therefore only gets a loose upper limit, while the failing cases are held to
  // within two seconds.
  const auto watched = clock.now() - Clock::time_point{} - *opened_at;
  EXPECT_GE(watched, c.watched_at_least);
  EXPECT_LT(watched, c.watched_below);
}

// The second case shows the launcher one second before its 30 seconds are up and must still
// launch. In the third the host lives on, so only the 30 second limit can end the watch. In the
// fourth the host's own end does so at 3 s, well before that limit. A launcher_from of 3600 s
// equals launcher_life, so the launcher is not listed in either of the last two.
const SlowLauncherCase kSlowLauncherCases[] = {
    {"ShowsAfterFiveSeconds", 5s, 3600s, 8s, true, 8s, 3600s},
    {"ShowsAfterTwentyNineSeconds", 29s, 3600s, 31s, true, 31s, 3600s},
    {"HostNeverShowsIt", 3600s, 3600s, std::nullopt, false, 30s, 32s},
    {"HostEndsAfterThreeSecondsWithoutIt", 3600s, 3s, std::nullopt, false, 3s, 5s},
};

std::string slow_launcher_case_name(const testing::TestParamInfo<SlowLauncherCase>& info) { return info.param.what; }

INSTANTIATE_TEST_SUITE_P(Hosts, Zaro27FlowSlowLauncher, testing::ValuesIn(kSlowLauncherCases), slow_launcher_case_name);

TEST_F(Zaro27Flow, TheWatchEndsAfterHalfAnHour) {
  // The launcher stays listed for 3600 s and the game does not come, so neither ends the watch
  // before its own limit of 1800 s.
  EXPECT_THAT(run(), test::FailsWith(std::string(kGameNotSeenMessage)));
  const auto watched = clock.now() - Clock::time_point{} - *opened_at;
  EXPECT_GE(watched, 1800s);
  EXPECT_LT(watched, 1802s);
}

TEST_F(Zaro27Flow, ParametersChangedByAnotherProgramAreLeftAsFound) {
  game_from = 2s;
  // The capture copies the fixture's hook before the assignment replaces it, so base() still
  // records stages and looks and does not call this lambda again.
  processes.on_snapshot = [this, base = processes.on_snapshot] {
    base();
    // The other program's write happens at the first snapshot taken 3 s or more after the opening,
    // when the flow has already pointed the editor at its generation.
    if (opened_at && clock.now() - Clock::time_point{} >= *opened_at + 3s) {
      json config = editor_config();
      if (config["launcher"]["params"] != "-windowed -dataPath Other") {
        config["launcher"]["params"] = "-windowed -dataPath Other";
        test::write_file(live_editor / "le_config.json", config.dump());
      }
    }
  };
  ASSERT_THAT(run(), test::Succeeds());
  EXPECT_EQ(editor_params(), "-windowed -dataPath Other");
  // Leaving a foreign value in place counts as a completed restore, just as
  // restore_editor_launch_params succeeds when it finds one.
  EXPECT_EQ(product_json("last-direct-launch-zaro27.json")["liveEditorParamsRestored"], true);
}

TEST_F(Zaro27Flow, AProcessListThatCannotBeTakenCountsAsTheGameSeen) {
  // The listing may fail only once the launcher is open, because the check for running programs at
  // the start of the launch takes a process list as well.
  after_open = [this] { processes.fail_listing = true; };
  // The game-end wait gives up after its listing failures instead of waiting for ever.
  auto ran = run();
  ASSERT_FALSE(ran);
  // The wait's own message followed by the text of the SnapshotFailure.
  EXPECT_EQ(ran.error(), "Не удалось получить список процессов: listing refused");
  EXPECT_EQ(status()["stage"], "running");
  EXPECT_EQ(editor_params(), "");
  // The loader stays where it is while the game may still run, and the
  // note tells the next launch to remove it.
  EXPECT_TRUE(fs::exists(game / "CryptBase.dll"));
  EXPECT_TRUE(fs::exists(product / kLoaderSessionFile));
}

TEST_F(Zaro27Flow, AFailedLauncherOpenPutsTheParametersBackAndRemovesTheLoader) {
  // opened_at stays empty, so no launcher or game is ever listed. The parameters and the loader
  // were already in place when the open was tried, which is why both have to be undone.
  open_fails = true;
  EXPECT_THAT(run(), test::FailsWith("Не удалось открыть ZARO 27 Live Editor: нет файла"));
  EXPECT_EQ(editor_params(), "");
  EXPECT_FALSE(fs::exists(game / "CryptBase.dll"));
  // There was no session to report on, in contrast to a watch that merely saw no game.
  EXPECT_FALSE(fs::exists(product / "last-direct-launch-zaro27.json"));
}

TEST_F(Zaro27Flow, AStatusWriteFailingAfterTheLoaderStillHandsEverythingBack) {
  // The session's status file can no longer be replaced once the launcher is open.
  after_open = [this] {
    // A directory with something in it takes the file's place, so the status can be neither
    // written nor renamed over it. The hook runs inside open_program, so the next status write is
    // the first to meet it.
    fs::remove(status_file);
    fs::create_directories(status_file / "blocked");
  };
  auto ran = run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(editor_params(), "");
  EXPECT_FALSE(fs::exists(game / "CryptBase.dll"));
  EXPECT_FALSE(fs::exists(product / "last-direct-launch-zaro27.json"));
}

TEST_F(Zaro27Flow, AutomaticRunGameIsSkippedWhileTheGameAlreadyRuns) {
  // The game is listed from the very moment the launcher opens, so the automation has nothing to
  // press.
  game_from = 0s;
  ASSERT_THAT(run({"--auto-run-game"}), test::Succeeds());
  EXPECT_EQ(desktop.calls, 0);
}

TEST_F(Zaro27Flow, AFailedAutomaticRunGameBecomesANoticeAndTheWatchGoesOn) {
  // Late enough that the automation has run out of time looking for a window that EmptyDesktop
  // does not have, and still far inside the half-hour watch.
  game_from = 130s;  // the player presses Run Game after the automation gave up
  ASSERT_THAT(run({"--auto-run-game"}), test::Succeeds());
  EXPECT_GT(desktop.calls, 0);
  const std::string notice = std::string(kRunGameFailedPrefix) + "окно Live Editor не появилось." +
                             std::string(kPressRunGameHint);
  std::vector<json> seen;
  for (const std::string& s : stages) seen.push_back(json::parse(s));
  // Keeps the index below in range when fewer statuses were seen.
  ASSERT_GE(seen.size(), 3u);
  // The notice arrives as a second "launcher_opened" status that differs from the first in its
  // message only. `stages` keeps both because it compares whole texts.
  EXPECT_EQ(seen[seen.size() - 2], (json{{"message", notice}, {"stage", "launcher_opened"}}));
  EXPECT_EQ(seen.back()["stage"], "running");
  EXPECT_TRUE(detached.empty());  // the status file carries it
}

TEST_F(Zaro27Flow, WithoutAStatusFileTheAutomaticRunGameNoticeIsAMessageBox) {
  // Takes the variable away for this test only; the fixture's value is back when the scope ends.
  ScopedEnv no_status("KVN_LAUNCH_STATUS", std::nullopt);
  game_from = 130s;
  ASSERT_THAT(run({"--auto-run-game"}), test::Succeeds());
  // The notice goes out through show_message_detached, not show_message, and the run still
  // succeeds with the game started at 130 s.
  EXPECT_EQ(detached, (std::vector<std::string>{std::string(kRunGameFailedPrefix) + "окно Live Editor не появилось." +
                                                std::string(kPressRunGameHint)}));
  EXPECT_FALSE(fs::exists(status_file));
}

TEST_F(Zaro27Flow, PrepareOnlyPrintsOneLineAndChangesNothing) {
  ASSERT_THAT(run({"--prepare-only"}), test::Succeeds());
  ASSERT_EQ(printed.size(), 1u);
  const json expected{{"buildId", kBuild},
                      {"game", runtime::path_text(game_exe)},
                      {"gameplayVerified", false},
                      {"launchMode", "live-editor-run-game"},
                      {"ok", true},
                      {"runtime", "prepared-hoarfell"},
                      {"wouldInstallTo", runtime::path_text(live_editor)}};
  // An exact text comparison works because nlohmann::json keeps object members sorted by key, so
  // equal objects dump to equal strings.
  EXPECT_EQ(printed[0], expected.dump() + "\n");
  EXPECT_FALSE(fs::exists(status_file));
  // Still the value from SetUp. Had the editor been configured, it would be empty.
  EXPECT_EQ(editor_params(), "-windowed");
  EXPECT_FALSE(fs::exists(live_editor / "Launcher.exe"));
  EXPECT_FALSE(fs::exists(game / "KVNPrepared"));
  EXPECT_TRUE(opened.empty());
}

TEST_F(Zaro27Flow, PrepareOnlyWithoutAGameAsksNoDialog) {
  RunnerContext c = context({"--prepare-only"});
  // context() puts --game-exe in by itself, so the whole argument list is replaced to leave it
  // out.
  c.args = {"Play.exe", "--play", "--prepare-only"};
  EXPECT_THAT(launch_zaro27_package(c, host), test::FailsWith("Укажите --game-exe с путём к ZARO27.exe."));
  EXPECT_TRUE(printed.empty());
}

TEST_F(Zaro27Flow, AnUnknownRuntimeFailsBeforeAnythingIsTouched) {
  // A string that names no known runtime, a null and a value of the wrong type must all end in the
  // same message.
  for (const json& runtime_value : {json("prepared"), json(nullptr), json(2)}) {
    RunnerContext c = context();
    c.args = {"Play.exe", "--game-exe"};  // would fail if it were read
    c.profile["directLaunch"]["runtime"] = runtime_value;
    EXPECT_THAT(launch_zaro27_package(c, host), test::FailsWith(std::string(kZaro27RuntimeMessage)));
  }
  RunnerContext c = context();
  // Without the directLaunch object there is no runtime to read at all, and the answer is the
  // same.
  c.profile.erase("directLaunch");
  EXPECT_THAT(launch_zaro27_package(c, host), test::FailsWith(std::string(kZaro27RuntimeMessage)));
  EXPECT_FALSE(fs::exists(status_file));
}

TEST_F(Zaro27Flow, TheLegacyRuntimeOnlyInstallsConfiguresAndOpensLiveEditor) {
  test::make_legacy_direct_package(package);
  json direct = json::parse(test::read_file(package.folder / "Package/direct.json"));
  // The hash has to be that of the synthetic executable, and the manifest is written again after
  // direct.json has changed.
  direct["gameExeSha256"] = test::sha256_hex(test::read_file(game_exe));
  package.put("Package/direct.json", direct.dump(2));
  package.write_manifest();
  ScopedEnv no_status("KVN_LAUNCH_STATUS", std::nullopt);

  ASSERT_THAT(run(), test::Succeeds());
  EXPECT_EQ(opened.size(), 1u);
  // Without a status file the closing text is shown through show_message. The next test finds the
  // same text in the status file instead.
  EXPECT_EQ(messages, (std::vector<std::string>{std::string(kLegacyLauncherOpenedMessage)}));
  EXPECT_EQ(editor_params(), "");  // configured, never pointed at a generation
  EXPECT_FALSE(fs::exists(game / "CryptBase.dll"));
  EXPECT_FALSE(fs::exists(game / "KVNPrepared"));
  EXPECT_FALSE(fs::exists(product / "last-direct-launch-zaro27.json"));
  EXPECT_FALSE(fs::exists(product / "last-direct-cache-reset-zaro27.json"));
  EXPECT_EQ(product_json("last-live-editor-zaro27.json")["generation"], nullptr);
  EXPECT_EQ(product_json("last-live-editor-zaro27.json")["runtime"], "live-editor-legacy");
}

TEST_F(Zaro27Flow, TheLegacyRuntimeReportsTheOpenedLauncherInItsStatus) {
  test::make_legacy_direct_package(package);
  json direct = json::parse(test::read_file(package.folder / "Package/direct.json"));
  direct["gameExeSha256"] = test::sha256_hex(test::read_file(game_exe));
  package.put("Package/direct.json", direct.dump(2));
  package.write_manifest();
  ASSERT_THAT(run(), test::Succeeds());
  // For this runtime "launcher_opened" is the last stage: the run ends there and does not watch
  // for the game.
  EXPECT_EQ(status(), (json{{"message", std::string(kLegacyLauncherOpenedMessage)}, {"stage", "launcher_opened"}}));
  EXPECT_TRUE(messages.empty());
}

TEST_F(Zaro27Flow, AForeignLoaderBesideTheGameRefusesTheLaunch) {
  test::write_file(game / "CryptBase.dll", "MZ somebody else's");
  EXPECT_THAT(run(), test::FailsWith("Another CryptBase.dll is installed; prepared launch will not replace it"));
  // The refusal comes before the first status is written, so no session looks as if it had begun.
  EXPECT_FALSE(fs::exists(status_file));
  EXPECT_EQ(test::read_file(game / "CryptBase.dll"), "MZ somebody else's");
}

TEST_F(Zaro27Flow, ARunningGameOrLauncherRefusesTheLaunch) {
  for (const char* name : {"ZARO27.exe", "Launcher.exe", "Tarsa Mod Manager.exe"}) {
    // Replaces the fixture's script, so the program is already listed before anything is opened.
    // Each of the runs is refused, which is why one fixture can serve all the names.
    processes.running = [name] { return std::vector<std::string>{name}; };
    EXPECT_THAT(run(), test::FailsWith("Сначала закройте " + std::string(name) + ", затем повторите действие."));
  }
}

TEST_F(Zaro27Flow, TheRunnersEntryHandsInItsProcessList) {
  processes.running = [] { return std::vector<std::string>{"ZARO27.exe"}; };
  RunnerContext c = context();
  // The call below passes no Zaro27Host, so the process list and the clock have to reach the flow
  // through the context. Finding the scripted ZARO27.exe proves that they did.
  c.steam.processes = &processes;
  c.steam.clock = &clock;
  EXPECT_THAT(launch_zaro27_package(c), test::FailsWith("Сначала закройте ZARO27.exe, затем повторите действие."));
}

TEST_F(Zaro27Flow, TheDisclaimerPreferenceMustBeTrueOrFalse) {
  // Neither "true" nor "false", so it is refused rather than taken for one of them.
  ScopedEnv odd("KVN_SHOW_DISCLAIMER", "yes");
  EXPECT_THAT(run(), test::FailsWith(std::string(kInvalidDisclaimerMessage)));
  EXPECT_FALSE(fs::exists(status_file));
}

// ---- the start parameters ----

TEST(EditorLaunchParams, DropEveryDataPathPairAndAppendTheGeneration) {
  struct Case {
    std::string previous, written;
  };
  // The text is split at white space, each -dataPath is dropped together with the token after it
  // whatever its case, and the rest is joined with single spaces before the new pair is appended.
  // The first case leaves "-windowed" and "-x" once "-DATAPATH" and "OldFolder" are gone. A
  // -dataPath at the very end has no value and is dropped alone. Whole tokens are compared, so
  // "-dataPathX" and its neighbour stay.
  const Case cases[] = {
      {"  -windowed   -DATAPATH  OldFolder -x  ", "-windowed -x -dataPath KVNPrepared"},
      {"", "-dataPath KVNPrepared"},
      {"   ", "-dataPath KVNPrepared"},
      {"-windowed -dataPath", "-windowed -dataPath KVNPrepared"},
      {"-dataPath A -DataPath B -z", "-z -dataPath KVNPrepared"},
      {"-windowed\t-x\n-y", "-windowed -x -y -dataPath KVNPrepared"},
      // No-break space and ideographic space are white space; a zero-width space is not.
      {"-a\u00A0-b\u3000-c", "-a -b -c -dataPath KVNPrepared"},
      {"-a\u200B-b", "-a\u200B-b -dataPath KVNPrepared"},
      {"-dataPathX keep", "-dataPathX keep -dataPath KVNPrepared"},
  };
  for (const Case& c : cases) EXPECT_EQ(params_with_data_path(c.previous, "KVNPrepared"), c.written) << c.previous;
}

// Tests the two functions that change and restore the parameters directly on a configuration file,
// without a launch around them.
class EditorParamsFile : public testing::Test {
 protected:
  void write(const json& config) { test::write_file(folder / "le_config.json", config.dump()); }
  json read() const { return json::parse(test::read_file(folder / "le_config.json")); }
  test::TempDir root;
  fs::path folder = root / "Live Editor";
};

TEST_F(EditorParamsFile, SetAndRestoreKeepEveryOtherMember) {
  write({{"launcher", {{"params", "-windowed -dataPath Old"}, {"auto_inject", true}}}, {"ui", {{"scale", 1.5}}}});
  auto backup = set_editor_launch_params(folder, "KVNPrepared");
  ASSERT_THAT(backup, test::Succeeds());
  // The backup holds the value found and the value written. The second one lets the restore tell
  // whether the file still holds what was set.
  EXPECT_EQ(*backup, (EditorParamsBackup{"-windowed -dataPath Old", "-windowed -dataPath KVNPrepared"}));
  EXPECT_EQ(read(), (json{{"launcher", {{"params", "-windowed -dataPath KVNPrepared"}, {"auto_inject", true}}},
                          {"ui", {{"scale", 1.5}}}}));
  ASSERT_THAT(restore_editor_launch_params(folder, *backup), test::Succeeds());
  EXPECT_EQ(read(), (json{{"launcher", {{"params", "-windowed -dataPath Old"}, {"auto_inject", true}}},
                          {"ui", {{"scale", 1.5}}}}));
}

TEST_F(EditorParamsFile, RestoreLeavesAnotherProgramsValueAlone) {
  // The restore may act only on "-dataPath KVNPrepared". The loop offers another string, no params
  // member and a number, and in each case the call succeeds and changes nothing.
  const EditorParamsBackup backup{"", "-dataPath KVNPrepared"};
  for (const json& launcher : {json{{"params", "-mine"}}, json::object(), json{{"params", 3}}}) {
    write({{"launcher", launcher}});
    ASSERT_THAT(restore_editor_launch_params(folder, backup), test::Succeeds());
    EXPECT_EQ(read(), (json{{"launcher", launcher}}));
  }
}

TEST_F(EditorParamsFile, RefusesWhatItCannotUse) {
  write({{"launcher", {{"params", ""}}}});
  // One name for each way to miss the pattern: cut short, a dash and digit behind it, a different
  // case, a digit behind it, and a letter in front. A single capital letter behind it is accepted,
  // as the next check shows.
  for (const char* name : {"KVNPrepare", "KVNPrepared-1", "kvnPrepared", "KVNPrepared1", "XKVNPrepared"})
    EXPECT_THAT(set_editor_launch_params(folder, name), test::FailsWith(std::string(kBadGenerationMessage))) << name;
  EXPECT_THAT(set_editor_launch_params(folder, "KVNPreparedZ"), test::Succeeds());

  // No params member, no launcher object, a params value that is not a string, and a launcher that
  // is not an object. The file must come out of each refusal unchanged.
  for (const json& config : {json{{"launcher", {{"other", 1}}}}, json{{"other", 1}}, json{{"launcher", {{"params", false}}}},
                             json{{"launcher", "text"}}}) {
    write(config);
    EXPECT_THAT(set_editor_launch_params(folder, "KVNPrepared"), test::FailsWith(std::string(kNoEditorParamsMessage)))
        << config.dump();
    EXPECT_EQ(read(), config);
  }

  // The file behind the link would be usable by itself, so only the link can be the reason for the
  // refusal.
  fs::create_directories(root / "elsewhere");
  test::write_file(root / "elsewhere/le_config.json", R"({"launcher": {"params": ""}})");
  // The regular file has to go first, because a symlink cannot be created over an existing name.
  fs::remove(folder / "le_config.json");
  fs::create_symlink(root / "elsewhere/le_config.json", folder / "le_config.json");
  auto linked = set_editor_launch_params(folder, "KVNPrepared");
  // Stops here if the call succeeded, since error() may only be read from a result that holds one.
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().starts_with(std::string(runtime::kLinkedPathPrefix))) << linked.error();
  // Compares the raw text, so even a rewrite with equal content but other spacing would show.
  EXPECT_EQ(test::read_file(root / "elsewhere/le_config.json"), R"({"launcher": {"params": ""}})");
}

}  // namespace
}  // namespace kvn::runner
