// Whether a recorded managed run still lives is decided by when its process
// started, against the session's start (the time in its id) and the moment
// active-launch.json recorded it, so every copy of the launcher answers the
// same and a process that was later given the same id is not the run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kvn::runner
