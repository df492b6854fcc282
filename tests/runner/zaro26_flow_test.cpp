// The ZARO 26 launch flow run in this process over real files and real
// processes: a registered Steam folder whose Steam.exe stand-in starts a
// named ZARO26.exe, with the client running and the overlay off; a
// prepared release built against that installation; Live Editor's
// Launcher.exe stand-in playing a scenario in step with the runner's
// virtual clock (runner/zaro26_fixture.h). Only the registry and time are
// stand-ins; the process table is the machine's, seen through the test's folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// The prepared release fixture's helpers first: the runner fixture brings a second sha256_hex.
#include "runner/zaro26_fixture.h"
#include "runner/flow_support.h"
#include "runner/journals.h"
#include "runner/live_editor_logs.h"
#include "runner/runner_fixture.h"
#include "runner/runner_modes.h"
#include "runtime/file_primitives.h"
#include "support/process_table_lock.h"
#include "support/result_matchers.h"

namespace kvn::runner {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ScopedEnv = test::EnvVar;
using test::StandInPowerShell;

// Written out in full because the same text must reach two places: the stage file when there is a
// launch session, and a message box when there is none.
constexpr std::string_view kUnconfirmed =
    "Команда запуска отправлена. Windows не дала подтвердить игру или подключение Live Editor. Проверьте окно "
    "игры; журнал: last-direct-launch.json.";

// Members are built from top to bottom before SetUp runs, so the environment variables are already
// set when it starts processes. The folder comes before every path derived from it, and the
// scenario before the clock that plays it.
class Zaro26Flow : public ::testing::Test {
  // Held first and released last: this fixture's processes are the only named ones.
  test::ProcessTableLock process_lock_;

 protected:
  void SetUp() override {
    // 600 seconds is far more than a test takes, so the game ends when its scenario kills it and
    // not by itself.
    steam = test::write_steam_folder(dir / "Steam", test::SteamFolderPlan{.game_seconds = 600});
    test::write_installation(steam.game);
    // canonical needs an existing path, so the folder is written first. The resolved form is then
    // used for the arguments, the log lines and the expected values alike.
    game = fs::canonical(steam.game);
    test::write_localconfig(steam, "12345", test::localconfig_vdf({{"OverlayAppEnable", "0"}}));
    fake.registry.register_steam(steam.steam.string());
    client = test::start_named_process(steam.steam_exe, 600);

    package = test::write_runtime_package(dir / "pkg");
    // The package is matched to the files of the installation, so those must be complete by now; a
    // later change to them would need the package fitted again.
    test::fit_package_to_installation(package, game);
    fs::create_directories(product);
    fs::create_directories(live_editor);
    fs::create_directories(scenario.folder);
    fake.host.clock = &clock;
    fake.host.processes = &processes;
  }
  // Live Editor's side is ended first, then the game. The pid file reads as empty when a test
  // never started the game, and std::stoi would throw on an empty string.
  void TearDown() override {
    scenario.end();
    const std::string pid = test::read_file(steam.game_pid);
    if (!pid.empty()) test::kill_process(std::stoi(pid));
  }

  // The manifest and profile are read from disk on each call, so a test that rewrites the package
  // must do so before asking for a context. Extra arguments go after the game path.
  RunnerContext context(std::vector<std::string> extra = {}) const {
    RunnerArgs args{(package.folder / "Play.exe").string(), "--game-exe", (game / "ZARO26.exe").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunnerContext{.args = args,
                         .exe = package.folder / "Play.exe",
                         .package = package.folder,
                         .product = product,
                         .live_editor = live_editor,
                         .manifest = runtime::read_json_file(package.folder / "Package/manifest.json").value(),
                         .profile = runtime::read_json_file(package.folder / "Package/profile.json").value(),
                         .steam = fake.host};
  }
  // A scenario step, not a bare log line: the word launcher sends the rest to the launcher log.
  // The slash at the end makes the flow compare the folder in its normal form, not as raw text.
  std::string ready_for(const fs::path& folder) const { return "launcher Game Install Dir: " + folder.string() + "/"; }
  json stage() const { return json::parse(test::read_file(status)); }
  // A journal that was not written fails the test here, because parsing empty text throws.
  json journal() const { return json::parse(test::read_file(product / "last-direct-launch.json")); }

  test::TempDir dir;
  fs::path product = dir / "local" / "Vantrel";
  fs::path live_editor = dir / "Live Editor";
  fs::path status = dir / "session" / "status.json";
  test::EditorScenario scenario{dir / "scenario"};
  test::ScenarioClock clock{scenario, status, live_editor};
  test::SteamFolder steam;
  fs::path game;
  test::RuntimePackage package;
  test::FakeSteamHost fake;
  // Limits the view to processes started from the test's own folder, so a game or client running
  // elsewhere on the machine cannot change a result.
  test::ProcessesBelow processes{dir.path()};
  test::NamedProcess client;
  ScopedEnv host_env{"KVN_WINDOWS_PROGRAM_HOST", KVN_TEST_EDITOR_HOST};
  ScopedEnv scenario_env{test::kEditorScenarioVariable, (dir / "scenario").string()};
  ScopedEnv status_env{"KVN_LAUNCH_STATUS", status.string()};
  // Unset on purpose: a value inherited from the environment the tests run in would otherwise
  // reach the flow.
  ScopedEnv disclaimer_env{"KVN_SHOW_DISCLAIMER", std::nullopt};
};

// One row of the table: what Live Editor and the game do, and what the flow must return and write.
// The defaults of the last two fields fit the rows without a lost device or a failed removal.
struct Scenario {
  std::string name;
  std::vector<std::string> steps;  // after the pid file line; "READY" stands for the two ready lines
  // An error ending in a colon and a space is compared as a prefix, for messages whose tail
  // varies; other errors must match in full.
  std::optional<std::string> error;  // the flow's failure, or success
  std::string last_stage;
  // No value stands for a JSON null in the stage file, which is not the same as an absent key.
  std::optional<std::string> stage_message;
  bool window_seen;
  std::string launch_status;
  std::string outcome;
  bool device_removed = false;
  // Covers four expectations at once: the journal has cleanupError, its failure stays null, and
  // both the file in the loader's place and the session note are still there afterwards.
  bool cleanup_error = false;
};

TEST_F(Zaro26Flow, ScenarioTable) {
  const std::string graphics_prefix = "KVN_RUNTIME_GRAPHICS: ";
  // The tab separates the path from the text to be written. This step comes just before kill-game,
  // so the loader has been replaced by the time the flow tries to remove it.
  const std::string foreign_loader = "write " + (game / "CryptBase.dll").string() + "\tMZ somebody else's library";
  // The first two rows differ mainly in the Game Window Found line. Without it a game that runs
  // for 60 seconds outlasts the 35 second window watch, so the stage becomes unconfirmed although
  // the launch itself counts as observed. With game-for 2 the game is gone before it is confirmed,
  // and the launch fails.
  const Scenario scenarios[] = {
      {"happy path: running, then the game ends",
       {"READY", "game", "launcher Game Window Found", "game-for 40", "kill-game"},
       std::nullopt, "running", std::nullopt, true, "observed", "exited"},
      {"the editor never sees the game window: unconfirmed",
       {"READY", "game", "game-for 60", "kill-game"},
       std::nullopt, "unconfirmed", std::string(kUnconfirmed), false, "observed", "exited"},
      {"the game exits before it is confirmed",
       {"READY", "game", "game-for 2", "kill-game"},
       std::string(kExitedBeforeReadyMessage), "unconfirmed", std::string(kUnconfirmed), false, "exitedBeforeReady",
       "failed"},
      {"a lost D3D12 device wins over the early exit",
       {"READY", "game", "session [Render] DX12 Error: device removed 0x887a0005", "game-for 2", "kill-game"},
       graphics_prefix, "unconfirmed", std::string(kUnconfirmed), false, "exitedBeforeReady", "failed", true},
      {"the loader cannot be removed after a clean run",
       {"READY", "game", "launcher Game Window Found", "game-for 30", foreign_loader, "kill-game"},
       "Another CryptBase.dll is installed; prepared launch will not replace it", "running", std::nullopt, true,
       "observed", "exited", false, true},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    std::vector<std::string> steps;
    for (const std::string& step : s.steps) {
      if (step != "READY") {
        steps.push_back(step);
        continue;
      }
      // READY is expanded here because the second line needs the game folder, which is known only
      // after SetUp.
      steps.push_back("launcher [LE::Launcher] STATUS_WAITING_FOR_GAME");
      steps.push_back(ready_for(game));
    }
    scenario.write(steam.game_pid, steps);
    // All rows share one folder. The pid, acknowledgement and journal files of the previous row
    // must go, or this row could take old progress for its own and pass on an old journal.
    fs::remove(scenario.pid());
    fs::remove(scenario.ack());
    fs::remove(steam.game_pid);
    fs::remove(product / "last-direct-launch.json");

    Status result = launch_zaro26_package(context());
    // The prefix case has to be tested first: an error ending in a colon and a space would also
    // enter the exact branch and fail there.
    if (s.error && s.error->ends_with(": ")) EXPECT_THAT(result, FailsWith(::testing::StartsWith(*s.error)));
    else if (s.error) EXPECT_THAT(result, FailsWith(*s.error));
    else EXPECT_THAT(result, Succeeds());

    // The whole object is compared, so an extra key in the stage file fails the row as well.
    json expected_stage = {{"stage", s.last_stage}, {"message", s.stage_message ? json(*s.stage_message) : json()}};
    EXPECT_EQ(stage(), expected_stage);
    const json written = journal();
    EXPECT_EQ(written["launch"]["status"], s.launch_status);
    EXPECT_EQ(written["liveEditorObserved"], s.window_seen);
    // True in every row, the early exits included: the loader is placed before the outcome of the
    // game is known.
    EXPECT_EQ(written["loaderInstalledForSession"], true);
    EXPECT_EQ(written["runtime"], "prepared-hoarfell");
    EXPECT_EQ(written["outcome"], s.outcome);
    EXPECT_EQ(written["graphicsDeviceRemoved"], s.device_removed);
    // Follows the same flag as the line above even though the overlay is off in this fixture, so
    // the field alone does not say that the overlay was the cause.
    EXPECT_EQ(written["steamOverlayDeviceRemoved"], s.device_removed);
    EXPECT_EQ(written["steamOverlay"]["enabled"], false);
    EXPECT_EQ(written.contains("cleanupError"), s.cleanup_error);
    // A launch failure is recorded with the very text the flow returned. A failed removal is
    // returned too, but the journal keeps it under cleanupError and leaves failure null, since the
    // game itself ran and ended normally.
    if (s.error && !s.cleanup_error) EXPECT_EQ(written["failure"], result.has_value() ? json() : json(result.error()));
    else EXPECT_EQ(written["failure"], nullptr);
    // The session's own copy is the same journal.
    EXPECT_EQ(json::parse(test::read_file(status.parent_path() / "last-direct-launch.json")), written);
    // Exists only in the row where the foreign file took the loader's place; there the note stays
    // with it for the next launch.
    EXPECT_EQ(fs::exists(game / "CryptBase.dll"), s.cleanup_error) << "the loader outlives no clean session";
    EXPECT_EQ(fs::exists(product / std::string(kLoaderSessionFile)), s.cleanup_error);

    // Between scenarios: Live Editor closed, the foreign file gone, the next one starts afresh.
    scenario.end();
    // The next row uses the same scenario folder, so a stop request left from this row must not be
    // there when its Live Editor starts.
    fs::remove(scenario.stop());
    fs::remove(game / "CryptBase.dll");
    fs::remove(product / std::string(kLoaderSessionFile));
  }
}

TEST_F(Zaro26Flow, WhatIsWrittenAlongTheWay) {
  scenario.write(steam.game_pid, {"launcher STATUS_WAITING_FOR_GAME", ready_for(game), "game",
                                  "launcher Game Window Found", "game-for 10", "kill-game"});
  // The game entry must be replaced, while the key the flow does not know has to survive the
  // rewrite.
  test::write_file(product / "launcher.json", R"({"game": "old", "other": [1, 2]})");
  ASSERT_THAT(launch_zaro26_package(context()), Succeeds());

  EXPECT_EQ(json::parse(test::read_file(product / "launcher.json")),
            (json{{"game", (game / "ZARO26.exe").string()}, {"other", {1, 2}}}));
  const json editor = json::parse(test::read_file(product / "last-live-editor.json"));
  EXPECT_EQ(editor["package"], package.folder.string());
  EXPECT_EQ(editor["buildId"], package.manifest["buildId"]);
  EXPECT_EQ(editor["version"], nullptr);
  EXPECT_TRUE(editor["editor"].is_object());
  EXPECT_TRUE(fs::is_regular_file(live_editor / "Launcher.exe"));
  EXPECT_TRUE(fs::is_regular_file(product / "last-direct-cache-reset.json"));
  EXPECT_TRUE(fs::is_regular_file(product / "steam-overlay.json"));
  const json written = journal();
  // Both stay false after a run without errors: the flow saw a process and a window, which proves
  // nothing about the mod's content or the play.
  EXPECT_EQ(written["modContentVerified"], false);
  EXPECT_EQ(written["gameplayVerified"], false);
  EXPECT_EQ(written["failure"], nullptr);
  // Only the prefix is fixed, so the rest of the generation's folder name is not compared.
  EXPECT_TRUE(written["launch"]["relativeData"].get<std::string>().starts_with("KVNPrepared-"));
  EXPECT_TRUE(written["launch"].contains("observedGamePid"));
  // Steam was asked for the prepared generation.
  const std::string request = test::read_file(steam.launch_log);
  EXPECT_THAT(request, ::testing::HasSubstr("-applaunch\n3104260\n-dataPath\nKVNPrepared-"));
}

TEST_F(Zaro26Flow, ASignInWaitExtendsTheDeadlineOnce) {
  // Readiness at second 121: past 120 s, within 300 s of the sign-in wait seen at second 5 (the
  // deadline that a sign-in never completed within is checked with the waits themselves).
  scenario.write(steam.game_pid,
                 {"after 5", "launcher [LE::AuthManager::GetDetails] not authenticated", "after 121",
                  "launcher [LE::AuthManager::GetDetails] user has access", "launcher STATUS_WAITING_FOR_GAME",
                  ready_for(game), "game", "launcher Game Window Found", "game-for 10", "kill-game"});
  // Measured on the virtual clock, so the two minutes cost no real waiting. The access line in the
  // scenario comes before the ready lines because readiness is not accepted while a sign-in is
  // still showing.
  const auto start = clock.now();
  EXPECT_THAT(launch_zaro26_package(context()), Succeeds());
  EXPECT_GT(clock.now() - start, std::chrono::seconds(121));
  EXPECT_EQ(stage()["stage"], "running");
}

TEST_F(Zaro26Flow, LiveEditorReadyForAnotherInstallationRunsOutAfterTwoMinutes) {
  // Both readiness markers are present and only the folder differs, so the wait must go on as if
  // Live Editor were not ready.
  scenario.write(steam.game_pid, {"launcher STATUS_WAITING_FOR_GAME", ready_for(dir / "Other" / "ZARO 26")});
  const auto start = clock.now();
  EXPECT_THAT(launch_zaro26_package(context()), FailsWith(std::string(kEditorNotReadyMessage)));
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
  // The lower bound shows that the full 120 seconds were granted. The upper one shows that no
  // sign-in extension was added and leaves less than two seconds for the rest of the flow.
  EXPECT_GE(waited, 120);
  EXPECT_LT(waited, 122);
  // The stage stays where the wait left it; the error is returned to the caller and not written as
  // a stage of its own.
  EXPECT_EQ(stage()["stage"], "waiting_editor");
}

TEST_F(Zaro26Flow, LiveEditorEndingBeforeItIsReadyEndsTheWait) {
  scenario.write(steam.game_pid, {"launcher starting", "exit"});
  EXPECT_THAT(launch_zaro26_package(context()), FailsWith(std::string(kEditorEndedMessage)));
  // A launch that ends before the game starts must leave no loader in the game folder.
  EXPECT_FALSE(fs::exists(game / "CryptBase.dll"));
}

TEST_F(Zaro26Flow, ALegacyPackageStartsTheGameWithoutPreparedDataOrLoader) {
  // A ZARO 26 package of the legacy runtime carries its mod file (a first-version profile).
  package.put("Package/Mod/league.tarsamod", "TARSA mod");
  package.profile = {{"schemaVersion", 1}, {"game", "ZARO26"}, {"modFile", "Package/Mod/league.tarsamod"}};
  // The order matters: the package is turned into a legacy one, its descriptor is taken and
  // adjusted, and the manifest is written last so that it describes the final files.
  test::make_legacy_direct_package(package);
  nlohmann::ordered_json direct = test::legacy_descriptor(package);
  // The descriptor names the game executable by its hash, so it has to be the hash of the file in
  // this test's installation.
  direct["gameExeSha256"] = test::sha256_hex(test::read_file(game / "ZARO26.exe"));
  package.put("Package/direct.json", direct.dump(2));
  package.write_manifest();
  scenario.write(steam.game_pid, {"launcher STATUS_WAITING_FOR_GAME", ready_for(game), "game",
                                  "launcher Game Window Found", "game-for 10", "kill-game"});
  ASSERT_THAT(launch_zaro26_package(context()), Succeeds());

  const json written = journal();
  EXPECT_EQ(written["runtime"], "live-editor-legacy");
  EXPECT_EQ(written["loaderInstalledForSession"], false);
  // An empty string and not an absent key: the legacy runtime has no prepared generation to name.
  EXPECT_EQ(written["launch"]["relativeData"], "");
  EXPECT_EQ(written["outcome"], "exited");
  EXPECT_FALSE(fs::exists(product / std::string(kLoaderSessionFile)));
  // The prepared runtime puts its generation into the game folder under this prefix, so the whole
  // folder is searched and not one expected name.
  for (const auto& entry : fs::directory_iterator(game))
    EXPECT_FALSE(entry.path().filename().string().starts_with("KVNPrepared")) << entry.path();
  EXPECT_TRUE(fs::is_regular_file(live_editor / "mods/legacy/data/loc/eng_us.txt")) << "the direct files are installed";
  EXPECT_THAT(test::read_file(steam.launch_log), ::testing::Not(::testing::HasSubstr("-dataPath")));
}

TEST_F(Zaro26Flow, WithoutALaunchSessionAnUnconfirmedStartIsAlsoShownInAMessageBox) {
  // Overrides the fixture's variable for this test. Without a status path there is no stage file
  // to carry the message, which is why the box is needed.
  ScopedEnv no_session("KVN_LAUNCH_STATUS", std::nullopt);
  StandInPowerShell powershell(dir.path());
  // The game runs for 40 seconds without a window line, five more than the 35 second watch, so the
  // start ends as unconfirmed and not as an early exit.
  scenario.write(steam.game_pid, {"launcher STATUS_WAITING_FOR_GAME", ready_for(game), "game", "game-for 40", "kill-game"});
  ASSERT_THAT(launch_zaro26_package(context()), Succeeds());
  EXPECT_EQ(journal()["liveEditorObserved"], false);
  EXPECT_FALSE(fs::exists(status));
  const auto runs = powershell.runs();
  // Exactly one run: the message is shown once, and nothing else in this flow starts PowerShell.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["kind"], "message");
  EXPECT_EQ(runs[0]["env"]["KVN_MESSAGE"], std::string(kUnconfirmed));
}

TEST_F(Zaro26Flow, APathThatIsNotUtf8IsRefusedBeforeAnythingIsInstalled) {
  RunnerContext odd = context();
  // Only the Live Editor folder is changed. Unlike the fixture's own folder it does not exist, so
  // the check below would notice even an empty folder created before the refusal.
  odd.live_editor = dir / std::string("Live Editor \xff");
  EXPECT_THAT(launch_zaro26_package(odd), FailsWith(::testing::StartsWith("Путь содержит символы вне UTF-8")));
  EXPECT_FALSE(fs::exists(odd.live_editor));
  EXPECT_FALSE(fs::exists(status));
}

TEST_F(Zaro26Flow, PrepareOnlyPrintsOneLineAndWritesNoStage) {
  ::testing::internal::CaptureStdout();
  Status result = launch_zaro26_package(context({"--prepare-only"}));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_THAT(result, Succeeds());
  // The line is compared byte for byte. The keys stand in alphabetical order, as nlohmann::json
  // writes them, and the paths go through dump() so that their escaping matches.
  EXPECT_EQ(out, "{\"buildId\":\"" + package.manifest["buildId"].get<std::string>() + "\",\"game\":" +
                     json((game / "ZARO26.exe").string()).dump() +
                     ",\"gameplayVerified\":false,\"ok\":true,\"runtime\":\"prepared-hoarfell\",\"wouldInstallTo\":" +
                     json(live_editor.string()).dump() + "}\n");
  EXPECT_FALSE(fs::exists(status));
  // SetUp created this folder, so it exists and must still be empty: the dry run names the install
  // target without touching it.
  EXPECT_TRUE(fs::is_empty(live_editor));
  EXPECT_FALSE(fs::exists(product / "launcher.json"));
}

TEST_F(Zaro26Flow, APreferenceOtherThanExactlyTrueOrFalseIsRefusedBeforeTheInstall) {
  // The spelling is checked exactly, so upper case is refused instead of being read as true or
  // ignored.
  ScopedEnv upper("KVN_SHOW_DISCLAIMER", "TRUE");
  EXPECT_THAT(launch_zaro26_package(context()), FailsWith("Invalid disclaimer preference"));
  EXPECT_FALSE(fs::exists(status));
  EXPECT_TRUE(fs::is_empty(live_editor));
}

TEST_F(Zaro26Flow, LauncherSettingsThatAreNotAnObjectFailAndUnreadableOnesBecomeTheGameAlone) {
  test::write_file(product / "launcher.json", "[1]");
  // Serves the second launch. The first fails on the settings before Live Editor is started, as
  // the absent last-live-editor.json shows.
  scenario.write(steam.game_pid, {"exit"});
  EXPECT_THAT(launch_zaro26_package(context()), FailsWith("Повреждены настройки запускателя launcher.json."));
  EXPECT_EQ(stage()["stage"], "preparing");
  EXPECT_FALSE(fs::exists(product / "last-live-editor.json"));

  test::write_file(product / "launcher.json", "{broken");
  // The editor-ended error is the wanted sign here: the flow got past the unreadable settings,
  // rewrote them with the game alone, and reached the wait for Live Editor.
  EXPECT_THAT(launch_zaro26_package(context()), FailsWith(std::string(kEditorEndedMessage)));
  EXPECT_EQ(json::parse(test::read_file(product / "launcher.json")), (json{{"game", (game / "ZARO26.exe").string()}}));
}

}  // namespace
}  // namespace kvn::runner
