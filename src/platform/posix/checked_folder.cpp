// The held folder on this machine: a directory descriptor opened with
// O_NOFOLLOW after the path guard, names below it opened through
// open_beneath, folders made with mkdirat and entered one level at a time,
// listings read with fdopendir from a descriptor of their own.
#include "platform/checked_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "core/os_error.h"
#include "platform/posix/beneath.h"
#include "platform/posix/entry_kind.h"
#include "platform/posix/unique_fd.h"

namespace kvn::platform {

namespace posix {

namespace {

std::atomic<bool> one_call_enabled{true};

// Splits a relative name into its components; false for an empty name, a
// leading "/" and any empty, "." or ".." component.
bool split_plain(std::string_view relative, std::vector<std::string>& parts) {
  if (relative.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('/', start);
    std::string_view part = relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    parts.emplace_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// One name in `folder`, never through a final link. O_DIRECTORY meets a
// link with ENOTDIR and O_EXCL with EEXIST: a link there is told as ELOOP.
int open_one(int folder, const std::string& name, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == ENOTDIR || errno == EEXIST)) {
    const int saved = errno;
    struct stat st;
    errno = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : saved;
  }
  return fd;
}

int open_by_components(int folder, const std::vector<std::string>& parts, int flags, unsigned mode) {
  UniqueFd held;
  int current = folder;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = open_one(current, parts[i], O_RDONLY | O_DIRECTORY, 0);
    if (next < 0) return -1;
    held.reset(next);
    current = next;
  }
  return open_one(current, parts.back(), flags, mode);
}

long open_in_one_call(int folder, const std::string& relative, int flags, unsigned mode) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  // The call refuses a mode without O_CREAT.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int open_beneath(int folder, std::string_view relative, int flags, unsigned mode) {
  std::vector<std::string> parts;
  if (!split_plain(relative, parts)) {
    errno = EINVAL;
    return -1;
  }
  if (one_call_enabled.load(std::memory_order_relaxed)) {
    const std::string name(relative);
    long fd = open_in_one_call(folder, name, flags, mode);
    if (fd >= 0) return static_cast<int>(fd);
    // ENOSYS: an older kernel; EPERM: a filter that forbids the call (or a
    // true refusal, which the walk meets again). ENOTDIR and EEXIST may hide
    // a final link, which the walk tells apart.
    if (errno == ENOSYS) one_call_enabled.store(false, std::memory_order_relaxed);
    if (errno != ENOSYS && errno != EPERM && errno != ENOTDIR && errno != EEXIST) return -1;
  }
  return open_by_components(folder, parts, flags, mode);
}

void resolve_in_one_call(bool enabled) { one_call_enabled.store(enabled, std::memory_order_relaxed); }

}  // namespace posix

namespace {

std::string link_or_system_text(int error) {
  if (error == ELOOP) return std::string(kLinkRefusedMessage);
  return core::os_error_text(error);
}

}  // namespace

Result<CheckedFolder> CheckedFolder::open(const fs::path& path) {
  KVN_TRY(reject_links_in_path(path));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOTDIR) {
    // O_DIRECTORY meets a final link with ENOTDIR. The guard lets a link of
    // the system's own through (see path_has_link); any other is refused.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      KVN_ASSIGN_OR_RETURN(bool linked, path_has_link(path));
      if (linked) return fail(std::string(kLinkRefusedMessage));
      do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
    } else {
      errno = ENOTDIR;
    }
  }
  if (fd < 0) return fail(core::os_error_text(errno));
  return CheckedFolder(fd, path);
}

CheckedFolder::CheckedFolder(CheckedFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

CheckedFolder& CheckedFolder::operator=(CheckedFolder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

CheckedFolder::~CheckedFolder() {
  if (handle_ >= 0) ::close(handle_);
}

Result<CheckedFolder> CheckedFolder::open_folder(std::string_view relative) const {
  int fd = posix::open_beneath(handle_, relative, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fail(link_or_system_text(errno));
  return CheckedFolder(fd, path_ / fs::path(relative));
}

Result<CheckedFolder> CheckedFolder::create_folders(std::string_view relative) const {
  std::vector<std::string> parts;
  if (!posix::split_plain(relative, parts)) return fail(core::os_error_text(EINVAL));
  posix::UniqueFd held;
  int current = handle_;
  for (const std::string& part : parts) {
    // A name that exists (a link included) is entered below, never replaced.
    if (::mkdirat(current, part.c_str(), 0755) != 0 && errno != EEXIST) return fail(core::os_error_text(errno));
    int next = posix::open_one(current, part, O_RDONLY | O_DIRECTORY, 0);
    if (next < 0) return fail(link_or_system_text(errno));
    held.reset(next);
    current = next;
  }
  return CheckedFolder(held.release(), path_ / fs::path(relative));
}

Result<OutputFile> CheckedFolder::create_file(std::string_view relative, bool exclusive) const {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | (exclusive ? O_EXCL : 0);
  const int fd = posix::open_beneath(handle_, relative, flags, 0644);
  const int error = errno;
  return OutputFile::opened(fd, error, path_ / fs::path(relative));
}

Result<ReadOnlyFile> CheckedFolder::open_file(std::string_view relative) const {
  int fd = posix::open_beneath(handle_, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(link_or_system_text(errno));
  return ReadOnlyFile(fd);
}

Result<std::string> CheckedFolder::read_file_capped(std::string_view relative, std::uint64_t cap,
                                                    std::string_view too_large) const {
  KVN_ASSIGN_OR_RETURN(ReadOnlyFile file, open_file(relative));
  return file.read_capped(cap, too_large);
}

Result<std::vector<FolderEntry>> CheckedFolder::list() const {
  // A descriptor of the listing's own: its position is the listing's.
  int fd;
  do {
    fd = ::openat(handle_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(core::os_error_text(errno));
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return fail(core::os_error_text(error));
  }
  std::vector<FolderEntry> entries;
  int error = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (!entry) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind;
    switch (entry->d_type) {
      case DT_REG: kind = EntryKind::regular; break;
      case DT_DIR: kind = EntryKind::directory; break;
      case DT_LNK: kind = EntryKind::link; break;
      case DT_UNKNOWN: {
        // Drives that do not say the kind in the listing (some FUSE ones).
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          kind = posix::entry_kind_of_mode(st.st_mode);
        } else if (errno == ENOENT) {
          kind = EntryKind::other;  // gone since it was listed
        } else {
          error = errno;
          ::closedir(dir);
          return fail(core::os_error_text(error));
        }
        break;
      }
      default: kind = EntryKind::other; break;
    }
    entries.push_back({std::string(name), kind});
  }
  ::closedir(dir);
  if (error != 0) return fail(core::os_error_text(error));
  return entries;
}

}  // namespace kvn::platform
