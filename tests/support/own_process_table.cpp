#include "support/own_process_table.h"

#include "support/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvn::test {

namespace {

// "1" inside the namespace, "0" where it could not be had: inherited, so the
// tests' own child processes (helper bodies of this executable) stay put.
constexpr const char* kEnteredVariable = "KVN_TEST_OWN_PROCESS_TABLE";
constexpr const char* kSharedVariable = "KVN_TEST_SHARED_PROCESS_TABLE";
constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t forward_to = 0;

void forward(int signal) {
  if (forward_to > 0) ::kill(static_cast<pid_t>(forward_to), signal);
}

void forward_signals_to(pid_t pid) {
  forward_to = pid;
  struct sigaction action {};
  action.sa_handler = forward;
  sigemptyset(&action.sa_mask);
  for (int s : kForwarded) ::sigaction(s, &action, nullptr);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 1 << 8;
  return status;
}

// pid 1 of the new namespace: its own /proc, then the tests as pid 2, and
// init's work until they end. Returns only in the tests' process.
void become_init(int ready_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    ::_exit(0);
  ::setenv(kEnteredVariable, "1", 1);
  const pid_t tests = ::fork();
  if (tests < 0) ::_exit(0);
  if (tests == 0) {
    ::close(ready_fd);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    return;
  }
  const char ready = '1';
  while (::write(ready_fd, &ready, 1) < 0 && errno == EINTR) {
  }
  ::close(ready_fd);
  forward_signals_to(tests);
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    // Ending here ends every stand-in still running in the namespace.
    if (ended == tests) ::_exit(exit_code_of(status));
    if (ended < 0 && errno != EINTR) ::_exit(1);
  }
}

// The starting process: waits for the namespace's end and ends as the tests did.
[[noreturn]] void stand_by(pid_t init) {
  forward_signals_to(init);
  const int code = exit_code_of(wait_for(init));
  if (code > 128 && code < 128 + NSIG) {
    // The tests ended by a signal (an abort, a crash): so does this process,
    // for the runner's report, without a core dump of its own.
    const struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(code - 128, SIG_DFL);
    ::raise(code - 128);
  }
  ::_exit(code);
}

bool enter() {
  // Read while /proc/self/exe still names the file as the tests see it.
  (void)own_executable();
  if (const char* entered = std::getenv(kEnteredVariable); entered != nullptr && *entered != '\0')
    return std::strcmp(entered, "1") == 0;
  const char* shared = std::getenv(kSharedVariable);
  if ((shared != nullptr && std::strcmp(shared, "1") == 0) || ::geteuid() != 0) {
    ::setenv(kEnteredVariable, "0", 1);
    return false;
  }
  // Only the next child is born into the new namespace; this process's own
  // children stay in the old one, should the namespace not be had.
  const int old_namespace = ::open("/proc/self/ns/pid_for_children", O_RDONLY | O_CLOEXEC);
  int ready[2] = {-1, -1};
  if (old_namespace < 0 || ::pipe2(ready, O_CLOEXEC) != 0 || ::unshare(CLONE_NEWPID) != 0) {
    if (old_namespace >= 0) ::close(old_namespace);
    for (int fd : ready)
      if (fd >= 0) ::close(fd);
    ::setenv(kEnteredVariable, "0", 1);
    return false;
  }
  const pid_t init = ::fork();
  if (init == 0) {
    ::close(ready[0]);
    ::close(old_namespace);
    become_init(ready[1]);
    return true;
  }
  ::setns(old_namespace, CLONE_NEWPID);
  ::close(old_namespace);
  ::close(ready[1]);
  char byte = 0;
  ssize_t n = 0;
  do n = init > 0 ? ::read(ready[0], &byte, 1) : 0;
  while (n < 0 && errno == EINTR);
  ::close(ready[0]);
  if (n == 1) stand_by(init);
  if (init > 0) wait_for(init);
  ::setenv(kEnteredVariable, "0", 1);
  return false;
}

// Before main(), so no thread of the tests has started yet.
[[maybe_unused]] const bool entered_at_start = owns_process_table();

}  // namespace

bool owns_process_table() {
  static const bool owned = enter();
  return owned;
}

}  // namespace kvn::test
