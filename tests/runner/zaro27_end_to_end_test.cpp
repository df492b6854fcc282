// A ZARO 27 launch through the shipped binaries: catalog-cli "launch" of an
// installed prepared release starts the managed run, which installs and
// configures Live Editor, prepares "KVNPrepared", points the editor's start
// parameters at it, places the loader and opens Live Editor's launcher.
// The launcher is a stand-in run by a test program host: after a moment it
// "presses Run Game" by starting a process named ZARO27.exe, noting what
// the game would have been started with, and stays open until the game
// ends. catalog-cli "launch-status" follows the session to its end.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "prepared/prepared_fixture.h"
#include "runner/runner_fixture.h"
#include "support/child_process.h"
#include "support/process_table_lock.h"

namespace kvn::runner {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The host of the tests' Windows programs for this launch: the one it runs
// is Live Editor's launcher, whose behaviour is this script's.
constexpr const char* kLauncherHost = R"sh(#!/bin/bash
case "$(basename "$1")" in
  Launcher.exe) ;;
  *) echo "no stand-in for $1" >&2; exit 126 ;;
esac
echo $$ > "$KVN_TEST_RECORD/launcher.pid"
sleep 1
cp le_config.json "$KVN_TEST_RECORD/le_config_at_run_game.json"
if [ -f "$KVN_TEST_GAME_FOLDER/CryptBase.dll" ]; then touch "$KVN_TEST_RECORD/loader_at_run_game"; fi
(exec -a ZARO27.exe sleep 26) &
echo $! > "$KVN_TEST_RECORD/game.pid"
wait
)sh";

class Zaro27EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(record);
    test::write_installation(game, test::GameFolderPlan{.executable = "ZARO27.exe"});
    test::write_file(data / "launcher-settings.json",
                     json{{"schemaVersion", 2}, {"modsLibraryPath", library.string()}, {"zaro27InstallPath", game.string()}}
                         .dump());
    test::write_file(host, kLauncherHost);
    ::chmod(host.c_str(), 0755);
    test::write_file(live_editor / "le_config.json",
                     json{{"launcher", {{"params", "-windowed"}}}, {"theme", "dark"}}.dump());
  }

  // The stand-ins end before the process table is handed to the next test,
  // also when this one failed halfway.
  void TearDown() override {
    const std::pair<const char*, std::string> stand_ins[] = {{"game.pid", "ZARO27.exe"}, {"launcher.pid", host.string()}};
    for (const auto& [file, marker] : stand_ins) {
      if (!fs::exists(record / file)) continue;
      const std::string pid = test::read_file(record / file).substr(0, 10);
      const fs::path proc = fs::path("/proc") / std::to_string(std::atoi(pid.c_str()));
      // Only a process that is still this test's stand-in (ids are reused).
      if (!running_with(proc, marker)) continue;
      ::kill(std::atoi(pid.c_str()), SIGKILL);
      for (int i = 0; i < 500 && running_with(proc, marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Alive (not a zombie) with `marker` in its command line.
  static bool running_with(const fs::path& proc, const std::string& marker) {
    std::error_code ec;
    if (!fs::exists(proc / "stat", ec)) return false;
    const std::string stat = test::read_file(proc / "stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] == 'Z') return false;
    return test::read_file(proc / "cmdline").find(marker) != std::string::npos;
  }

  // An installed ZARO 27 release whose prepared archives were built against `game`.
  void install_release() {
    test::ReleaseFields fields;
    fields.game = "ZARO27";
    const fs::path folder = library / "releases" / fields.id / fields.build_id;
    test::RuntimePackageFields package_fields;
    package_fields.game = "ZARO27";
    package_fields.build_id = fields.build_id;
    test::RuntimePackage package = test::write_runtime_package(folder, package_fields);
    fs::remove_all(folder / "Package/Prepared Files");
    test::ReleaseFixture::v3(folder / "Package/Prepared Files", game, {{"Data/Win32/globals.toc", "modded table"}});
    package.put("Package/direct.json", json{{"runtime", "prepared-hoarfell"},
                                            {"payload", "Package/Prepared Files"},
                                            {"gameVersionId", "ZARO27"},
                                            {"gameExeSha256", test::sha256_hex(test::read_file(game / "ZARO27.exe"))}}
                                           .dump());
    package.manifest["projectId"] = fields.project_id;
    package.write_manifest();
    fields.manifest_sha256 = test::sha256_hex(test::read_file(folder / "Package/manifest.json"));
    const std::string payload = test::catalog_payload({test::release_json(fields)});
    auto catalog = distribution::catalog_from_json(payload);
    ASSERT_TRUE(catalog) << catalog.error();
    distribution::Installed installed;
    installed.release = catalog->releases.at(0);
    installed.directory = folder.string();
    installed.public_key = publisher.public_key_hex();
    installed.signed_catalog = {payload, publisher.sign_hex(payload)};
    auto recorded = store::record_installed_release(library, installed);
    ASSERT_TRUE(recorded) << recorded.error();
  }

  json cli(const std::string& action, const json& request = json::object()) {
    const fs::path request_file = root / ("request-" + std::to_string(++requests) + ".json");
    test::write_file(request_file, request.dump());
    test::ChildOptions options;
    options.env["LOCALAPPDATA"] = local.string();
    options.env["SystemDrive"] = (root / "sys").string();
    options.env["KVN_WINDOWS_PROGRAM_HOST"] = host.string();
    options.env["KVN_TEST_RECORD"] = record.string();
    options.env["KVN_TEST_GAME_FOLDER"] = game.string();
    test::ChildResult run = test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", action, request_file.string()}, options);
    EXPECT_FALSE(run.out.empty()) << run.err;
    return run.out.empty() ? json() : json::parse(run.out);
  }

  // "launch", then every stage the window would show, in order, until the end.
  void launch_to_end(fs::path& session_dir, std::vector<std::string>& stages, json& status) {
    json active = cli("launch", {{"id", test::kRuntimeReleaseId}});
    ASSERT_TRUE(active.contains("session")) << active.dump();
    session_dir = data / "launches" / active["session"].get<std::string>();
    for (int i = 0; i < 1200; ++i) {
      status = cli("launch-status");
      ASSERT_TRUE(status.is_object()) << status.dump();
      const std::string stage = status["stage"];
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
      if (stage == "finished" || stage == "failed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  test::ProcessTableLock lock;  // first, so it is held until the stand-ins are gone
  test::TempDir root;
  fs::path local = root / "local";
  fs::path data = local / "com.vantrel.launcher";
  fs::path product = local / "Vantrel";
  fs::path library = root / "library";
  fs::path game = root / "games" / "OLVO ZARO 27";
  fs::path live_editor = root / "sys" / "ZARO 27 Live Editor";
  fs::path host = root / "launcher-host";
  fs::path record = root / "record";
  test::TestPublisher publisher;
  int requests = 0;
};

TEST_F(Zaro27EndToEnd, TheGameStartedFromLiveEditorRunsAndTheLaunchCleansUpAfterIt) {
  test::StandInPowerShell powershell(root.path(), {{"registry", {{"stdout", "{}"}}}});
  install_release();

  fs::path session_dir;
  std::vector<std::string> stages;
  json status;
  ASSERT_NO_FATAL_FAILURE(launch_to_end(session_dir, stages, status));
  ASSERT_EQ(status["stage"], "finished") << status.dump();
  EXPECT_EQ(status["active"], false);
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ(stages[stages.size() - 2], "running");
  EXPECT_NE(std::find(stages.begin(), stages.end(), "launcher_opened"), stages.end());

  // "Run Game" found the editor pointed at the prepared archives, with the loader beside the game.
  const json pressed = json::parse(test::read_file(record / "le_config_at_run_game.json"));
  EXPECT_EQ(pressed["launcher"]["params"], "-dataPath KVNPrepared");
  EXPECT_TRUE(fs::exists(record / "loader_at_run_game"));
  EXPECT_TRUE(fs::is_directory(game / "KVNPrepared"));

  // Afterwards: the parameters as the configuration left them, the loader gone.
  const json config = json::parse(test::read_file(live_editor / "le_config.json"));
  EXPECT_EQ(config["launcher"]["params"], "");
  EXPECT_EQ(config["theme"], "dark");
  EXPECT_FALSE(fs::exists(game / "CryptBase.dll"));

  const json expected{{"buildId", "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283"},
                      {"gameObserved", true},
                      {"gameplayVerified", false},
                      {"generation", "KVNPrepared"},
                      {"liveEditorParamsRestored", true},
                      {"loaderInstalledForSession", true},
                      {"modContentVerified", false},
                      {"runtime", "prepared-hoarfell"}};
  EXPECT_EQ(json::parse(test::read_file(product / "last-direct-launch-zaro27.json")), expected);
  EXPECT_EQ(json::parse(test::read_file(session_dir / "last-direct-launch-zaro27.json")), expected);
  EXPECT_EQ(json::parse(test::read_file(product / "last-live-editor-zaro27.json"))["generation"], "KVNPrepared");

  // Nothing was started elevated: the managed run had no automatic Run Game.
  auto runs = powershell.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["kind"], "registry");
  EXPECT_EQ(runs[0]["env"]["KVN_LE_GAME"], "ZARO 27");
}

// A program host that first runs for a moment under names of its own (as a
// compatibility layer starting up does) and only then shows Live Editor's
// launcher under its name: the launch goes on to the game all the same.
TEST_F(Zaro27EndToEnd, AHostSlowToShowTheLauncherUnderItsNameStillLaunchesTheGame) {
  test::StandInPowerShell powershell(root.path(), {{"registry", {{"stdout", "{}"}}}});
  const std::string script = kLauncherHost;
  const std::size_t body = script.find('\n') + 1;
  test::write_file(host, script.substr(0, body) + R"sh(if [ -z "$KVN_TEST_HOST_STARTED" ]; then
  export KVN_TEST_HOST_STARTED=1
  exec -a host-starting /bin/bash -c 'sleep 1; exec "$0" "$@"' "$0" "$@"
fi
)sh" + script.substr(body));
  install_release();

  fs::path session_dir;
  std::vector<std::string> stages;
  json status;
  ASSERT_NO_FATAL_FAILURE(launch_to_end(session_dir, stages, status));
  EXPECT_EQ(status["stage"], "finished") << status.dump() << testing::PrintToString(stages);
  EXPECT_EQ(json::parse(test::read_file(session_dir / "last-direct-launch-zaro27.json"))["gameObserved"], true);
  EXPECT_FALSE(fs::exists(game / "CryptBase.dll"));
}

}  // namespace
}  // namespace kvn::runner
