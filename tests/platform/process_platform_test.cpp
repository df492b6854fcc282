// The platform pieces the Steam launch stands on, with real child
// processes: starting a program hidden (argument list, working folder, null
// streams), a Windows program through the Windows program host or not at
// all, never a shell in its place, and what the process table and the image
// path report for a running program.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fixtures/steam_fixtures.h"
#include "platform/hard_link.h"
#include "platform/new_file.h"
#include "platform/process.h"
#include "platform/process_image.h"
#include "platform/process_snapshot.h"
#include "platform/process_start.h"
#include "platform/windows_program_host.h"
#include "support/program_host.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "support/process_table_lock.h"

namespace kvn::platform {
namespace {

namespace fs = std::filesystem;

// The names the process table gives `pid`, once it shows `name` (a started
// program shows the starter's own name until its exec has happened).
std::vector<std::string> names_once_shown(std::uint32_t pid, const std::string& name) {
  std::vector<std::string> names;
  for (int i = 0; i < 500; ++i) {
    auto snapshot = process_snapshot();
    if (!snapshot) return {};
    auto it = std::find_if(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& p) { return p.id == pid; });
    if (it != snapshot->end()) names = it->names;
    if (std::find(names.begin(), names.end(), name) != names.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return names;
}

TEST(StartHiddenProcess, RunsAStandInWithItsArgumentsInTheWorkingFolder) {
  test::ProgramHost host;
  test::TempDir dir;
  fs::create_directories(dir / "work");
  const fs::path program = dir / "Tool.exe";
  test::write_file(program,
                   "MZ=stand-in\n"
                   "pwd > \"$1\"\n"
                   "printf '%s|' \"$@\" >> \"$1\"\n"
                   "if read line; then echo stdin >> \"$1\"; fi\n"
                   "echo to-stdout\n");
  fs::permissions(program, fs::perms::owner_all);
  const fs::path out = dir / "out.txt";
  auto pid = start_hidden_process(program, {out.string(), "two words", "\"quoted\""}, dir / "work");
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_GT(*pid, 0u);
  std::string text = test::wait_for_file(out);
  for (int i = 0; i < 200 && text.find('|') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = test::read_file(out);
  }
  EXPECT_EQ(text, (dir / "work").string() + "\n" + out.string() + "|two words|\"quoted\"|");
}

TEST(StartHiddenProcess, ReportsAProgramThatCannotStart) {
  test::ProgramHost host;
  test::TempDir dir;
  auto missing = start_hidden_process(dir / "none.exe", {}, dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  test::write_file(dir / "plain", "no header");
  auto not_executable = start_hidden_process(dir / "plain", {}, dir.path());
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "Permission denied (os error 13)");
}

TEST(StartHiddenProcess, NeverHandsAFileTheSystemCannotRunToAShell) {
  test::ProgramHost host;
  test::TempDir dir;
  // Executable, without an executable header the kernel knows and without
  // "MZ": once run as a shell script, now an error, and nothing runs.
  for (const char* name : {"script.exe", "script"}) {
    const fs::path program = dir / name;
    test::write_file(program, "touch \"" + (dir / "ran").string() + "\"\n");
    fs::permissions(program, fs::perms::owner_all);
    auto started = start_hidden_process(program, {}, dir.path());
    ASSERT_FALSE(started) << name;
    EXPECT_THAT(started, FailsWith("Exec format error (os error 8)"));
    auto detached = start_detached(program.string(), {});
    ASSERT_FALSE(detached) << name;
    EXPECT_THAT(detached, FailsWith("Exec format error (os error 8)"));
  }
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(StartHiddenProcess, RefusesAWindowsProgramWithoutAHost) {
  test::TempDir dir;
  const fs::path program = dir / "Steam.exe";
  test::write_file(program, "MZ=stand-in\ntouch \"" + (dir / "ran").string() + "\"\n");
  fs::permissions(program, fs::perms::owner_all);
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    test::ProgramHost none(test::ProgramHost::none);
    if (value) ::setenv("KVN_WINDOWS_PROGRAM_HOST", value, 1);  // empty counts as unset
    auto started = start_hidden_process(program, {"-silent"}, dir.path());
    ASSERT_FALSE(started);
    EXPECT_THAT(started, FailsWith(kNeedsWindowsMessage));
    auto detached = start_detached(program.string(), {});
    ASSERT_FALSE(detached);
    EXPECT_THAT(detached, FailsWith(kNeedsWindowsMessage));
  }
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(StartHiddenProcess, HostedProgramKeepsItsWindowsName) {
  test::ProcessTableLock process_lock;
  test::ProgramHost host;
  test::TempDir dir;
  const fs::path program = dir / "Steam.exe";
  // The stand-in stays up (its shell waits on a short sleep at a time), so
  // the host's command line stays in the process table.
  test::write_file(program, "MZ=stand-in\nwhile :; do sleep 1; done\n");
  auto pid = start_hidden_process(program, {"-silent"}, dir.path());
  ASSERT_TRUE(pid) << pid.error();
  std::vector<std::string> names = names_once_shown(*pid, "Steam.exe");
  EXPECT_NE(std::find(names.begin(), names.end(), "Steam.exe"), names.end());
  ProcessImage image = process_image_path(*pid, "steam.EXE");
  ASSERT_EQ(image.outcome, ProcessImage::Outcome::found);
  EXPECT_EQ(image.path, program);
  // Another name is not taken from the host's command line.
  ProcessImage other = process_image_path(*pid, "ZARO26.exe");
  ASSERT_EQ(other.outcome, ProcessImage::Outcome::found);
  EXPECT_NE(other.path, program);
  test::kill_process(static_cast<int>(*pid));
}

// A start returns once the program runs, as a process Windows creates is
// listed under its image name at once: a listing taken right after the start
// knows a Windows program by its own name, never only by the host's. (Until
// its exec has completed a new process's command line reads empty, and on a
// busy machine that lasts.) The host here is a script its interpreter runs
// to the end, so the command line stays as the start left it.
TEST(StartHiddenProcess, AWindowsProgramIsListedUnderItsNameWhenTheStartReturns) {
  test::ProcessTableLock process_lock;
  test::TempDir dir;
  const fs::path host = dir / "host";
  test::write_file(host, "#!/bin/bash\nuntil [ -e \"$(dirname \"$1\")/quit\" ]; do sleep 0.1; done\n");
  fs::permissions(host, fs::perms::owner_all);
  test::ProgramHost restored;  // the variable as it was, afterwards
  ::setenv(std::string(kWindowsProgramHostVariable).c_str(), host.c_str(), 1);
  const fs::path program = dir / "Launcher.exe";
  test::write_file(program, "MZ");
  // Every stand-in ends before its folder goes, also after a failure.
  struct Started {
    fs::path quit;
    std::vector<std::uint32_t> pids;
    ~Started() {
      test::write_file(quit, "");
      for (std::uint32_t pid : pids)
        for (int i = 0; i < 1000 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } started{dir / "quit", {}};
  for (int i = 0; i < 20; ++i) {
    auto pid = start_hidden_process(program, {}, dir.path());
    ASSERT_TRUE(pid) << pid.error();
    started.pids.push_back(*pid);
    auto snapshot = process_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error();
    auto it = std::find_if(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& p) { return p.id == *pid; });
    ASSERT_NE(it, snapshot->end()) << "start " << i;
    EXPECT_NE(std::find(it->names.begin(), it->names.end(), "Launcher.exe"), it->names.end())
        << "start " << i << ": " << testing::PrintToString(it->names);
  }
}

TEST(ProcessImagePath, TakesTheLoadersFirstArgumentOnlyForTheExpectedName) {
  test::ProcessTableLock process_lock;
  test::TempDir dir;
  test::write_file(dir / "ZARO26.exe", "MZ");
  test::NamedProcess game = test::start_named_process(dir / "ZARO26.exe");
  const auto pid = static_cast<std::uint32_t>(game.pid());
  ProcessImage image = process_image_path(pid, "zaro26.EXE");
  ASSERT_EQ(image.outcome, ProcessImage::Outcome::found);
  EXPECT_EQ(image.path, dir / "ZARO26.exe");
  ProcessImage other = process_image_path(pid, "Steam.exe");
  ASSERT_EQ(other.outcome, ProcessImage::Outcome::found);
  EXPECT_EQ(other.path.filename(), "sleep");  // the executable file itself
  game.stop();
  EXPECT_EQ(process_image_path(pid, "ZARO26.exe").outcome, ProcessImage::Outcome::ended);
}

TEST(ProcessImagePath, DropsTheSuffixOfADeletedImage) {
  test::TempDir dir;
  const fs::path image = dir / "ZARO26.exe";
  fs::copy_file("/bin/sleep", image);
  fs::permissions(image, fs::perms::owner_all);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A first argument that is no path, so only the executable file counts.
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    ::execv(image.c_str(), argv);
    ::_exit(127);
  }
  std::error_code ec;
  for (int i = 0; i < 500 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != image; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fs::remove(image);
  ProcessImage found = process_image_path(static_cast<std::uint32_t>(pid), "ZARO26.exe");
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(found.outcome, ProcessImage::Outcome::found);
  EXPECT_EQ(found.path, image);
}

TEST(HardLinks, NameOneFileTwiceAndNeverReplace) {
  test::TempDir dir;
  test::write_file(dir / "a", "x");
  ASSERT_TRUE(platform::create_hard_link(dir / "a", dir / "b"));
  EXPECT_EQ(read_file_identity(dir / "a").value(), read_file_identity(dir / "b").value());
  test::write_file(dir / "c", "y");
  EXPECT_THAT(platform::create_hard_link(dir / "a", dir / "c"), FailsWith("File exists (os error 17)"));
  EXPECT_EQ(test::read_file(dir / "c"), "y");
  auto none = read_file_identity(dir / "none");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().open_failed);
  EXPECT_THAT(create_new_folder(dir / "c"), FailsWith("File exists (os error 17)"));
  EXPECT_THAT(create_new_folder(dir / "x/y"), FailsWith("No such file or directory (os error 2)"));
  EXPECT_TRUE(create_new_folder(dir / "x"));
}

}  // namespace
}  // namespace kvn::platform
