// Process snapshot from /proc. A process that ends while it is being read,
// or whose exe link belongs to another user, keeps the names that could be
// read.
#include "platform/process_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>

#include "core/os_error.h"

namespace kvn::platform {

namespace {

std::string last_component(std::string_view text) {
  std::size_t cut = text.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

std::string exe_name(const std::string& proc_dir) {
  char buffer[4096];
  ssize_t n = ::readlink((proc_dir + "/exe").c_str(), buffer, sizeof buffer);
  if (n <= 0) return {};
  std::string_view target(buffer, static_cast<std::size_t>(n));
  if (target.ends_with(" (deleted)")) target.remove_suffix(10);
  return last_component(target);
}

std::string argv0_name(const std::string& proc_dir) {
  int fd = ::open((proc_dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return {};
  std::string_view args(buffer, static_cast<std::size_t>(n));
  return last_component(args.substr(0, args.find('\0')));
}

}  // namespace

Result<std::vector<ProcessEntry>> process_snapshot() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return fail(core::last_os_error_text());
  std::vector<ProcessEntry> processes;
  while (dirent* entry = ::readdir(proc)) {
    std::string_view name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    ProcessEntry process;
    if (std::from_chars(name.data(), name.data() + name.size(), process.id).ec != std::errc()) continue;
    std::string dir = "/proc/" + std::string(name);
    for (std::string n : {exe_name(dir), argv0_name(dir)})
      if (!n.empty() && std::find(process.names.begin(), process.names.end(), n) == process.names.end())
        process.names.push_back(std::move(n));
    processes.push_back(std::move(process));
  }
  ::closedir(proc);
  std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return processes;
}

}  // namespace kvn::platform
