// link(2) for hard links and fstat's device and inode numbers for identity.
#include "platform/hard_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"

namespace kvn::platform {

Status create_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) return fail(core::os_error_text(errno));
  return {};
}

std::expected<FileIdentity, FileIdentityFailure> read_file_identity(const std::filesystem::path& path) {
  int fd;
  do {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. A symbolic link is followed,
    // so the identity is that of its target.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  // The flag tells the caller which step failed: true for this open, false for the fstat below.
  if (fd < 0) return std::unexpected(FileIdentityFailure{true, core::os_error_text(errno)});
  struct stat st;
  int rc = ::fstat(fd, &st);
  // Saved before close, which may overwrite errno.
  int error = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(FileIdentityFailure{false, core::os_error_text(error)});
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace kvn::platform
