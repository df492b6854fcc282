// The read-only file on this machine: O_NONBLOCK opens (so a FIFO named
// like a game archive or a save cannot hang a reader), O_NOFOLLOW where a
// final link is refused, fstat for the open file's own type and size.
#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "core/os_error.h"
#include "platform/posix/entry_kind.h"

namespace kvn::platform {

namespace {

EntryInfo info_of(const struct stat& st) {
  EntryInfo info;
  info.kind = posix::entry_kind_of_mode(st.st_mode);
  info.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return info;
}

// Grows `bytes` (of which `filled` are in use) to hold at least `needed`
// bytes: doubling, so all the copies together move fewer bytes than the
// final size, but never past `limit`. A fresh string reserves exactly what
// it is asked for, where growing one in place may double it past the limit.
void grow(std::string& bytes, std::size_t filled, std::size_t needed, std::size_t limit) {
  std::size_t target = std::min(limit, std::max(needed, filled * 2));
  std::string bigger;
  bigger.reserve(target);
  bigger.assign(bytes.data(), filled);
  bigger.resize(target);
  bytes.swap(bigger);
}

}  // namespace

Result<EntryInfo> entry_info(const std::filesystem::path& path, bool follow_links) {
  struct stat st;
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return fail(core::os_error_text(errno));
  return info_of(st);
}

std::expected<ReadOnlyFile, ReadOnlyFile::OpenFailure> ReadOnlyFile::open(const std::filesystem::path& path,
                                                                         bool refuse_final_link) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (refuse_final_link ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    return std::unexpected(OpenFailure{core::os_error_text(error), refuse_final_link && error == ELOOP});
  }
  return ReadOnlyFile(fd);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ >= 0) ::close(handle_);
}

Result<EntryInfo> ReadOnlyFile::info() const {
  struct stat st;
  if (::fstat(handle_, &st) != 0) return fail(core::os_error_text(errno));
  return info_of(st);
}

Result<EntryInfo> ReadOnlyFile::regular_info() const {
  KVN_ASSIGN_OR_RETURN(EntryInfo info, this->info());
  if (info.kind == EntryKind::directory) return fail(core::os_error_text(EISDIR));
  if (info.kind != EntryKind::regular) return fail(std::string(kNotRegularFileMessage));
  return info;
}

Result<std::size_t> ReadOnlyFile::read_some(void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(handle_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(core::os_error_text(errno));
  }
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
  for (;;) {
    ssize_t n = ::pread(handle_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(core::os_error_text(errno));
  }
}

void ReadOnlyFile::expect_sequential_reading() const {
  (void)::posix_fadvise(handle_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

Result<std::string> ReadOnlyFile::read_at_most(std::uint64_t max_bytes, std::uint64_t reserve) {
  const auto limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::size_t>::max() / 2));
  try {
    // Read straight into the reserved buffer; once it is full, probe with a
    // small chunk so that a file of exactly the expected size costs no second
    // allocation, and grow only when the file really is longer.
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(reserve, limit)), '\0');
    std::size_t filled = 0;
    char probe[65536];
    while (filled < limit) {
      if (filled < bytes.size()) {
        KVN_ASSIGN_OR_RETURN(std::size_t n, read_some(bytes.data() + filled, bytes.size() - filled));
        if (n == 0) break;
        filled += n;
        continue;
      }
      std::size_t want = std::min(sizeof probe, limit - filled);
      KVN_ASSIGN_OR_RETURN(std::size_t n, read_some(probe, want));
      if (n == 0) break;
      grow(bytes, filled, filled + n, limit);
      std::memcpy(bytes.data() + filled, probe, n);
      filled += n;
    }
    bytes.resize(filled);
    return bytes;
  } catch (const std::bad_alloc&) {
    // A save may take half a gigabyte; running out of memory for it is a
    // read failure like any other, not the end of the process.
    return fail(core::os_error_text(ENOMEM));
  }
}

Result<std::string> ReadOnlyFile::read_capped(std::uint64_t cap, std::string_view too_large) {
  KVN_ASSIGN_OR_RETURN(EntryInfo info, this->info());
  if (info.size > cap) return fail(std::string(too_large));
  KVN_ASSIGN_OR_RETURN(std::string content, read_at_most(cap + 1, info.size));
  if (content.size() > cap) return fail(std::string(too_large));
  return content;
}

Result<CappedBytes> read_regular_file_capped(const std::filesystem::path& path, std::uint64_t cap,
                                             bool refuse_final_link) {
  auto file = ReadOnlyFile::open(path, refuse_final_link);
  if (!file) return fail(std::move(file.error().text));
  KVN_ASSIGN_OR_RETURN(EntryInfo info, file->regular_info());
  const std::uint64_t limit = cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1;
  // The size is only a hint for the first buffer: the file may be being
  // rewritten, so the read itself decides, up to cap + 1 bytes.
  KVN_ASSIGN_OR_RETURN(std::string bytes, file->read_at_most(limit, std::min(info.size, limit)));
  CappedBytes out;
  out.over_cap = bytes.size() > cap;
  out.bytes = std::move(bytes);
  return out;
}

}  // namespace kvn::platform
