// Runs a piece of a test as an ordinary user, so folders without read or
// write permission really refuse it. When the tests run as root (which
// bypasses permissions) the piece runs in a forked child that has dropped
// to the user "nobody"; its exit code carries the verdict.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace kvn::test {

// The piece answers 0 for success; anything else is its failure code.
inline int run_unprivileged(const std::function<int()>& piece) {
  if (::geteuid() != 0) return piece();
  pid_t pid = ::fork();
  if (pid < 0) return 100;
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(101);
    ::_exit(piece());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

// Lets the unprivileged user into a temporary folder tree (mkdtemp makes it 0700).
inline void open_for_everyone(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
}

}  // namespace kvn::test
