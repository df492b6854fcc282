// /proc/<pid>/stat for the state, /proc/<pid>/exe against /proc/self/exe for
// the executable: the same file (device and inode), or, once the launcher's
// file has been replaced on disk, the same path the kernel keeps for it.
#include "platform/own_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "core/os_error.h"

namespace kvn::platform {

namespace {

std::string exe_link_text(const std::string& link) {
  char buffer[4096];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

// The state letter after the command name in parentheses.
char process_state(const std::string& proc) {
  std::ifstream in(proc + "/stat");
  std::string line;
  if (!std::getline(in, line)) return '?';
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return '?';
  return line[close + 2];
}

}  // namespace

Result<bool> process_runs_own_executable(std::uint32_t pid) {
  struct stat self_exe;
  if (::stat("/proc/self/exe", &self_exe) != 0) return fail(core::last_os_error_text());
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat entry;
  if (pid == 0 || ::stat(proc.c_str(), &entry) != 0) return false;
  char state = process_state(proc);
  if (state == 'Z' || state == 'X' || state == '?') return false;
  struct stat other_exe;
  if (::stat((proc + "/exe").c_str(), &other_exe) != 0) return false;  // gone, or another user's program
  if (other_exe.st_dev == self_exe.st_dev && other_exe.st_ino == self_exe.st_ino) return true;
  std::string other = exe_link_text(proc + "/exe");
  return !other.empty() && other == exe_link_text("/proc/self/exe");
}

}  // namespace kvn::platform
