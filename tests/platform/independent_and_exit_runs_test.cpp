// Starting programs beyond the usual ways: a run that must outlive its
// starter leads a session of its own; a captured run that ends at the
// program's exit does not wait for a process the program left behind
// holding its pipes; a program file unpacked without an execute permission
// is given its owner's.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/captured_run.h"
#include "platform/process_start.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace kvn::platform {
namespace {

using namespace std::chrono_literals;

TEST(IndependentProcess, LeadsASessionAndAProcessGroupOfItsOwn) {
  auto started = start_independent_process("/bin/sleep", {"30"}, "/");
  ASSERT_THAT(started, Succeeds());
  const auto pid = static_cast<pid_t>(*started);
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getsid(pid), ::getsid(0));
  ::kill(pid, SIGKILL);  // collected by the starter's own waiter
}

// The first line of standard error is the id of the process left behind.
void end_left_behind(const CapturedRun& run) {
  const pid_t pid = std::atoi(run.err.substr(0, run.err.find('\n')).c_str());
  if (pid > 0) ::kill(pid, SIGKILL);
}

TEST(CapturedRunToExit, EndsAtTheExitWithWhatWasWrittenBefore) {
  CapturedRunOptions options;
  options.end_at_exit = 2s;
  auto run = run_captured("/bin/sh", {"-c", "sleep 600 & echo $! >&2; printf 'report\\n'; exit 3"}, options);
  ASSERT_THAT(run, Succeeds());
  end_left_behind(*run);
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->out, "report\n");
}

TEST(CapturedRunToExit, AFloodFromTheProcessLeftBehindIsReadOnlyForSoLong) {
  CapturedRunOptions options;
  options.end_at_exit = 200ms;
  options.keep_bytes = 1024;
  auto run = run_captured("/bin/sh", {"-c", "yes & echo $! >&2; exit 0"}, options);
  ASSERT_THAT(run, Succeeds());
  end_left_behind(*run);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_LE(run->out.size(), 1024u);
}

TEST(ProgramRunnable, GivesANativeProgramItsOwnersExecutePermissionOnly) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    fs::perms before;
    fs::perms after;
  } cases[] = {
      {"unpacked without it", "\x7f" "ELF runner", fs::perms(0644), fs::perms(0744)},
      {"a Windows program (its host runs it)", "MZ runner", fs::perms(0644), fs::perms(0644)},
      {"one that has it already", "#!/bin/sh\n", fs::perms(0750), fs::perms(0750)},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / "Play.exe";
    test::write_file(file, c.bytes);
    fs::permissions(file, c.before);
    EXPECT_THAT(make_program_runnable(file), Succeeds()) << c.what;
    EXPECT_EQ(fs::status(file).permissions(), c.after) << c.what;
    EXPECT_EQ(test::read_file(file), c.bytes) << c.what;
  }
  // A link in the program's place is refused, and what it points at stays as it was.
  const fs::path target = dir / "elsewhere";
  test::write_file(target, "\x7f" "ELF other");
  fs::permissions(target, fs::perms(0644));
  fs::remove(dir / "Play.exe");
  fs::create_symlink(target, dir / "Play.exe");
  EXPECT_FALSE(make_program_runnable(dir / "Play.exe"));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
}

}  // namespace
}  // namespace kvn::platform
