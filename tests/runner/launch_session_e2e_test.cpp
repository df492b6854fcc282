// Launch sessions through the shipped binaries, each scenario in a pid
// namespace of its own: the managed run lives in a session of its own and
// outlives a signal to the launcher's process group; a launch of one edition
// keeps the loader note of a killed run of the other; a session whose run is
// gone blocks nothing, however damaged its files; whether a session is
// active is decided by its process's start, so a second copy of the
// launcher sees a live session, a step of the system clock changes nothing
// and a later process given the same id is no managed run; a damaged loader
// note is set aside and the launch goes on.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/package_fixtures.h"
#include "prepared/prepared_fixture.h"
#include "prepared/prepared_loader.h"
#include "prepared/steam_host.h"
#include "runner/flow_support.h"
#include "runner/launch_session.h"
#include "runner/runner_fixture.h"
#include "support/child_process.h"
#include "support/launcher_copy.h"
#include "support/result_matchers.h"
#include "support/scenario_pid_namespace.h"

namespace kvn::runner {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kUninstallRefused = "Перед удалением закройте игру и Play.exe.";

// Polls `check` every 100 ms until it answers true, for at most a minute.
bool eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 600; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return check();
}

bool terminal(const json& status) {
  return status.is_object() && (status["stage"] == "failed" || status["stage"] == "finished");
}

// The ZARO 27 flow has seen the game (it says so a while after the game appears), or the run has ended.
bool seen_or_ended(const json& status) { return terminal(status) || status["stage"] == "running"; }

// The session id a launch would have taken `ago` before now, with some launcher's id.
std::string session_started(std::chrono::system_clock::duration ago) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      (std::chrono::system_clock::now() - ago).time_since_epoch());
  return std::to_string(ns.count()) + "-77";
}

class LaunchSessionEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(record);
  }

  json cli(const std::string& action, const json& request = json::object(),
           const std::string& exe = KVN_LAUNCHER_EXE) {
    const fs::path request_file = root / ("request-" + std::to_string(++requests) + ".json");
    test::write_file(request_file, request.dump());
    test::ChildResult run = test::run_child(exe, {"catalog-cli", action, request_file.string()}, child_options());
    EXPECT_FALSE(run.out.empty()) << run.err;
    return run.out.empty() ? json() : json::parse(run.out);
  }
  test::ChildOptions child_options() const {
    test::ChildOptions options;
    options.env["LOCALAPPDATA"] = local.string();
    options.env["SystemDrive"] = (root / "sys").string();
    options.env["KVN_TEST_RECORD"] = record.string();
    if (clock_shift) {
      options.env["LD_PRELOAD"] = KVN_TEST_CLOCK_SHIFT_LIBRARY;
      options.env["KVN_TEST_CLOCK_SHIFT"] = std::to_string(clock_shift->count());
      // A launcher built with AddressSanitizer refuses a library loaded
      // ahead of the sanitizer's runtime unless told the order is meant.
      const char* asan = std::getenv("ASAN_OPTIONS");
      options.env["ASAN_OPTIONS"] = (asan && *asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0";
    }
    return options;
  }
  // launch-status until `until` holds; the last answer either way.
  json status_until(const std::function<bool(const json&)>& until, const std::string& exe = KVN_LAUNCHER_EXE) {
    json status;
    EXPECT_TRUE(eventually([&] {
      status = cli("launch-status", json::object(), exe);
      return until(status);
    })) << status.dump();
    return status;
  }

  // A ZARO 26 release whose managed run stops in the runner's first script
  // (Live Editor's registry entry) for as long as the stand-in PowerShell sleeps.
  void install_zaro26_release() {
    fs::create_directories(zaro26);
    test::write_file(zaro26 / "ZARO26.exe", "MZ game");
    test::write_file(data / "launcher-settings.json",
                     json{{"schemaVersion", 2}, {"modsLibraryPath", library.string()},
                          {"zaro26InstallPath", zaro26.string()}}
                         .dump());
    // No catalog is asked for over the network: the cloud catalog is off.
    test::write_file(data / "cloud-catalog.json", "false");
    installed = test::install_runtime_release(library, publisher, test::file_bytes(KVN_RUNNER_EXE));
  }
  json uninstall_request() const {
    return {{"id", test::kRuntimeReleaseId}, {"buildId", installed.release.build_id}, {"confirmed", true}};
  }
  // A live session: a ZARO 26 launch whose managed run stays in the runner's
  // first script, where the stand-in PowerShell sleeps. Its reply is `live`.
  void start_live_session() {
    live_powershell.emplace(root.path(), json{{"registry", {{"sleepSeconds", 600}, {"stdout", "{}"}}}});
    install_zaro26_release();
    live = cli("launch", {{"id", test::kRuntimeReleaseId}});
    ASSERT_TRUE(live.contains("pid")) << live.dump();
    ASSERT_TRUE(eventually([&] { return !live_powershell->runs().empty(); })) << "the managed run is inside the runner";
  }

  test::TempDir root;
  fs::path local = root / "local";
  fs::path data = local / "com.vantrel.launcher";
  fs::path product = local / "Vantrel";
  fs::path library = root / "library";
  fs::path record = root / "record";
  fs::path zaro26 = root / "games" / "ZARO 26";
  distribution::Installed installed;
  std::optional<test::StandInPowerShell> live_powershell;  // start_live_session's
  json live;
  test::TestPublisher publisher;
  int requests = 0;
  // How far the system clock of the launcher children reads from the machine's.
  std::optional<std::chrono::seconds> clock_shift;
};

// Live Editor's launcher for the ZARO 27 scenario: it "presses Run Game" at
// once, starting a process named ZARO27.exe that runs until the test lets it end.
constexpr const char* kLauncherHost = R"sh(#!/bin/bash
case "$(basename "$1")" in
  Launcher.exe) ;;
  *) echo "no stand-in for $1" >&2; exit 126 ;;
esac
(exec -a ZARO27.exe bash -c 'echo $$ > "$KVN_TEST_RECORD/game.pid"; until [ -e "$KVN_TEST_RECORD/quit" ]; do sleep 0.1; done') &
wait
)sh";

// An installed ZARO 27 release prepared for `zaro27`, whose launches get as
// far as the game with the stand-in Live Editor launcher.
class Zaro27SessionEndToEnd : public LaunchSessionEndToEnd {
 protected:
  void install_zaro27_release() {
    test::write_installation(zaro27, test::GameFolderPlan{.executable = "ZARO27.exe"});
    test::write_file(data / "launcher-settings.json",
                     json{{"schemaVersion", 2}, {"modsLibraryPath", library.string()}, {"zaro27InstallPath", zaro27.string()}}
                         .dump());
    test::write_file(host, kLauncherHost);
    fs::permissions(host, fs::perms::owner_all);
    test::write_file(live_editor / "le_config.json", json{{"launcher", {{"params", "-windowed"}}}}.dump());
    test::install_runtime_release(library, publisher, "MZ", "ZARO27", [&](test::RuntimePackage& package) {
      fs::remove_all(package.folder / "Package/Prepared Files");
      test::ReleaseFixture::v3(package.folder / "Package/Prepared Files", zaro27, {{"Data/Win32/globals.toc", "modded"}});
      package.put("Package/direct.json", json{{"runtime", "prepared-hoarfell"},
                                              {"payload", "Package/Prepared Files"},
                                              {"gameVersionId", "ZARO27"},
                                              {"gameExeSha256", test::sha256_hex(test::read_file(zaro27 / "ZARO27.exe"))}}
                                             .dump());
    });
  }
  bool game_runs() const { return fs::exists(record / "game.pid") && fs::file_size(record / "game.pid") > 0; }

  fs::path zaro27 = root / "games" / "OLVO ZARO 27";
  fs::path live_editor = root / "sys" / "ZARO 27 Live Editor";
  fs::path host = root / "launcher-host";
  test::ScopedEnv program_host{"KVN_WINDOWS_PROGRAM_HOST", host.string()};
};

TEST_F(Zaro27SessionEndToEnd, TheManagedRunAndItsGameOutliveASignalToTheLaunchersProcessGroup) {
  KVN_IN_OWN_PID_NAMESPACE();
  test::StandInPowerShell powershell(root.path(), {{"registry", {{"stdout", "{}"}}}});
  install_zaro27_release();
  const fs::path& game = zaro27;

  // The launcher as a job of a terminal: its own process group, which stays
  // after "launch" has answered, as the window would.
  const fs::path request_file = root / "launch-request.json";
  const fs::path reply_file = root / "launch-reply.json";
  test::write_file(request_file, json{{"id", test::kRuntimeReleaseId}}.dump());
  const test::ChildOptions options = child_options();
  pid_t job = ::fork();
  ASSERT_GE(job, 0);
  if (job == 0) {
    ::setpgid(0, 0);
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value->c_str(), 1);
    ::execl("/bin/bash", "bash", "-c", R"("$0" catalog-cli launch "$1" > "$2.tmp"; mv "$2.tmp" "$2"; exec sleep 600)",
            KVN_LAUNCHER_EXE, request_file.c_str(), reply_file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(eventually([&] { return fs::exists(reply_file); }));
  const json active = json::parse(test::read_file(reply_file));
  ASSERT_TRUE(active.contains("pid")) << active.dump();
  const pid_t managed = active["pid"].get<pid_t>();
  EXPECT_EQ(::getsid(managed), managed) << "the managed run leads a session of its own";
  EXPECT_NE(::getpgid(managed), job);

  // The game runs; then the terminal closes (a hang-up to the whole job).
  ASSERT_TRUE(eventually([&] { return game_runs(); }));
  ASSERT_EQ(::kill(-job, SIGHUP), 0);
  int job_status = 0;
  ASSERT_EQ(::waitpid(job, &job_status, 0), job);
  EXPECT_TRUE(WIFSIGNALED(job_status));

  // The session goes on; once the game ends the run cleans up after it.
  const json running = status_until(seen_or_ended);
  EXPECT_EQ(running["stage"], "running") << running.dump();
  EXPECT_EQ(running["active"], true);
  EXPECT_TRUE(fs::exists(game / "CryptBase.dll"));
  test::write_file(record / "quit", "");
  const json finished = status_until(terminal);
  EXPECT_EQ(finished["stage"], "finished") << finished.dump();
  EXPECT_FALSE(fs::exists(game / "CryptBase.dll"));
  EXPECT_FALSE(fs::exists(product / "prepared-loader-session.json"));
  EXPECT_EQ(json::parse(test::read_file(live_editor / "le_config.json"))["launcher"]["params"], "");
}

// A gone run's session, damaged in each of the ways a crash or a user can
// leave it: "launch-status" reports it vanished, and install, uninstall and
// the next launch go ahead.
TEST_F(LaunchSessionEndToEnd, ADamagedOrMissingSessionOfAGoneRunBlocksNothing) {
  KVN_IN_OWN_PID_NAMESPACE();
  test::StandInPowerShell powershell(root.path(), {{"registry", {{"stdout", "{}"}}}});
  install_zaro26_release();
  const std::string session = session_started(std::chrono::hours(1));
  const fs::path session_dir = data / "launches" / session;
  // No process has this id in a fresh namespace.
  const json gone_run{{"pid", 4000000}, {"releaseId", test::kRuntimeReleaseId}, {"session", session}};
  struct Case {
    const char* what;
    std::function<void()> damage;
    json session;  // what the reply names
  } cases[] = {
      {"half a status file", [&] { test::write_file(session_dir / "status.json", "{\n  \"message\": null,\n  \"sta"); },
       session},
      {"the session folder deleted", [&] { fs::remove_all(session_dir); }, session},
      {"half a record", [&] { test::write_file(data / "active-launch.json", "{\n  \"pid\": 40"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(data / "active-launch.json", gone_run.dump());
    test::write_file(session_dir / "status.json", R"({"message": null, "stage": "preparing"})");
    c.damage();

    const json status = cli("launch-status");
    EXPECT_EQ(status["stage"], "failed") << status.dump();
    EXPECT_EQ(status["message"], kVanishedRunMessage);
    EXPECT_EQ(status["active"], false);
    EXPECT_EQ(status["session"], c.session);

    // The next launch starts and runs to its end.
    const json started = cli("launch", {{"id", test::kRuntimeReleaseId}});
    ASSERT_TRUE(started.contains("session")) << started.dump();
    EXPECT_NE(started["session"], session);
    const json ended = status_until(terminal);
    EXPECT_NE(ended["message"], kVanishedRunMessage) << ended.dump();
  }
  // Nor does such a session stop an install or an uninstall.
  test::write_file(data / "active-launch.json", gone_run.dump());
  fs::remove_all(session_dir);
  const json install = cli("install", {{"id", test::kRuntimeReleaseId}});
  // It gets past the launch check to the catalog, which this test has not connected.
  EXPECT_EQ(install["error"].get<std::string>().rfind("Каталог ещё не подключён.", 0), 0u) << install.dump();
  const json removed = cli("uninstall", uninstall_request());
  EXPECT_EQ(removed["installed"], json::array()) << removed.dump();
  EXPECT_FALSE(fs::exists(installed.directory));
}

// A second copy of the launcher on the same data folder sees the first
// one's live session: it reports it active, refuses a second managed run
// and refuses the uninstall.
TEST_F(LaunchSessionEndToEnd, ASecondCopyOfTheLauncherSeesTheLiveSession) {
  KVN_IN_OWN_PID_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(start_live_session());
  const std::string record_before = test::read_file(data / "active-launch.json");

  const fs::path copy = test::copy_launcher(root / "copy");
  const json seen = cli("launch-status", json::object(), copy.string());
  EXPECT_EQ(seen["active"], true) << seen.dump();
  EXPECT_EQ(seen["stage"], "verifying");
  EXPECT_EQ(seen["session"], live["session"]);
  EXPECT_EQ(cli("launch", {{"id", test::kRuntimeReleaseId}}, copy.string()),
            (json{{"error", std::string(kLaunchActiveMessage)}}));
  EXPECT_EQ(cli("uninstall", uninstall_request(), copy.string()), (json{{"error", kUninstallRefused}}));
  EXPECT_EQ(test::read_file(data / "active-launch.json"), record_before);
  EXPECT_TRUE(fs::exists(installed.directory));
}

// The system clock stepped after the start (an NTP correction, a resume
// from sleep), here for the asking launcher alone: the live session stays
// live and keeps refusing a second launch and the uninstall of its release.
// A record written before the run's start mark was kept reads as before.
TEST_F(LaunchSessionEndToEnd, ALiveSessionStaysLiveWhenTheSystemClockSteps) {
  KVN_IN_OWN_PID_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(start_live_session());
  const std::string record_before = test::read_file(data / "active-launch.json");

  using std::chrono::seconds;
  for (const seconds shift : {seconds(30), seconds(-30), seconds(3600), seconds(-3600)}) {
    SCOPED_TRACE(shift.count());
    clock_shift = shift;
    // The children's clock reads shifted indeed.
    const test::ChildResult date = test::run_child("/bin/date", {"+%s"}, child_options());
    const auto machine = std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch());
    ASSERT_NEAR(std::stoll(date.out), (machine + shift).count(), 5) << date.err;

    const json seen = cli("launch-status");
    EXPECT_EQ(seen["active"], true) << seen.dump();
    EXPECT_EQ(seen["stage"], "verifying");
    EXPECT_EQ(seen["session"], live["session"]);
    EXPECT_EQ(cli("launch", {{"id", test::kRuntimeReleaseId}}), (json{{"error", std::string(kLaunchActiveMessage)}}));
    EXPECT_EQ(cli("uninstall", uninstall_request()), (json{{"error", kUninstallRefused}}));
  }
  clock_shift.reset();
  EXPECT_EQ(test::read_file(data / "active-launch.json"), record_before);
  EXPECT_TRUE(fs::exists(installed.directory));

  json older = json::parse(record_before);
  ASSERT_TRUE(older.contains(kRunStartKey)) << record_before;
  older.erase(kRunStartKey);
  test::write_file(data / "active-launch.json", older.dump());
  const json seen = cli("launch-status");
  EXPECT_EQ(seen["active"], true) << seen.dump();
  EXPECT_EQ(seen["session"], live["session"]);
}

// A stale record whose process id now belongs to another run of the
// launcher's own executable (here a live managed run of a later session):
// that process did not start with the recorded session, so it is no run of it.
TEST_F(LaunchSessionEndToEnd, AStaleRecordsIdGivenToAnotherLauncherProcessIsAVanishedRun) {
  KVN_IN_OWN_PID_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(start_live_session());

  // The record of a launch an hour ago, written then, naming that process's id.
  const std::string stale = session_started(std::chrono::hours(1));
  test::write_file(data / "launches" / stale / "status.json", R"({"message": null, "stage": "preparing"})");
  test::write_file(data / "active-launch.json",
                   json{{"pid", live["pid"]}, {"releaseId", test::kRuntimeReleaseId}, {"session", stale}}.dump());
  fs::last_write_time(data / "active-launch.json", fs::last_write_time(data / "active-launch.json") - std::chrono::hours(1));
  const json status = cli("launch-status");
  EXPECT_EQ(status, (json{{"active", false},
                          {"message", std::string(kVanishedRunMessage)},
                          {"releaseId", test::kRuntimeReleaseId},
                          {"session", stale},
                          {"stage", "failed"}}));
}

// A ZARO 26 run killed while its game runs leaves its loader noted; a ZARO 27
// launch meanwhile keeps that entry, and the first launch after that game
// has ended removes the ZARO 26 loader.
TEST_F(Zaro27SessionEndToEnd, ALaunchOfOneEditionKeepsTheLoaderNoteOfTheOther) {
  KVN_IN_OWN_PID_NAMESPACE();
  test::StandInPowerShell powershell(root.path(), {{"registry", {{"stdout", "{}"}}}});
  install_zaro27_release();

  // The ZARO 26 run: it noted and placed its loader, then was killed while its game went on.
  const fs::path zaro26_game = root / "games" / "OLVO ZARO 26";
  test::write_file(zaro26_game / "ZARO26.exe", "MZ game");
  const fs::path prepared = test::write_runtime_package(root / "zaro26-package").folder / "Package/Prepared Files";
  test::NamedProcess zaro26_running = test::start_named_process(zaro26_game / "ZARO26.exe", 600);
  pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    auto* guard = new SessionLoaderGuard(product, zaro26_game, "ZARO26.exe", prepared::system_steam_host());
    if (!guard->arm()) ::_exit(3);
    auto placed = prepared::install_prepared_loader(zaro26_game, prepared);
    if (!placed) ::_exit(4);
    guard->placed(*placed);
    ::kill(::getpid(), SIGKILL);
  }
  int killed_status = 0;
  ASSERT_EQ(::waitpid(killed, &killed_status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(killed_status));
  ASSERT_TRUE(fs::exists(zaro26_game / "CryptBase.dll"));

  // A whole ZARO 27 launch while that game still runs.
  const json first = cli("launch", {{"id", test::kRuntimeReleaseId}});
  ASSERT_TRUE(first.contains("session")) << first.dump();
  const json first_running = status_until(seen_or_ended);
  EXPECT_EQ(first_running["stage"], "running") << first_running.dump();
  test::write_file(record / "quit", "");
  const json ended = status_until(terminal);
  EXPECT_EQ(ended["stage"], "finished") << ended.dump();
  EXPECT_FALSE(fs::exists(zaro27 / "CryptBase.dll"));
  EXPECT_TRUE(fs::exists(zaro26_game / "CryptBase.dll")) << "its game still runs";
  const json note = json::parse(test::read_file(product / "prepared-loader-session.json"));
  EXPECT_EQ(note, (json{{{"exe", "ZARO26.exe"}, {"gameFolder", zaro26_game.string()}}}));

  // The ZARO 26 game ends; the next launch removes its loader before anything else.
  zaro26_running.stop();
  fs::remove(record / "quit");
  fs::remove(record / "game.pid");
  const json second = cli("launch", {{"id", test::kRuntimeReleaseId}});
  ASSERT_TRUE(second.contains("session")) << second.dump();
  EXPECT_TRUE(eventually([&] { return !fs::exists(zaro26_game / "CryptBase.dll"); }));
  const json second_running = status_until(seen_or_ended);
  EXPECT_EQ(second_running["stage"], "running") << second_running.dump();
  test::write_file(record / "quit", "");
  const json second_ended = status_until(terminal);
  EXPECT_EQ(second_ended["stage"], "finished") << second_ended.dump();
  EXPECT_FALSE(fs::exists(product / "prepared-loader-session.json"));
}

// A note of loaders cut short (here naming a ZARO 26 folder whose loader
// stayed) before a ZARO 27 launch: the launch runs to its end, the note is
// set aside byte for byte and the player is shown where it lies.
TEST_F(Zaro27SessionEndToEnd, ADamagedLoaderNoteIsSetAsideAndTheLaunchGoesOn) {
  KVN_IN_OWN_PID_NAMESPACE();
  test::StandInPowerShell powershell(root.path(), {{"registry", {{"stdout", "{}"}}}});
  install_zaro27_release();
  const fs::path zaro26_game = root / "games" / "OLVO ZARO 26";
  test::write_file(zaro26_game / "ZARO26.exe", "MZ game");
  const fs::path prepared = test::write_runtime_package(root / "zaro26-package").folder / "Package/Prepared Files";
  ASSERT_THAT(prepared::install_prepared_loader(zaro26_game, prepared), Succeeds());
  const std::string whole = json{{{"exe", "ZARO26.exe"}, {"gameFolder", zaro26_game.string()}}}.dump();
  const std::string cut = whole.substr(0, whole.size() - 12);
  test::write_file(product / "prepared-loader-session.json", cut);

  const json started = cli("launch", {{"id", test::kRuntimeReleaseId}});
  ASSERT_TRUE(started.contains("session")) << started.dump();
  const json running = status_until(seen_or_ended);
  EXPECT_EQ(running["stage"], "running") << running.dump();
  const fs::path aside = product / "prepared-loader-session.damaged.json";
  EXPECT_EQ(test::read_file(aside), cut);
  EXPECT_TRUE(eventually([&] {
    for (const json& run : powershell.runs())
      if (run["kind"] == "message" && run["env"].value("KVN_MESSAGE", "").find(aside.string()) != std::string::npos)
        return true;
    return false;
  })) << "the player is told where the note lies";
  test::write_file(record / "quit", "");
  const json ended = status_until(terminal);
  EXPECT_EQ(ended["stage"], "finished") << ended.dump();
  EXPECT_FALSE(fs::exists(zaro27 / "CryptBase.dll"));
  EXPECT_FALSE(fs::exists(product / "prepared-loader-session.json"));
  EXPECT_EQ(test::read_file(aside), cut);
  EXPECT_TRUE(fs::exists(zaro26_game / "CryptBase.dll")) << "nothing tells that it is ours to remove";
}

}  // namespace
}  // namespace kvn::runner
