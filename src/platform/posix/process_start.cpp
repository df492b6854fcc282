// posix_spawn with a working folder and the three standard streams on
// /dev/null. A file without an executable header the kernel knows
// (ENOEXEC) is handed to /bin/sh, as execvp does.
#include "platform/process_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "core/os_error.h"

extern char** environ;

namespace kvn::platform {

namespace {

int spawn(pid_t& pid, const std::string& program, std::vector<std::string> argv_text,
          const std::filesystem::path& working_folder) {
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

Result<std::uint32_t> start_hidden_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const std::filesystem::path& working_folder) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = 0;
  int rc = spawn(pid, program.string(), argv, working_folder);
  if (rc == ENOEXEC) {
    argv.insert(argv.begin(), "/bin/sh");
    rc = spawn(pid, "/bin/sh", argv, working_folder);
  }
  if (rc != 0) return fail(core::os_error_text(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<std::uint32_t>(pid);
}

}  // namespace kvn::platform
