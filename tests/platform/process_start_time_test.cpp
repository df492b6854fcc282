// The start time and the start mark of a process, which tell a recorded
// process apart from a later one given the same id: a real child, alive,
// ended but not yet collected, and gone.
#include "platform/process_start_time.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/result_matchers.h"

namespace kvn::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

TEST(ProcessStartTime, IsWhenTheProcessStartedAndNothingOnceItHasEnded) {
  const auto before = Clock::now();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto pid = static_cast<std::uint32_t>(child);
  // Ended and collected on every way out, a failed expectation included.
  struct Reaper {
    pid_t pid;
    bool collected = false;
    ~Reaper() {
      if (collected) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  auto started = process_start_time(pid);
  auto mark = process_start_mark(pid);
  ASSERT_THAT(mark, Succeeds());
  ASSERT_TRUE(mark->has_value());
  auto again = process_start_mark(pid);
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ(*again, *mark) << "one process, one mark";
  ASSERT_THAT(started, Succeeds());
  ASSERT_TRUE(started->has_value());
  // Within the system's tick and the boot time's rounding of the moment of the fork.
  EXPECT_GE(**started, before - 1s);
  EXPECT_LE(**started, Clock::now() + 1s);

  // Ended but not yet collected: a zombie.
  ::kill(child, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  auto zombie = process_start_time(pid);
  ASSERT_THAT(zombie, Succeeds());
  EXPECT_FALSE(zombie->has_value()) << "an ended process that nobody has collected yet";
  auto zombie_mark = process_start_mark(pid);
  ASSERT_THAT(zombie_mark, Succeeds());
  EXPECT_FALSE(zombie_mark->has_value());
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  reaper.collected = true;
  auto gone = process_start_time(pid);
  ASSERT_THAT(gone, Succeeds());
  EXPECT_FALSE(gone->has_value());
  auto none = process_start_time(0);
  ASSERT_THAT(none, Succeeds());
  EXPECT_FALSE(none->has_value());
  auto gone_mark = process_start_mark(pid);
  ASSERT_THAT(gone_mark, Succeeds());
  EXPECT_FALSE(gone_mark->has_value());
}

}  // namespace
}  // namespace kvn::platform
