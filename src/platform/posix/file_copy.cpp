// A read and write loop, so every failure is the errno of the call that
// failed (ENOSPC from write, not EIO from a short sendfile).
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/read_only_file.h"

namespace kvn::platform {

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  posix::UniqueFd in(open_retrying(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return fail(core::os_error_text(errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(core::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(core::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFileMessage));
  const mode_t permissions = st.st_mode & 07777;

  posix::UniqueFd out(open_retrying(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, permissions));
  if (!out) return fail(core::os_error_text(errno));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(core::os_error_text(errno));
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(core::os_error_text(errno));
      }
      done += w;
    }
  }
  // The mode given to open passes through the umask, and an existing file keeps its own.
  if (::fchmod(out.get(), permissions) != 0) return fail(core::os_error_text(errno));
  // A failure of the close itself is a delayed write error.
  if (out.close() != 0) return fail(core::os_error_text(errno));
  return {};
}

}  // namespace kvn::platform
