// POSIX implementation of file_sha256: a plain read loop over an O_NOFOLLOW
// descriptor into the fast file digest.
#include "platform/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/os_error.h"
#include "core/sha256.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/posix/unique_fd.h"
#include "platform/read_only_file.h"

namespace kvn::platform {

Result<std::string> file_sha256(const std::filesystem::path& path) {
  KVN_TRY(reject_links_in_path(path));
  // Without blocking: a FIFO or a device in a file's place is refused at
  // once below, never waited on.
  posix::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!file) {
    if (errno == ELOOP) return fail(std::string(kLinkRefusedMessage));
    return fail(core::os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(core::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(core::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFileMessage));
  // The whole file is read once, front to back: tell the kernel to read ahead.
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  KVN_ASSIGN_OR_RETURN(core::Sha256Digest digest, core::Sha256Digest::start());
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBufferBytes);
  for (;;) {
    ssize_t n = ::read(file.get(), buffer.get(), kHashBufferBytes);
    if (n < 0) return fail(core::os_error_text(errno));
    if (n == 0) break;
    digest.update(buffer.get(), static_cast<std::size_t>(n));
  }
  return digest.finish_hex();
}

Result<std::string> file_sha256(ReadOnlyFile& file) {
  KVN_TRY(file.regular_info());
  return regular_file_sha256(file);
}

Result<std::string> regular_file_sha256(ReadOnlyFile& file) {
  file.expect_sequential_reading();
  KVN_ASSIGN_OR_RETURN(core::Sha256Digest digest, core::Sha256Digest::start());
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBufferBytes);
  for (;;) {
    KVN_ASSIGN_OR_RETURN(std::size_t n, file.read_some(buffer.get(), kHashBufferBytes));
    if (n == 0) break;
    digest.update(buffer.get(), n);
  }
  return digest.finish_hex();
}

}  // namespace kvn::platform
