// A launch and a verify through the shipped binaries: catalog-cli "launch"
// starts the managed run (the launcher's own executable with
// "managed-play"), catalog-cli "launch-status" follows it until a terminal
// stage; a killed managed run, and a recorded process id that another
// program now has, are reported as vanished; "verify" runs the release's
// Play.exe with its output captured.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

// Before the runner's fixture: the prepared release fixture's own helpers must be the ones it sees.
#include "runner/zaro26_fixture.h"
#include "runner/launch_session.h"
#include "runner/runner_fixture.h"
#include "runner/runner_modes.h"
#include "support/child_process.h"
#include "support/program_host.h"
#include "support/process_table_lock.h"

namespace kvn::runner {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Where a ZARO 26 launch stops on a machine without a registered Steam client.
const std::string kFirstSteamCheckHere = "Selected ZARO26 directory is not inside a Steam library's common directory";

class LaunchEndToEnd : public testing::Test {
  // Held first and released last: this fixture's processes are the only named ones.
  kvn::test::ProcessTableLock process_lock_;

 protected:
  void SetUp() override {
    data = local / "com.vantrel.launcher";
    fs::create_directories(data);
    fs::create_directories(game_folder);
    test::write_file(game_folder / "ZARO26.exe", "MZ game");
    test::write_file(data / "launcher-settings.json",
                     json{{"schemaVersion", 2},
                          {"modsLibraryPath", library.string()},
                          {"zaro26InstallPath", game_folder.string()}}
                         .dump());
  }

  test::ChildResult cli(const std::string& action, const json& request = json::object()) {
    const fs::path request_file = root / ("request-" + std::to_string(++requests) + ".json");
    test::write_file(request_file, request.dump());
    test::ChildOptions options;
    options.env["LOCALAPPDATA"] = local.string();
    options.env["SystemDrive"] = (root / "sys").string();
    return test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", action, request_file.string()}, options);
  }
  json cli_json(const std::string& action, const json& request = json::object()) {
    test::ChildResult run = cli(action, request);
    EXPECT_FALSE(run.out.empty()) << run.err;
    return json::parse(run.out);
  }

  // Polls "launch-status" until a terminal stage (or until `until` answers true).
  json poll_status(const std::function<bool(const json&)>& until) {
    json status;
    for (int i = 0; i < 600; ++i) {
      status = cli_json("launch-status");
      if (until(status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "launch-status never reached the expected state: " << status.dump();
    return status;
  }
  static bool terminal(const json& status) {
    return status.is_object() && (status["stage"] == "failed" || status["stage"] == "finished");
  }

  test::TempDir root;
  fs::path local = root / "local";
  fs::path data;
  fs::path library = root / "library";
  fs::path game_folder = root / "games" / "ZARO 26";
  test::TestPublisher publisher;
  int requests = 0;
};

TEST_F(LaunchEndToEnd, LaunchRunsTheManagedRunAndStatusFollowsItToItsEnd) {
  test::StandInPowerShell powershell(root.path(), {{"registry", {{"stdout", "{}\r\n"}}}});
  // A release made for this installation gets through every check of the
  // package and the game up to the first one that needs Steam.
  fs::remove_all(game_folder);
  test::write_installation(game_folder);
  const distribution::Installed installed =
      test::install_runtime_release(library, publisher, test::file_bytes(KVN_RUNNER_EXE), "ZARO26",
                                    [&](test::RuntimePackage& package) { test::fit_package_to_installation(package, game_folder); });
  EXPECT_EQ(cli_json("launch-status"), nullptr);  // nothing launched yet

  json active = cli_json("launch", {{"id", test::kRuntimeReleaseId}});
  ASSERT_TRUE(active.contains("session")) << active.dump();
  EXPECT_EQ(active["releaseId"], test::kRuntimeReleaseId);
  const std::string session = active["session"];
  EXPECT_TRUE(session.find('-') != std::string::npos);
  EXPECT_EQ(session.substr(session.find('-') + 1).find_first_not_of("0123456789"), std::string::npos);

  json status = poll_status(terminal);
  EXPECT_EQ(status["stage"], "failed");
  EXPECT_EQ(status["message"], kFirstSteamCheckHere);
  EXPECT_EQ(status["active"], false);
  EXPECT_EQ(status["session"], session);
  EXPECT_EQ(status["releaseId"], test::kRuntimeReleaseId);

  const fs::path session_dir = data / "launches" / session;
  EXPECT_EQ(json::parse(test::file_bytes(session_dir / "request.json")),
            (json{{"package", installed.directory},
                  {"showDisclaimer", false},
                  {"status", (session_dir / "status.json").string()}}));
  EXPECT_EQ(json::parse(test::file_bytes(session_dir / "status.json")),
            (json{{"message", kFirstSteamCheckHere}, {"stage", "failed"}}));
  // The record is the reply, with the run's start mark when the run still lived to be marked.
  json record = json::parse(test::file_bytes(data / "active-launch.json"));
  EXPECT_TRUE(!record.contains(kRunStartKey) || record[kRunStartKey].is_string()) << record.dump();
  record.erase(kRunStartKey);
  EXPECT_EQ(record, active);

  // The runner asked for Live Editor's registry entry inside the managed
  // run, with the run's three variables set.
  auto runs = powershell.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["kind"], "registry");
  EXPECT_EQ(runs[0]["env"]["KVN_LE_GAME"], "ZARO 26");
  EXPECT_EQ(runs[0]["env"]["KVN_MANAGED_PACKAGE"], installed.directory);
  EXPECT_EQ(runs[0]["env"]["KVN_LAUNCH_STATUS"], (session_dir / "status.json").string());
  EXPECT_EQ(runs[0]["env"]["KVN_SHOW_DISCLAIMER"], "false");
  // The product folder and its Career Journal were made by the runner.
  EXPECT_TRUE(fs::is_directory(local / "Vantrel" / "Career Journal"));

  // The ended launch does not block the next one.
  json again = cli_json("launch", {{"id", test::kRuntimeReleaseId}});
  ASSERT_TRUE(again.contains("session")) << again.dump();
  EXPECT_NE(again["session"], session);
  poll_status(terminal);
}

TEST_F(LaunchEndToEnd, AKilledManagedRunIsReportedVanished) {
  test::StandInPowerShell powershell(root.path(), {{"registry", {{"sleepSeconds", 30}, {"stdout", "{}"}}}});
  test::install_runtime_release(library, publisher, test::file_bytes(KVN_RUNNER_EXE));
  json active = cli_json("launch", {{"id", test::kRuntimeReleaseId}});
  ASSERT_TRUE(active.contains("pid")) << active.dump();
  const pid_t managed = active["pid"].get<pid_t>();

  // Wait until the managed run is inside the runner (its script runs).
  for (int i = 0; i < 600 && powershell.runs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(powershell.runs().size(), 1u);
  json running = cli_json("launch-status");
  EXPECT_EQ(running["stage"], "verifying");
  EXPECT_EQ(running["active"], true);
  EXPECT_EQ(cli_json("launch", {{"id", test::kRuntimeReleaseId}}),
            (json{{"error", "Дождитесь завершения текущего запуска или закройте игру."}}));

  ASSERT_EQ(::kill(managed, SIGKILL), 0);
  ::kill(powershell.runs()[0]["pid"].get<pid_t>(), SIGKILL);
  json vanished = poll_status([](const json& s) { return s.is_object() && s["active"] == false; });
  EXPECT_EQ(vanished["stage"], "failed");
  EXPECT_EQ(vanished["message"], std::string(kVanishedRunMessage));
  const fs::path status_file = data / "launches" / active["session"].get<std::string>() / "status.json";
  EXPECT_EQ(json::parse(test::file_bytes(status_file))["stage"], "verifying");  // the file is left as it was
}

TEST_F(LaunchEndToEnd, ALiveProcessOfAnotherProgramIsNoManagedRun) {
  pid_t other = fork();
  if (other == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  test::write_file(data / "active-launch.json", json{{"pid", other}, {"releaseId", "r"}, {"session", "17-1"}}.dump());
  test::write_file(data / "launches/17-1/status.json", R"({"message": null, "stage": "preparing"})");
  json status = cli_json("launch-status");
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_EQ(status, (json{{"active", false},
                          {"message", std::string(kVanishedRunMessage)},
                          {"releaseId", "r"},
                          {"session", "17-1"},
                          {"stage", "failed"}}));
}

// Play.exe stand-ins: "MZ" files that the stand-in Windows program host runs as shell scripts.
std::string play_exe_script(const std::string& body) { return "MZ=stand-in\n" + body + "\n"; }

TEST_F(LaunchEndToEnd, VerifyRunsPlayExeAndPassesItsReport) {
  test::ProgramHost host;
  test::install_runtime_release(
      library, publisher,
      play_exe_script("printf '{\"args\":\"%s|%s|%s\",\"cwd\":\"%s\"}\\n' \"$1\" \"$2\" \"$3\" \"$(pwd)\""));
  json reply = cli_json("verify", {{"id", test::kRuntimeReleaseId}});
  const fs::path folder = library / "releases" / test::kRuntimeReleaseId / "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283";
  const std::string exe = (game_folder / "ZARO26.exe").string();
  EXPECT_EQ(reply, (json{{"details", "{\"args\":\"--game-exe|" + exe + "|--prepare-only\",\"cwd\":\"" +
                                         fs::canonical(folder).string() + "\"}\n"},
                         {"gameStarted", false},
                         {"verified", true}}));
}

TEST_F(LaunchEndToEnd, VerifyFailuresCarryPlayExesErrorStream) {
  test::ProgramHost host;
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"printf 'первая строка\\nвторая\\n' >&2; printf 'ignored'; exit 3", "первая строка\nвторая\n"},
      {"printf 'only output'; exit 1", "Play.exe завершился с кодом 1."},
  };
  for (const Case& c : cases) {
    fs::remove_all(library);
    test::install_runtime_release(library, publisher, play_exe_script(c.body));
    EXPECT_EQ(cli_json("verify", {{"id", test::kRuntimeReleaseId}}), (json{{"error", c.error}})) << c.body;
  }
}

TEST_F(LaunchEndToEnd, VerifyDrainsBothFloodedStreamsAndKeepsEightMiB) {
  test::ProgramHost host;
  // 20 MB to standard error first: a reader of one pipe at a time would block here.
  test::install_runtime_release(library, publisher,
                                play_exe_script("head -c 20000000 /dev/zero | tr '\\0' e >&2\n"
                                                "head -c 20000000 /dev/zero | tr '\\0' o\nexit 0"));
  json reply = cli_json("verify", {{"id", test::kRuntimeReleaseId}});
  ASSERT_TRUE(reply.contains("details")) << reply.dump().substr(0, 200);
  EXPECT_EQ(reply["details"].get<std::string>(), std::string(8u * 1024 * 1024, 'o'));
}

TEST_F(LaunchEndToEnd, VerifyRefusesAGameExecutableOfAnotherName) {
  test::ProgramHost host;
  test::install_runtime_release(library, publisher, play_exe_script("exit 0"));
  fs::remove(game_folder / "ZARO26.exe");
  fs::create_directories(game_folder / "ZARO26.exe");  // a folder of that name is no executable
  EXPECT_EQ(cli_json("verify", {{"id", test::kRuntimeReleaseId}}),
            (json{{"error", "Выберите ZARO 26 в настройках лаунчера."}}));
}

}  // namespace
}  // namespace kvn::runner
