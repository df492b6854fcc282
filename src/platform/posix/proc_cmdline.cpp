/*
 * Reads the leading arguments of a process from /proc and finds the one that names a program run
 * through the Windows program host. The vector from read_command_line is what hosted_program_index
 * searches, so a caller has to ask for at least three arguments for the interpreter case to be
 * found. Folders are cut off before names are compared, and the comparison is case-sensitive.
 */
#include "platform/posix/proc_cmdline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/windows_program_host.h"

namespace kvn::platform::posix {

namespace {

// Three paths of the longest length the system allows.
constexpr std::size_t kReadLimit = 3 * 4096;

}  // namespace

std::vector<std::string> read_command_line(std::uint32_t pid, std::size_t count) {
  std::vector<std::string> args;
  std::string file = "/proc/" + std::to_string(pid) + "/cmdline";
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  char bytes[kReadLimit];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    ssize_t n = ::read(fd, bytes + have, sizeof bytes - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::string_view rest(bytes, have);
  while (args.size() < count) {
    // Each argument ends in a NUL, so the bytes "a\0b\0c" give "a" and "b" and drop the unfinished
    // "c".
    std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) break;  // cut off by the limit: not trusted
    args.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return args;
}

std::string_view last_path_component(std::string_view text) {
  std::size_t cut = text.find_last_of("/\\");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

std::size_t hosted_program_index(const std::vector<std::string>& args, std::string_view exe_name) {
  auto host = windows_program_host();
  if (!host || args.empty()) return std::string_view::npos;
  const std::string host_name = host->filename().string();
  if (host_name.empty()) return std::string_view::npos;
  // The executable's name counts too, as a process may set args[0] freely. With a host named "h",
  // {"/bin/h", "C:\x.exe"} gives 1 and {"sh", "/bin/h", "C:\x.exe"} gives 2.
  if (last_path_component(args[0]) == host_name || exe_name == host_name) return args.size() > 1 ? 1 : std::string_view::npos;
  if (args.size() > 2 && last_path_component(args[1]) == host_name) return 2;
  return std::string_view::npos;
}

}  // namespace kvn::platform::posix
