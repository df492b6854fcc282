// A real process that sleeps until killed, started from `program` (a copy of
// /bin/sleep or a link to it named like the game): what the launcher's
// "is the game running?" check finds. glibc's posix_spawn returns once the
// program has been executed, so /proc already names it. Killed and reaped
// when the object goes.
//
//   fs::copy_file("/bin/sleep", dir / "Play.exe");
//   test::SleepingChild game(dir / "Play.exe");
//   ASSERT_GT(game.pid(), 0);
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kvn::test {

class SleepingChild {
 public:
  explicit SleepingChild(const std::filesystem::path& program, int seconds = 120) {
    std::string path = program.string();
    std::string duration = std::to_string(seconds);
    char* argv[] = {path.data(), duration.data(), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
  ~SleepingChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // -1 when it could not be started.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace kvn::test
