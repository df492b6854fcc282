// Process snapshot from /proc. A process that ends while it is being read,
// or whose exe link belongs to another user, keeps the names that could be
// read. A program started through the Windows program host is known by its
// own name too, taken from the program path in the host's command line.
#include "platform/process_snapshot.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "core/os_error.h"
#include "platform/posix/proc_cmdline.h"

namespace kvn::platform {

namespace {

std::string exe_name(const std::string& proc_dir) {
  char buffer[4096];
  ssize_t n = ::readlink((proc_dir + "/exe").c_str(), buffer, sizeof buffer);
  if (n <= 0) return {};
  std::string_view target(buffer, static_cast<std::size_t>(n));
  if (target.ends_with(" (deleted)")) target.remove_suffix(10);
  return std::string(posix::last_path_component(target));
}

void add_name(ProcessEntry& process, std::string_view name) {
  if (name.empty() || std::find(process.names.begin(), process.names.end(), name) != process.names.end()) return;
  process.names.emplace_back(name);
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
    std::string exe = exe_name("/proc/" + std::string(name));
    std::vector<std::string> args = posix::read_command_line(process.id, 3);
    add_name(process, exe);
    if (!args.empty()) add_name(process, posix::last_path_component(args[0]));
    if (std::size_t hosted = posix::hosted_program_index(args, exe); hosted != std::string_view::npos)
      add_name(process, posix::last_path_component(args[hosted]));
    processes.push_back(std::move(process));
  }
  ::closedir(proc);
  std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return processes;
}

}  // namespace kvn::platform
