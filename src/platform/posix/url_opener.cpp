// xdg-open through posix_spawnp, found on PATH like any desktop program.
#include "platform/url_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>

#include "core/os_error.h"

extern char** environ;

namespace kvn::platform {

Status open_url_in_browser(std::string_view address) {
  // A leading '-' would reach xdg-open as an option, and a NUL inside would cut the argument short
  // at that point.
  if (address.empty() || address.front() == '-' || address.find('\0') != std::string_view::npos)
    return fail("not a web address");
  std::string program = "xdg-open";
  // The view need not end in a NUL, while argv needs writable text that does.
  std::string argument(address);
  char* argv[] = {program.data(), argument.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(core::os_error_text(rc));
  // Success means only that xdg-open was started: its exit status is collected here and dropped.
  // The pid is captured by value because this thread can outlive the call.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace kvn::platform
