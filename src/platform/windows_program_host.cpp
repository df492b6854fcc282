// The parts of the Windows program host that need no system call of their
// own: the header check and the variable.
#include "platform/windows_program_host.h"

#include "platform/environment.h"
#include "platform/read_only_file.h"

namespace kvn::platform {

Result<bool> has_windows_executable_header(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail(file.error().text);
  char head[2];
  std::size_t have = 0;
  while (have < sizeof head) {
    KVN_ASSIGN_OR_RETURN(std::size_t n, file->read_some(head + have, sizeof head - have));
    if (n == 0) return fail(std::string("unexpected end of file"));
    have += n;
  }
  return head[0] == 'M' && head[1] == 'Z';
}

std::optional<std::filesystem::path> windows_program_host() {
  auto value = env_raw(kWindowsProgramHostVariable);
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace kvn::platform
