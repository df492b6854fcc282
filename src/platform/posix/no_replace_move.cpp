// renameat2 with RENAME_NOREPLACE; on a file system without it, a hard link
// under the new name (which also never replaces) and removal of the old one.
#include "platform/no_replace_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"

namespace kvn::platform {

Status move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(core::last_os_error_text());
  if (::link(from.c_str(), to.c_str()) != 0) return fail(core::last_os_error_text());
  if (::unlink(from.c_str()) != 0) return fail(core::last_os_error_text());
  return {};
}

}  // namespace kvn::platform
