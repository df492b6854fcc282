// "verify" through the shipped launcher ends when the release's Play.exe
// exits: a process that Play.exe left behind holding its output pipes is not
// waited for, and what Play.exe wrote before its exit is the report.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "runner/runner_fixture.h"
#include "support/child_process.h"
#include "support/program_host.h"
#include "support/scenario_pid_namespace.h"

namespace kvn::runner {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(VerifyPlayExit, EndsWhenPlayExeExitsThoughAChildStillHoldsItsPipes) {
  KVN_IN_OWN_PID_NAMESPACE();
  test::TempDir root;
  const fs::path local = root / "local";
  const fs::path data = local / "com.vantrel.launcher";
  const fs::path library = root / "library";
  const fs::path game = root / "games" / "ZARO 26";
  const fs::path release = root / "release-the-child";
  fs::create_directories(data);
  fs::create_directories(game);
  test::write_file(game / "ZARO26.exe", "MZ game");
  test::write_file(data / "launcher-settings.json",
                   json{{"schemaVersion", 2}, {"modsLibraryPath", library.string()}, {"zaro26InstallPath", game.string()}}
                       .dump());
  test::ProgramHost host;
  test::TestPublisher publisher;
  // The report, then a child that keeps both pipes open until the test lets it end, then the exit.
  test::install_runtime_release(library, publisher,
                                "MZ=stand-in\n"
                                "printf '{\"ok\":true}\\n'\n"
                                "printf 'a note\\n' >&2\n"
                                "( until [ -e '" + release.string() + "' ]; do sleep 0.1; done; echo late ) &\n"
                                "exit 0\n");

  const fs::path request = root / "verify.json";
  test::write_file(request, json{{"id", test::kRuntimeReleaseId}}.dump());
  test::ChildOptions options;
  options.env["LOCALAPPDATA"] = local.string();
  auto verify = std::async(std::launch::async, [&] {
    return test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", "verify", request.string()}, options);
  });
  // The child never ends by itself: a "verify" that waited for the pipes would still be waiting.
  const bool answered = verify.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  test::write_file(release, "");
  test::ChildResult run = verify.get();
  ASSERT_TRUE(answered) << "verify waited for the child Play.exe left behind";
  EXPECT_EQ(json::parse(run.out), (json{{"details", "{\"ok\":true}\n"}, {"gameStarted", false}, {"verified", true}}))
      << run.err;
}

// A release whose Play.exe is this machine's build of the runner, unpacked
// without an execute permission as every archive's files are (the demo
// data's releases): "verify" runs it and answers with its report.
TEST(VerifyPlayExit, TheRunnerAsPlayExeRunsThoughUnpackedWithoutAnExecutePermission) {
  KVN_IN_OWN_PID_NAMESPACE();
  test::TempDir root;
  const fs::path local = root / "local";
  const fs::path data = local / "com.vantrel.launcher";
  const fs::path library = root / "library";
  const fs::path game = root / "games" / "ZARO 26";
  fs::create_directories(data);
  fs::create_directories(game);
  test::write_file(game / "ZARO26.exe", "MZ game");
  test::write_file(data / "launcher-settings.json",
                   json{{"schemaVersion", 2}, {"modsLibraryPath", library.string()}, {"zaro26InstallPath", game.string()}}
                       .dump());
  test::TestPublisher publisher;
  const distribution::Installed installed =
      test::install_runtime_release(library, publisher, test::file_bytes(KVN_RUNNER_EXE));
  const fs::path play_exe = fs::path(installed.directory) / "Play.exe";
  fs::permissions(play_exe, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  const fs::path request = root / "verify.json";
  test::write_file(request, json{{"id", test::kRuntimeReleaseId}}.dump());
  test::ChildOptions options;
  options.env["LOCALAPPDATA"] = local.string();
  options.env["SystemDrive"] = std::nullopt;
  options.env["PATH"] = "/usr/bin:/bin";  // no PowerShell: no Live Editor registry entry
  test::ChildResult run = test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", "verify", request.string()}, options);
  // The runner's own answer: where this machine stops it, as a launch from the demo data stops.
  EXPECT_EQ(json::parse(run.out), (json{{"error", "Не найден системный диск Windows.\n"}})) << run.err;
}

}  // namespace
}  // namespace kvn::runner
