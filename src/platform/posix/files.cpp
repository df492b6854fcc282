// POSIX implementation of the file services: lstat walks for the link guard,
// O_EXCL temporary files with fsync and rename for atomic replacement, and
// flock locks on O_CLOEXEC descriptors (flock locks belong to the open file
// description, so two opens in one process conflict, unlike fcntl locks).
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <sodium.h>

#include "core/os_error.h"
#include "core/path_text.h"
#include "platform/read_only_file.h"

namespace kvn::platform {

namespace {

// A link the user could not have placed: owned by root, in a root-owned
// folder that nobody else may write, while we are not root ourselves.
bool is_trusted_system_link(const struct stat& link, const fs::path& parent) {
  // For a process running as root no link is exempted, since the current user could then have
  // placed any of them.
  if (geteuid() == 0 || link.st_uid != 0) return false;
  struct stat folder;
  if (::lstat(parent.c_str(), &folder) != 0) return false;
  // A folder of mode 0755 passes. One of mode 0775 or 1777, such as /tmp, does not, because others
  // may add entries there.
  return folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Lets cleanup close a descriptor without hiding the error that led to it.
int close_keeping_errno(int fd) {
  int saved = errno;
  int rc = ::close(fd);
  errno = saved;
  return rc;
}

}  // namespace

// Checks each prefix from the root down: for /a/b/c it looks at /a, /a/b and /a/b/c. lstat reports
// on a link itself and not on its target, which is what makes the link visible.
Result<bool> path_has_link(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) return fail(core::os_error_text(ec));
  fs::path walked;
  for (const auto& part : absolute) {
    fs::path parent = walked;
    walked /= part;
    if (part == walked.root_path() || part.empty()) continue;
    struct stat st;
    if (::lstat(walked.c_str(), &st) != 0) {
      // Below a missing part there can be no link, so the path of a file still to be created
      // passes.
      if (errno == ENOENT || errno == ENOTDIR) return false;  // nothing further exists
      return fail(core::os_error_text(errno));
    }
    // An exempted system link does not end the walk; the parts after it are checked as well.
    if (S_ISLNK(st.st_mode) && !is_trusted_system_link(st, parent)) return true;
  }
  return false;
}

Status reject_links_in_path(const fs::path& path) {
  KVN_ASSIGN_OR_RETURN(bool linked, path_has_link(path));
  if (linked) return fail(std::string(kLinkRefusedMessage));
  return {};
}

// Six picks from 62 characters give about 57 billion names. The name is not reserved, so callers
// must create the file with O_EXCL and be ready for EEXIST.
std::string random_temp_name() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name.push_back(alphabet[randombytes_uniform(62)]);
  return name;
}

// Drops what was written from the front of the view and goes on, so short writes are completed.
// The error carries no path; callers add it.
static Status write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(core::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Climbs until it meets an existing folder, then makes the missing ones on the way back, each for
// the owner alone. The root is its own parent, which is why that comparison is needed to end the
// recursion.
static Status create_folders(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) KVN_TRY(create_folders(folder.parent_path()));
  // EEXIST is accepted because another process may have made the folder since the check above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(core::os_error_text(errno));
  return {};
}

// Writes a temporary file beside the target, flushes it and renames it over the target, so a
// reader sees the old content or the new, never a mixture. The shared folder matters: rename
// cannot cross file systems.
Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  KVN_TRY(reject_links_in_path(target));
  fs::path parent = target.parent_path();
  if (target.empty() || !target.has_filename() || parent.empty()) return fail("Нет папки назначения.");
  KVN_TRY(create_folders(parent));

  int fd = -1;
  fs::path temp;
  for (int attempt = 0; attempt < 65536; ++attempt) {
    temp = parent / random_temp_name();
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) break;
    // Only a name already in use is worth another attempt; any other error would come back with
    // each new name.
    if (errno != EEXIST) return fail(core::os_error_at_path(errno, temp));
  }
  if (fd < 0) return fail("too many temporary files exist at path " + core::quoted_path(parent));

  // From here to the rename, each failure has to leave through this helper, or the temporary file
  // and its descriptor would stay behind.
  auto abandon = [&](std::string message) -> Status {
    ::unlink(temp.c_str());
    close_keeping_errno(fd);
    return fail(std::move(message));
  };
  if (auto written = write_all_fd(fd, bytes); !written)
    return abandon(written.error() + " at path " + core::quoted_path(temp));
  // Flushed before the rename, so that after a crash the target's name does not lead to data that
  // never reached the disk.
  if (::fsync(fd) != 0) return abandon(core::os_error_text(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return abandon("failed to persist temporary file: " + core::os_error_text(errno));
  ::close(fd);
  // Makes the rename itself durable. The target already holds the new
  // document, so a failed folder flush is not reported as a failed write.
  (void)sync_folder(parent);
  return {};
}

Result<std::string> read_file_capped(const fs::path& path, std::uint64_t cap, std::string_view too_large) {
  KVN_TRY(reject_links_in_path(path));
  // The check above looked at the path by name. Refusing a final link again at the open covers a
  // link put there in between.
  auto file = ReadOnlyFile::open(path, /*refuse_final_link=*/true);
  if (!file) return fail(std::move(file.error().text));
  return file->read_capped(cap, too_large);
}

// Takes over fd and closes it unless the lock is obtained. An empty optional means the lock is
// held elsewhere; an error means locking itself failed.
Result<std::optional<LockFile>> LockFile::lock_opened(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::optional<LockFile>();
    return fail(core::os_error_text(error));
  }
  return std::optional<LockFile>(LockFile(fd));
}

// Creates the lock file if it is missing. Releasing the lock only closes the descriptor, so the
// file stays on disk.
Result<std::optional<LockFile>> LockFile::try_acquire(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(core::os_error_text(errno));
  return lock_opened(fd);
}

Result<std::optional<LockFile>> LockFile::try_acquire_for_reading(const fs::path& path) {
  auto writable = try_acquire(path);
  // A lock that is busy counts as an answer here, not as an error. Only the read-only drive error
  // leads on to the second open, which does not need to create or write.
  if (writable || !core::is_read_only_drive_text(writable.error())) return writable;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // With no lock file, and none that could be created on this drive, the caller gets a LockFile
    // holding -1. It counts as acquired although nothing is locked, and the destructor skips it.
    if (errno == ENOENT) return std::optional<LockFile>(LockFile(-1));
    return fail(core::os_error_text(errno));
  }
  return lock_opened(fd);
}

// The source is left with -1, so the descriptor is closed, and the lock released, by one owner
// only.
LockFile::LockFile(LockFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}
// Closing the descriptor is what releases the flock lock.
LockFile::~LockFile() {
  if (handle_ >= 0) ::close(handle_);
}

Result<OutputFile> OutputFile::create(const fs::path& path, bool exclusive) {
  KVN_TRY(reject_links_in_path(path));
  return create_in_checked_folder(path, exclusive);
}

// Skips the walk over the whole path, so the caller must have checked the folder already.
// O_NOFOLLOW still refuses a link as the last part.
Result<OutputFile> OutputFile::create_in_checked_folder(const fs::path& path, bool exclusive) {
  // With exclusive an existing file is an error; without it the file is emptied.
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : 0);
  int fd = ::open(path.c_str(), flags, 0644);
  return opened(fd, errno, path);
}

// Turns the result of an open into an OutputFile or an error. ELOOP, which O_NOFOLLOW gives for a
// final link, gets the same message as the link check.
Result<OutputFile> OutputFile::opened(int handle, int error, const fs::path& path) {
  if (handle >= 0) return OutputFile(handle, path);
  if (error == ELOOP) return fail(std::string(kLinkRefusedMessage));
  return fail(core::os_error_at_path(error, path));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}
OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(handle_);
}

Status OutputFile::write_all(std::string_view bytes) {
  if (auto written = write_all_fd(handle_, bytes); !written)
    return fail(written.error() + " at path " + core::quoted_path(path_));
  return {};
}

Status OutputFile::sync() {
  if (::fsync(handle_) != 0) return fail(core::os_error_text(errno));
  return {};
}

Status OutputFile::close() {
  // The handle is given up before the close, so the destructor does not close it a second time
  // even if this one fails. A repeated call finds -1 and succeeds.
  int fd = std::exchange(handle_, -1);
  if (fd >= 0 && ::close(fd) != 0) return fail(core::os_error_text(errno));
  return {};
}

Status sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(core::os_error_text(errno));
  int rc = ::fsync(fd);
  // Saved before close, which may change errno.
  int error = errno;
  ::close(fd);
  if (rc != 0) return fail(core::os_error_text(error));
  return {};
}

// Makes each missing folder from the root down with mode 0755, less the umask. Unlike
// create_folders it always starts at the top and tries mkdir first, looking at what exists only
// when that fails.
Status create_owned_folders(const fs::path& folder) {
  std::error_code ec;
  const fs::path absolute = folder.is_absolute() ? folder : fs::absolute(folder, ec);
  if (ec) return fail(core::os_error_text(ec));
  fs::path walked;
  for (const auto& part : absolute) {
    walked /= part;
    if (part.empty() || part == walked.root_path()) continue;
    if (::mkdir(walked.c_str(), 0755) == 0) continue;
    const int error = errno;
    struct stat st;
    // stat follows links, so a link that leads to a folder is accepted as one.
    if (error == EEXIST && ::stat(walked.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // EEXIST would mislead when a file stands where a folder is needed, so it is reported as
    // ENOTDIR.
    return fail(core::os_error_text(error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

namespace {

std::string ascii_case(std::string text, bool upper) {
  for (char& c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A probe file made under a lower-case name shows under the upper-case one.
bool folder_ignores_case(const fs::path& folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = ascii_case(random_temp_name(), /*upper=*/false);
    const fs::path upper = folder / ascii_case(name, /*upper=*/true);
    struct stat seen;
    // If the upper-case name already exists, finding it later would prove nothing, so another name
    // is drawn.
    if (::lstat(upper.c_str(), &seen) == 0) continue;  // taken by a file of its own
    const fs::path probe = folder / name;
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // Where no probe can be made, the folder is taken to tell letter case apart.
      return false;
    }
    ::close(fd);
    const bool folds = ::lstat(upper.c_str(), &seen) == 0;
    ::unlink(probe.c_str());
    return folds;
  }
  return false;
}

}  // namespace

// stat follows links, so a link and the folder it leads to count as the same. A path that is
// missing or is not a folder gives false.
bool same_folder(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (!S_ISDIR(sa.st_mode) || !S_ISDIR(sb.st_mode)) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  if (sa.st_dev != sb.st_dev) return false;
  // One drive, two inodes: one folder only where the drive ignores letter
  // case and the two resolved paths differ in nothing else.
  std::error_code ec;
  const fs::path resolved_a = fs::canonical(a, ec);
  if (ec) return false;
  const fs::path resolved_b = fs::canonical(b, ec);
  if (ec) return false;
  if (core::game_path_key(resolved_a) != core::game_path_key(resolved_b)) return false;
  // Comes last because it writes a probe file; the tests above settle most pairs without touching
  // the drive.
  return folder_ignores_case(resolved_a);
}

bool programs_may_start_from(const fs::path& folder) {
  struct statvfs info;
  // If the drive cannot be queried the answer is yes, so only a drive known to be mounted noexec
  // gives no.
  if (::statvfs(folder.c_str(), &info) != 0) return true;
  return (info.f_flag & ST_NOEXEC) == 0;
}

bool on_read_only_drive(const fs::path& path) {
  struct statvfs info;
  // A failed query, for example on a missing path, counts as not read-only.
  if (::statvfs(path.c_str(), &info) != 0) return false;
  return (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace kvn::platform
