// The one process starter on this machine: posix_spawn with an argument
// list, the chosen standard streams on /dev/null and, where asked, a
// working folder and a session of its own; a detached thread collects the
// exit so no zombie stays behind. A program without a folder is looked up on PATH here, so the file
// that is checked is the file that runs. A Windows program (a file that
// starts with "MZ") is started through the Windows program host, or refused
// when none is set; a file the kernel cannot execute is an error, never a
// shell script. A start returns once the program runs (its exec has
// completed), as a process Windows creates is listed under its name at once.
#include "platform/process.h"
#include "platform/process_start.h"
#include "platform/windows_program_host.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "core/os_error.h"
#include "platform/environment.h"
#include "platform/posix/proc_cmdline.h"
#include "platform/process_start_time.h"

extern char** environ;

namespace kvn::platform {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a start waits for its program's exec to complete: far beyond any
// start on a loaded machine, short enough that a child stuck in its exec
// (a program on a hung network folder) does not hold the caller for ever.
constexpr auto kExecCompletionBound = 10s;

// Gone, or a zombie: its exit has happened (or /proc cannot tell).
bool process_has_ended(pid_t pid) {
  auto started = process_start_time(static_cast<std::uint32_t>(pid));
  return !started || !*started;
}

// posix_spawn returns as soon as the child's exec has replaced its memory,
// before the new program's arguments are in place: until then its command
// line reads empty, so a process listing knows it only by its executable
// (for a Windows program that is the host, not the program) and a check
// for the program by name right after the start finds nothing. On a busy
// machine that moment lasts. Wait until the command line reads, or the
// child has ended.
void wait_until_exec_completes(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kExecCompletionBound;
  auto pause = 50us;
  while (posix::read_command_line(static_cast<std::uint32_t>(pid), 1).empty() && !process_has_ended(pid) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, 10ms);
  }
}

struct StartPlan {
  std::string program;
  std::vector<std::string> args;  // after the program's own name
  bool null_stdin = false;
  bool null_stdout = true;
  bool null_stderr = false;
  std::optional<fs::path> working_folder;
  bool own_session = false;  // setsid(): a group and session of its own, no controlling terminal
};

// The file PATH names for a program without a folder, as execvp finds it:
// the first entry holding an executable file of that name. The name itself
// when none does (the start then fails with "not found").
std::string find_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  std::string path = env_raw("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return name;
    start = end + 1;
  }
}

Result<std::uint32_t> start(const StartPlan& plan) {
  std::string file = find_on_path(plan.program);
  std::vector<std::string> argv_text{plan.program};
  // A Windows program runs through the host, which takes the program's path
  // and then its arguments; a file that cannot be read falls through to the
  // start below, which reports why.
  // (a relative path names a file in the working folder, where it starts).
  fs::path checked = plan.working_folder && fs::path(file).is_relative() ? *plan.working_folder / file : fs::path(file);
  if (auto windows = has_windows_executable_header(checked); windows && *windows) {
    auto host = windows_program_host();
    if (!host) return fail(std::string(kNeedsWindowsMessage));
    argv_text = {host->string(), file};
    file = find_on_path(host->string());
  }
  argv_text.insert(argv_text.end(), plan.args.begin(), plan.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (plan.null_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (plan.null_stdout) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (plan.null_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (plan.working_folder) posix_spawn_file_actions_addchdir_np(&actions, plan.working_folder->c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (plan.own_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(core::os_error_text(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  wait_until_exec_completes(pid);
  return static_cast<std::uint32_t>(pid);
}

}  // namespace

bool needs_windows_program_host() { return true; }

Status make_program_runnable(const std::filesystem::path& program) {
  if (auto windows = has_windows_executable_header(program); windows && *windows) return {};
  int fd = ::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(core::os_error_text(errno));
  struct stat info;
  Status result;
  if (::fstat(fd, &info) != 0) {
    result = fail(core::os_error_text(errno));
  } else if (S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) == 0 &&
             ::fchmod(fd, (info.st_mode & 07777) | S_IXUSR) != 0) {
    result = fail(core::os_error_text(errno));
  }
  ::close(fd);
  return result;
}

Result<int> start_detached(const std::string& program, const std::vector<std::string>& args) {
  // The child must not write into our standard output (the catalog-cli line).
  KVN_ASSIGN_OR_RETURN(std::uint32_t pid, start({.program = program, .args = args}));
  return static_cast<int>(pid);
}

Status open_folder_in_file_manager(const std::filesystem::path& folder) {
  KVN_TRY(start_detached("xdg-open", {folder.string()}));
  return {};
}

Result<std::uint32_t> start_hidden_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const std::filesystem::path& working_folder) {
  return start({.program = program.string(),
                .args = args,
                .null_stdin = true,
                .null_stdout = true,
                .null_stderr = true,
                .working_folder = working_folder});
}

Result<std::uint32_t> start_independent_process(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::filesystem::path& working_folder) {
  return start({.program = program.string(),
                .args = args,
                .null_stdin = true,
                .null_stdout = true,
                .null_stderr = true,
                .working_folder = working_folder,
                .own_session = true});
}

}  // namespace kvn::platform
