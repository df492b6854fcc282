// A captured child run on this machine: posix_spawn with both pipes and
// /dev/null as standard input, then poll() over the two read ends until
// both are closed (or, to end at the exit, over a pidfd of the child too
// until it has exited, and then what the pipes already hold), then waitpid.
#include "platform/captured_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>

#include "core/os_error.h"
#include "platform/environment.h"
#include "platform/posix/unique_fd.h"
#include "platform/windows_program_host.h"

extern char** environ;

namespace kvn::platform {

namespace {

namespace fs = std::filesystem;

struct Pipe {
  posix::UniqueFd read;
  posix::UniqueFd write;
};

Status make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(core::last_os_error_text());
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return {};
}

// environ with the extra pairs set on top.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  std::map<std::string, std::size_t> index;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (index.count(name)) continue;
    index[name] = out.size();
    out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : extra) {
    std::string entry = name + "=" + value;
    if (auto it = index.find(name); it != index.end()) {
      out[it->second] = std::move(entry);
    } else {
      index[name] = out.size();
      out.push_back(std::move(entry));
    }
  }
  return out;
}

void keep(std::string& into, const char* data, std::size_t n, std::size_t cap) {
  if (into.size() >= cap) return;
  into.append(data, std::min(n, cap - into.size()));
}

}  // namespace

std::optional<fs::path> find_program_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string path = env_raw("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

Result<CapturedRun> run_captured(const fs::path& program, const std::vector<std::string>& args,
                                 const CapturedRunOptions& options) {
  fs::path file = program;
  if (!program.has_parent_path()) {
    if (auto found = find_program_on_path(program.string())) file = *found;
  } else if (options.working_folder && program.is_relative()) {
    file = *options.working_folder / program;
  }
  std::vector<std::string> argv_text{program.string()};
  // A Windows program runs through the host, which takes the program's path
  // and then its arguments.
  if (auto windows = has_windows_executable_header(file); windows && *windows) {
    auto host = windows_program_host();
    if (!host) return fail(std::string(kNeedsWindowsMessage));
    argv_text = {host->string(), file.string()};
    file = host->has_parent_path() ? *host : find_program_on_path(host->string()).value_or(*host);
  }
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(options.extra_env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe out, err;
  KVN_TRY(make_pipe(out));
  KVN_TRY(make_pipe(err));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  if (options.working_folder) posix_spawn_file_actions_addchdir_np(&actions, options.working_folder->c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(core::os_error_text(rc));
  out.write.reset();
  err.write.reset();

  // A pidfd becomes readable when the child exits. Without one (an old
  // kernel) the run ends when the pipes close, as it does when not asked.
  posix::UniqueFd exited;
  if (options.end_at_exit) exited.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  CapturedRun run;
  char buffer[65536];
  pollfd fds[3] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {exited.get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  // Reads what one ready pipe offers; a closed or failed pipe leaves the set.
  auto read_ready = [&](int i) {
    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      keep(*sinks[i], buffer, static_cast<std::size_t>(n), options.keep_bytes);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fds[i].fd = -1;
      --open_count;
    }
  };
  bool has_exited = false;
  while (open_count > 0 && !has_exited) {
    int ready = ::poll(fds, exited.get() >= 0 ? 3 : 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors; the wait below still reaps the child
    }
    for (int i = 0; i < 2; ++i)
      if (fds[i].fd >= 0 && fds[i].revents != 0) read_ready(i);
    if (exited.get() >= 0 && fds[2].revents != 0) has_exited = true;
  }
  if (has_exited) {
    // Everything the program wrote before its exit is in the pipes now; a
    // process it left behind may go on writing, but only for so long.
    const auto until = std::chrono::steady_clock::now() + *options.end_at_exit;
    while (open_count > 0 && std::chrono::steady_clock::now() < until) {
      int ready = ::poll(fds, 2, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      for (int i = 0; i < 2; ++i)
        if (fds[i].fd >= 0 && fds[i].revents != 0) read_ready(i);
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(core::last_os_error_text());
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

void set_env_var(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

}  // namespace kvn::platform
