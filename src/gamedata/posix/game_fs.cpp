// POSIX implementation of the game-data file facilities: lstat/stat for
// attributes, opendir for listings, realpath for canonical folders, and
// O_NONBLOCK opens so that a FIFO named like an archive cannot hang a reader.
#include "gamedata/game_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/os_error.h"

namespace kvn::gamedata {

namespace {

EntryInfo info_of(const struct stat& st) {
  EntryInfo info;
  if (S_ISREG(st.st_mode))
    info.kind = EntryKind::regular;
  else if (S_ISDIR(st.st_mode))
    info.kind = EntryKind::directory;
  else if (S_ISLNK(st.st_mode))
    info.kind = EntryKind::link;
  else
    info.kind = EntryKind::other;
  info.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return info;
}

}  // namespace

Result<EntryInfo> entry_info(const fs::path& path, bool follow_links) {
  struct stat st;
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return fail(core::os_error_text(errno));
  return info_of(st);
}

Result<std::vector<std::string>> list_folder_names(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return fail(core::os_error_text(errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return fail(core::os_error_text(errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

Result<fs::path> canonical_folder(const fs::path& folder) {
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
  if (!resolved) return fail(core::os_error_text(errno));
  return fs::path(resolved.get());
}

std::expected<ReadOnlyFile, ReadOnlyFile::OpenFailure> ReadOnlyFile::open(const fs::path& path,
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

Result<std::size_t> ReadOnlyFile::read_some(void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(handle_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(core::os_error_text(errno));
  }
}

Result<std::string> ReadOnlyFile::read_at_most(std::uint64_t max_bytes, std::uint64_t reserve) {
  // Read straight into the reserved buffer; once it is full, probe with a
  // small chunk so that a file of exactly the expected size costs no second
  // allocation, and grow only when the file really is longer.
  std::string bytes(static_cast<std::size_t>(std::min(reserve, max_bytes)), '\0');
  std::size_t filled = 0;
  char probe[65536];
  while (filled < max_bytes) {
    if (filled < bytes.size()) {
      KVN_ASSIGN_OR_RETURN(std::size_t n, read_some(bytes.data() + filled, bytes.size() - filled));
      if (n == 0) break;
      filled += n;
      continue;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof probe, max_bytes - filled));
    KVN_ASSIGN_OR_RETURN(std::size_t n, read_some(probe, want));
    if (n == 0) break;
    bytes.resize(filled);
    bytes.append(probe, n);
    filled += n;
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace kvn::gamedata
