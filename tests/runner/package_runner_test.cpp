// The package runner as a package's own executables (a copy of the runner
// binary inside the package folder, named Play.exe, "[1] ..." or another
// name) and the launcher's managed run, run as real child processes; the
// elevation decisions with a fake token, since nothing is elevated here.
#include "runner/package_runner.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "runner/launch_session.h"
#include "runner/launch_status.h"
#include "runner/managed_run.h"
#include "runner/mod_manager_modes.h"
#include "runner/runner_fixture.h"
#include "runner/runner_modes.h"
#include "support/child_process.h"
#include "support/process_table_lock.h"
#include "support/result_matchers.h"

namespace kvn::runner {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// VerifyOnlyPrintsOneLineAndTakesNoLock expects this id in the runner's JSON line, so it has to
// agree with the manifest that the package fixture writes.
constexpr const char* kBuildId = "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283";

// The runner runs here as a child process on a package built in a temporary directory. Tests
// change the package or the arguments, call run, then compare the exit code, the two output
// streams and the files left under dir.
class RunnerProcess : public testing::Test {
  // Held first and released last: this fixture's processes are the only named ones.
  kvn::test::ProcessTableLock process_lock_;

 protected:
  // The manifest is written last, once the executables are in place. A file put into the package
  // after that needs another write_manifest, or the runner refuses the package.
  void SetUp() override {
    package = test::write_runtime_package(dir / "package");
    // The three copies hold the same bytes, so with equal arguments a difference in behaviour
    // comes from the file name.
    for (const char* name : {"Play.exe", "[1] Install Live Editor.exe", "Runner.exe"}) {
      package.put(name, test::file_bytes(KVN_RUNNER_EXE));
      // Writing the bytes alone does not make a file executable on POSIX, and the child could not
      // be started without this.
      fs::permissions(package.folder / name, fs::perms::owner_all);
    }
    package.write_manifest();
  }
  // LOCALAPPDATA and SystemDrive point into dir, so the product folder becomes dir/local/Vantrel
  // and Live Editor is installed under dir/C instead of on the real machine.
  test::ChildResult run(const std::string& exe, const std::vector<std::string>& args) {
    test::ChildOptions options;
    options.env["LOCALAPPDATA"] = (dir / "local").string();
    options.env["SystemDrive"] = (dir / "C").string();
    // Neither variable is given a value, so that one set for the test process does not make a
    // hand-started run look like a managed one.
    options.env[std::string(kManagedPackageVariable)] = std::nullopt;
    options.env[std::string(kLaunchStatusVariable)] = std::nullopt;
    return test::run_child((package.folder / exe).string(), args, options);
  }
  fs::path product() const { return dir / "local" / "Vantrel"; }

  test::TempDir dir;
  // Answers the registry query with an empty JSON object and records its runs, which tests read
  // back through runs(). It is built from dir, so dir must stay declared above it.
  test::StandInPowerShell powershell{dir.path(), {{"registry", {{"stdout", "{}"}}}}};
  test::RuntimePackage package;
};

// The test itself holds the runner's lock. The verify-only run has to succeed all the same, and
// the plain run that follows has to fail, which proves that the lock was really in force during
// both.
TEST_F(RunnerProcess, VerifyOnlyPrintsOneLineAndTakesNoLock) {
  // The lock file lives in the product folder, which no runner has created yet.
  fs::create_directories(product());
  auto held = platform::LockFile::try_acquire(product() / kRunnerLockFile);
  ASSERT_TRUE(held && *held);
  test::ChildResult verified = run("Play.exe", {"--verify-only"});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  // The whole of stdout is compared, newline included, so one extra line of output would fail
  // here.
  EXPECT_EQ(verified.out, std::string("{\"buildId\":\"") + kBuildId + "\",\"ok\":true}\n");
  EXPECT_TRUE(fs::is_directory(product() / "Career Journal"));
  EXPECT_TRUE(powershell.runs().empty());  // nothing past the manifest check ran

  test::ChildResult busy = run("Play.exe", {});
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_EQ(busy.err, std::string(kRunnerBusyMessage) + "\n");
}

// Each run is stopped by the first thing its mode needs, so the one line on stderr tells which
// mode was chosen. Play.exe and Runner.exe with --play give the same error, while Runner.exe alone
// goes to the own manager. A missing overlay value and the value ON in capitals are answered
// alike.
TEST_F(RunnerProcess, ModesFollowTheOptionsAndTheExecutablesName) {
  struct Case {
    std::string exe;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      // The launch's first need: the game executable (the dialog is cancelled here).
      {"Play.exe", {}, "Выберите файл ZARO26.exe."},
      {"Runner.exe", {"--play"}, "Выберите файл ZARO26.exe."},
      {"Runner.exe", {}, std::string(kOwnManagerInstallFirstMessage)},  // the own manager's first check
      {"Play.exe", {"--steam-overlay"}, "--steam-overlay требует значение on или off."},
      {"Play.exe", {"--steam-overlay", "ON", "--steam-overlay-status"}, "--steam-overlay требует значение on или off."},
  };
  for (const Case& c : cases) {
    test::ChildResult ran = run(c.exe, c.args);
    EXPECT_EQ(ran.exit_code, 1) << c.exe;
    EXPECT_EQ(ran.err, c.error + "\n") << c.exe;
    EXPECT_EQ(ran.out, "");
  }
}

// The "[1] ..." name wins over --play: the run ends with code 0 after installing and does not ask
// for the game executable.
TEST_F(RunnerProcess, AnInstallExecutableOnlyInstallsEvenWithPlay) {
  test::ChildResult ran = run("[1] Install Live Editor.exe", {"--play"});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  const fs::path live_editor = dir / "C" / "ZARO 26 Live Editor";
  EXPECT_TRUE(fs::is_regular_file(live_editor / "Launcher.exe"));
  EXPECT_TRUE(fs::is_regular_file(live_editor / "kvn-install.json"));
  auto runs = powershell.runs();
  // An ASSERT, because runs[1] below would be out of range with fewer runs. The second run is the
  // closing message; what the first one was is not checked.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1]["kind"], "message");
  EXPECT_EQ(runs[1]["env"]["KVN_MESSAGE"], std::string(kInstallOnlyDoneMessage));
}

// A package name the player's drive cannot hold: the install executable
// refuses it in Russian and writes nothing into Live Editor's folder.
TEST_F(RunnerProcess, AnInstallExecutableRefusesNamesWindowsCannotHold) {
  const fs::path live_editor = dir / "C" / "ZARO 26 Live Editor";
  // The names cover characters that Windows reserves, a device name that stays reserved with an
  // extension (aux.lua), a trailing dot and a trailing space. POSIX file systems accept them all,
  // so the package can be built here.
  for (const std::string name : {"q?.lua", "a<b>|c*.txt", "\"q\".txt", "aux.lua", "trail.", "sp "}) {
    SCOPED_TRACE(name);
    // The manifest is rewritten with the file in place, so the refusal is about the name and not
    // about a mismatch. Removing the file at the end of the round keeps one name from deciding the
    // next round.
    const std::string path = "Install Files/Project Files/mods/" + name;
    package.put(path, "x");
    package.write_manifest();
    test::ChildResult ran = run("[1] Install Live Editor.exe", {});
    EXPECT_EQ(ran.exit_code, 1) << ran.err;
    EXPECT_NE(ran.err.find("Недопустимый путь в комплекте."), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(live_editor));
    package.remove(path);
  }
}

// The product folder and its subfolders hold the runner's lock, journals and
// backups: no write access for group and others, whatever the umask.
TEST_F(RunnerProcess, TheProductFoldersAreNotWritableByOthersUnderAnyUmask) {
  // The child inherits the umask. With 0 nothing is masked out, so the folders show exactly the
  // mode the runner asked for. The old value is restored before the first ASSERT, which could
  // otherwise leave the function with the umask still at 0.
  const mode_t before = ::umask(0);
  test::ChildResult verified = run("Play.exe", {"--verify-only"});
  ::umask(before);
  ASSERT_EQ(verified.exit_code, 0) << verified.err;
  for (const fs::path& folder : {dir / "local", product(), product() / "Career Journal"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    // 022 picks the write bits of group and others: 0755 & 022 is 0, while 0775 & 022 is 020 and
    // would fail.
    EXPECT_EQ(st.st_mode & 022, 0u) << folder;
  }
}

// SetUp has already written the manifest, so this extra file is not in it. Stdout must stay empty:
// a caller that reads the JSON line gets nothing it could take for a result.
TEST_F(RunnerProcess, APackageThatDoesNotMatchItsManifestIsRefusedFirst) {
  package.put("Install Files/Project Files/unlisted.txt", "x");
  test::ChildResult ran = run("Play.exe", {"--verify-only"});
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_FALSE(ran.err.empty());
}

// Runs the launcher executable in its managed-play mode, which takes a request file and reports
// through a status file instead of the output streams. Tests write the first status themselves.
class ManagedRun : public RunnerProcess {
 protected:
  // The request path has to come directly after managed-play; the extra arguments follow it, as
  // they do in the text that start_launch_session builds.
  test::ChildResult managed(const json& request, std::vector<std::string> extra = {}) {
    test::write_file(dir / "request.json", request.dump());
    std::vector<std::string> args{"managed-play", (dir / "request.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    test::ChildOptions options;
    options.env["LOCALAPPDATA"] = (dir / "local").string();
    options.env["SystemDrive"] = (dir / "C").string();
    return test::run_child(KVN_LAUNCHER_EXE, args, options);
  }
  fs::path status_file() const { return dir / "session/status.json"; }
};

TEST_F(ManagedRun, RunsTheRunnerAndEndsWithItsStage) {
  // The flag counts only as a JSON boolean. The string "true" is accepted in the request but
  // reaches PowerShell as "false".
  for (const json& flag : {json("true"), json(true)}) {
    // Written anew in each round, so that the "failed" left by the first one cannot satisfy the
    // check in the second.
    test::write_file(status_file(), R"({"message": null, "stage": "verifying"})");
    // ZARO26.exe is never created in dir, so the run ends at the check of the game path. That
    // error must appear in the status file, with both output streams empty.
    test::ChildResult ran = managed(
        {{"package", package.folder.string()}, {"status", status_file().string()}, {"showDisclaimer", flag}},
        {"--play", "--game-exe", (dir / "ZARO26.exe").string()});
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(json::parse(test::file_bytes(status_file())),
              (json{{"message", "Укажите существующий ZARO26.exe."}, {"stage", "failed"}}));
    EXPECT_EQ(powershell.runs().back()["env"]["KVN_SHOW_DISCLAIMER"], flag == json(true) ? "true" : "false");
  }
}

// Covers a missing request argument, a request without a package, a status that is a number and a
// request that is not an object. The status bytes are compared before and after, because even a
// "failed" stage must not be written for a request that cannot be relied on.
TEST_F(ManagedRun, ABadRequestEndsWithCodeOneAndWritesNothing) {
  test::write_file(status_file(), R"({"message": null, "stage": "verifying"})");
  const std::string before = test::file_bytes(status_file());
  test::ChildOptions options;
  EXPECT_EQ(test::run_child(KVN_LAUNCHER_EXE, {"managed-play"}, options).exit_code, 1);
  for (const json& request : {json{{"status", status_file().string()}},
                              json{{"package", package.folder.string()}, {"status", 3}}, json::array()}) {
    test::ChildResult ran = managed(request);
    EXPECT_EQ(ran.exit_code, 1) << request.dump();
    EXPECT_EQ(ran.out + ran.err, "");
  }
  EXPECT_EQ(test::file_bytes(status_file()), before);
  EXPECT_TRUE(powershell.runs().empty());
}

// A Windows administrator's limited token, and an elevation prompt that
// answers as told.
class FakeElevation final : public Elevation {
 public:
  // The defaults describe the one case in which elevation is tried: not elevated yet, but with a
  // limited token. Tests change one value at a time.
  bool elevated = false;
  bool limited = true;
  platform::ElevatedStart answer{.started = true, .pid = 4242, .windows_error = 0};
  // Mutable because start_elevated is const in the interface, yet has to record what it was given.
  mutable std::vector<std::string> parameters;
  mutable std::vector<fs::path> folders;
  bool process_is_elevated() const override { return elevated; }
  bool token_is_limited() const override { return limited; }
  // The program path and both flags are ignored, so no test here checks them.
  platform::ElevatedStart start_elevated(const fs::path&, const std::string& text, const fs::path& folder, bool,
                                         bool) const override {
    parameters.push_back(text);
    folders.push_back(folder);
    return answer;
  }
};

// Starts from a case that does elevate, then breaks one condition at a time. The order matters:
// the token's answer and fields are set back between checks, so that each false has a single
// cause.
TEST(SelfElevation, OnlyAHandStartedZaro27PlayUnderALimitedToken) {
  test::TempDir dir;
  test::ScopedEnv unmanaged(std::string(kManagedPackageVariable), std::nullopt);
  // The game is read from this manifest, and the last check changes only this value.
  test::write_file(dir / "Package/manifest.json", R"({"game": "ZARO27"})");
  FakeElevation token;
  EXPECT_TRUE(self_elevate_runner({"Play.exe", "--game-exe", "C:\\G\\ZARO27.exe"}, dir.path(), dir / "Play.exe", token));
  // The program name is dropped, each argument is quoted, and --auto-run-game is added at the end
  // for the elevated copy.
  EXPECT_EQ(token.parameters.back(), "\"--game-exe\" \"C:\\G\\ZARO27.exe\" \"--auto-run-game\"");
  EXPECT_EQ(token.folders.back(), fs::path());

  // A false result alone could also mean a start that was tried and failed, so the number of
  // recorded starts is compared as well.
  const std::size_t starts = token.parameters.size();
  EXPECT_FALSE(self_elevate_runner({"Play.exe", "--no-elevate"}, dir.path(), dir / "Play.exe", token));
  EXPECT_FALSE(self_elevate_runner({"Play.exe", "--prepare-only"}, dir.path(), dir / "Play.exe", token));
  EXPECT_FALSE(self_elevate_runner({"Runner.exe"}, dir.path(), dir / "Runner.exe", token));
  EXPECT_FALSE(self_elevate_runner({"[1] Install.exe", "--play"}, dir.path(), dir / "[1] Install.exe", token));
  // Arguments are passed on between double quotes, so one that contains a quote is not handed
  // over.
  EXPECT_FALSE(self_elevate_runner({"Play.exe", "a\"b"}, dir.path(), dir / "Play.exe", token));
  EXPECT_EQ(token.parameters.size(), starts);  // none of these tried a start
  token.answer = {.started = false, .pid = 0, .windows_error = 1223};
  EXPECT_FALSE(self_elevate_runner({"PLAY.EXE"}, dir.path(), dir / "PLAY.EXE", token));  // refused: goes on unelevated

  // Back to an answer that would succeed; otherwise the remaining checks would pass just because
  // the start is refused.
  token.answer = {.started = true, .pid = 1, .windows_error = 0};
  {
    test::ScopedEnv managed(std::string(kManagedPackageVariable), dir.path().string());
    EXPECT_FALSE(self_elevate_runner({"Play.exe"}, dir.path(), dir / "Play.exe", token));
  }
  token.limited = false;
  EXPECT_FALSE(self_elevate_runner({"Play.exe"}, dir.path(), dir / "Play.exe", token));
  // Restored so that only the manifest's game can cause the last refusal.
  token.limited = true;
  test::write_file(dir / "Package/manifest.json", R"({"game": "ZARO26"})");
  EXPECT_FALSE(self_elevate_runner({"Play.exe"}, dir.path(), dir / "Play.exe", token));
}

// Goes through the answers an elevated start can give, first the failing ones and then a success.
// Each call leaves its own session folder, but only the success may write active-launch.json.
TEST(ElevatedLaunch, AZaro27ReleaseUnderALimitedTokenGoesThroughThePrompt) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path library = dir / "library";
  test::TestPublisher publisher;
  const distribution::Installed installed = test::install_runtime_release(library, publisher, "MZ runner", "ZARO27");
  const fs::path game = dir / "ZARO27.exe";

  FakeElevation token;
  // This code gets its own message, telling the player to confirm the prompt; the code 5 used
  // below is quoted as a number in a general one.
  token.answer = {.started = false, .pid = 0, .windows_error = 1223};
  auto refused = start_launch_session(data, library, test::kRuntimeReleaseId, game, token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Запрос Windows отклонён. Для запуска игры подтвердите его и нажмите «Играть» ещё раз.");
  EXPECT_FALSE(fs::exists(data / "active-launch.json"));
  ASSERT_EQ(token.parameters.size(), 1u);
  // Only the request path between these two ends differs from session to session, so the text is
  // checked from both sides.
  EXPECT_TRUE(token.parameters[0].starts_with("\"managed-play\" \""));
  EXPECT_TRUE(token.parameters[0].ends_with("\" \"--play\" \"--game-exe\" \"" + game.string() + "\" \"--auto-run-game\""));

  token.answer = {.started = false, .pid = 0, .windows_error = 5};
  EXPECT_THAT(start_launch_session(data, library, test::kRuntimeReleaseId, game, token),
              FailsWith("Не удалось начать запуск: код Windows 5."));
  // A start reported as successful but with process id 0 still counts as a failure, since there is
  // no process to follow.
  token.answer = {.started = true, .pid = 0, .windows_error = 0};
  EXPECT_THAT(start_launch_session(data, library, test::kRuntimeReleaseId, game, token),
              FailsWith("Не удалось определить запущенный процесс."));

  EXPECT_THAT(start_launch_session(data, library, test::kRuntimeReleaseId, dir / "a\"b/ZARO27.exe", token),
              FailsWith("Недопустимый символ в параметрах запуска."));

  token.answer = {.started = true, .pid = 4242, .windows_error = 0};
  auto started = start_launch_session(data, library, test::kRuntimeReleaseId, game, token);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["pid"], 4242);
  json record = json::parse(test::file_bytes(data / "active-launch.json"));
  record.erase(kRunStartKey);  // there when some process happens to have that id
  // Apart from the start key, the record on disk must equal the value returned to the caller.
  EXPECT_EQ(record, *started);
  const fs::path session = data / "launches" / (*started)["session"].get<std::string>();
  EXPECT_EQ(json::parse(test::file_bytes(session / "status.json")), (json{{"message", nullptr}, {"stage", "verifying"}}));
  EXPECT_EQ(json::parse(test::file_bytes(session / "request.json"))["package"], installed.directory);

  // Every session folder stayed at "verifying" (the refused starts, the
  // refused parameter text, and the started one that nothing ran for).
  int sessions = 0;
  for (const auto& entry : fs::directory_iterator(data / "launches")) {
    ++sessions;
    EXPECT_EQ(json::parse(test::file_bytes(entry.path() / "status.json"))["stage"], "verifying");
  }
  // One folder for each call above: code 1223, code 5, process id 0, the path with a quote, and
  // the start that succeeded.
  EXPECT_EQ(sessions, 5);
}

// Unlike the refusals of an elevated start, these three must leave no launches folder and ask for
// no elevation.
TEST(LaunchStart, RefusalsBeforeAnythingIsWritten) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path library = dir / "library";
  test::TestPublisher publisher;
  test::install_runtime_release(library, publisher, "MZ runner");
  FakeElevation token;
  // The request lock is created inside the data folder, so the folder has to exist first.
  fs::create_directories(data);
  {
    // Held only inside this block. If it were still held below, the later calls would stop at the
    // busy message too.
    auto held = platform::LockFile::try_acquire(data / "launch-request.lock");
    ASSERT_TRUE(held && *held);
    EXPECT_THAT(start_launch_session(data, library, test::kRuntimeReleaseId, dir / "ZARO26.exe", token),
                FailsWith("Запуск уже выполняется."));
  }
  EXPECT_THAT(start_launch_session(data, library, "11111111-2222-4333-8444-555555555555", dir / "ZARO26.exe", token),
              FailsWith("Этот мод не установлен."));
  test::write_file(data / "launcher-settings.json", "{broken");
  auto broken = start_launch_session(data, library, test::kRuntimeReleaseId, dir / "ZARO26.exe", token);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Файл локальных настроек повреждён: ")) << broken.error();
  EXPECT_FALSE(fs::exists(data / "launches"));
  EXPECT_TRUE(token.parameters.empty());
}

}  // namespace
}  // namespace kvn::runner
