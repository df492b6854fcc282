/*
 * Starts a program, looked up through PATH, with this process's environment and returns its pid
 * without waiting for it to end. Opening a folder goes through the same path, so its success means
 * that xdg-open was started, not that a window appeared.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "core/os_error.h"

extern char** environ;

namespace kvn::platform {

Result<int> start_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into storage, which must not grow or change until the spawn has returned.
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child must not write into our standard output (the catalog-cli line).
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) return fail(core::os_error_text(rc));
  // Waiting collects the exit status; without it the ended child would stay a zombie while this
  // process runs.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<int>(pid);
}

Status open_folder_in_file_manager(const std::filesystem::path& folder) {
  KVN_TRY(start_detached("xdg-open", {folder.string()}));
  return {};
}

}  // namespace kvn::platform
