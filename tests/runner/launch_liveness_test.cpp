// Whether a recorded managed run still lives is decided by its process's
// start: by the start mark recorded with it, or, for an older record, by
// when it started against the session's start (the time in its id) and the
// moment active-launch.json recorded it. So every copy of the launcher
// answers the same and a process that was later given the same id is not
// the run; a session time past the clock's range names no run at all.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/process_start_time.h"
#include "runner/launch_session.h"
#include "support/result_matchers.h"

namespace kvn::runner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

std::string session_at(Clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  return std::to_string(ns.count()) + "-4242";
}

class Child {
 public:
  Child() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~Child() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

TEST(SessionProcess, IsAliveOnlyWhileTheProcessStartedWithinItsSessionsStart) {
  const auto now = Clock::now();
  Child run;
  struct Case {
    const char* what;
    std::string session;
    std::optional<Clock::time_point> recorded;
    bool alive;
  } cases[] = {
      {"started just after the session's start and before the record", session_at(now - 1s), now + 1s, true},
      {"no record time known", session_at(now - 1s), std::nullopt, true},
      {"a session that started after the process (an older process)", session_at(now + 1h), std::nullopt, false},
      {"a stale record: the process came long after it", session_at(now - 2h), now - 2h, false},
      {"a session whose record time is unknown, long before the process", session_at(now - 2h), std::nullopt, false},
      {"a record written long after its session's start", session_at(now - 2h), now, false},
      {"a start that waited for an elevation prompt", session_at(now - 3min), now + 1s, true},
      {"a session id without its time", "AB-12", now, false},
      {"a session id with a time past any clock", "99999999999999999999999999-1", now, false},
      // Times at and past the end of the clock's range, with no room for the start window.
      {"the clock's last nanosecond", "9223372036854775807-1", now, false},
      {"one past the clock's range", "9223372036854775808-1", now, false},
      {"the largest unsigned time", "18446744073709551615-1", now, false},
      {"the clock's last nanosecond, no record time", "9223372036854775807-1", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto alive = session_process_is_alive(c.session, run.pid(), c.recorded);
    ASSERT_THAT(alive, Succeeds()) << c.what;
    EXPECT_EQ(*alive, c.alive) << c.what;
  }
  run.end();
  auto ended = session_process_is_alive(session_at(now - 1s), run.pid(), now + 1s);
  ASSERT_THAT(ended, Succeeds());
  EXPECT_FALSE(*ended);
}

// With the run's start mark recorded, the mark alone tells the run from a
// later process of that id: the times, which a step of the system clock
// moves, no longer count; the session id must still hold a time.
TEST(SessionProcess, WithARecordedStartMarkIsAliveWhileThatProcessLives) {
  const auto now = Clock::now();
  Child run;
  auto mark = platform::process_start_mark(run.pid());
  ASSERT_THAT(mark, Succeeds());
  ASSERT_TRUE(mark->has_value());
  const nlohmann::json ours = **mark;
  struct Case {
    const char* what;
    std::string session;
    std::optional<Clock::time_point> recorded;
    nlohmann::json mark;
    bool alive;
  } cases[] = {
      {"its mark, with times an hour off", session_at(now - 1h), now - 1h, ours, true},
      {"its mark, with times an hour ahead", session_at(now + 1h), now + 1h, ours, true},
      {"another process's mark", session_at(now - 1s), now + 1s, **mark + "0", false},
      {"a mark that is not text", session_at(now - 1s), now + 1s, 5, false},
      {"its mark, a session id without its time", "AB-12", now, ours, false},
      {"its mark, a session time past the clock", "9223372036854775808-1", now, ours, false},
  };
  for (const Case& c : cases) {
    auto alive = session_process_is_alive(c.session, run.pid(), c.recorded, c.mark);
    ASSERT_THAT(alive, Succeeds()) << c.what;
    EXPECT_EQ(*alive, c.alive) << c.what;
  }
  run.end();
  auto ended = session_process_is_alive(session_at(now - 1s), run.pid(), now + 1s, ours);
  ASSERT_THAT(ended, Succeeds());
  EXPECT_FALSE(*ended);
}

}  // namespace
}  // namespace kvn::runner
