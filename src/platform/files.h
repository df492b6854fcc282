// File-system services the launcher needs beyond std::filesystem: link
// refusal along a path, crash-safe replacement of a file, lock files that
// refuse at once, and opening files for writing without following links.
// The interface carries no POSIX types so another implementation can sit
// beside posix/.
//
//   KVN_TRY(platform::reject_links_in_path(target));
//   KVN_TRY(platform::write_file_atomic(target, bytes));
//   KVN_ASSIGN_OR_RETURN(auto lock, platform::LockFile::try_acquire(dir / "install.lock"));
//   if (!lock) return fail("Установка уже выполняется.");
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kvn::platform {

namespace fs = std::filesystem;

// The text of every refusal by the link guard.
inline constexpr std::string_view kLinkRefusedMessage = "Ссылки и junction в путях модов не поддерживаются.";

// True when the path itself or an existing folder above it is a symbolic
// link. A link owned by the system administrator inside a folder that only
// the administrator can write (such as /home -> /data/home) is not counted:
// the user could not have placed it, and refusing it would refuse every file.
// The relative path is taken against the current folder.
Result<bool> path_has_link(const fs::path& path);

// Fails with kLinkRefusedMessage when path_has_link is true.
Status reject_links_in_path(const fs::path& path);

// Replaces `target` with exactly `bytes`: a new ".tmp" + six letters/digits
// file in the target's folder, written, flushed to disk, renamed over the
// target, then the folder flushed. The folders above are created (mode 0700)
// when missing; the file is created with mode 0600. On failure the target is
// unchanged and the temporary file is removed. Messages follow the atomic
// writer's texts.
Status write_file_atomic(const fs::path& target, std::string_view bytes);

// A name of the temporary file: ".tmp" and six characters from [A-Za-z0-9].
std::string random_temp_name();

// Reads a whole file, refusing links on the path, opened without following a
// final link, and refusing a file larger than `cap` bytes with `too_large`.
// At most cap + 1 bytes are read, so a file that grows meanwhile is refused too.
Result<std::string> read_file_capped(const fs::path& path, std::uint64_t cap, std::string_view too_large);

// An exclusive whole-file lock that is only ever tried. The file is created
// when missing and never deleted. Locks taken through different handles
// conflict, within one process too. The lock ends when the object is destroyed.
class LockFile {
 public:
  // nullopt when another holder has it; a failure text when the file cannot be opened.
  static Result<std::optional<LockFile>> try_acquire(const fs::path& path);
  // As try_acquire, for work that only reads what the lock guards. On a
  // drive mounted read-only, where no one can write, the file is locked as
  // it stands, opened for reading; when it is missing there is nothing to
  // exclude, and the lock holds no file.
  static Result<std::optional<LockFile>> try_acquire_for_reading(const fs::path& path);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

 private:
  explicit LockFile(int handle) : handle_(handle) {}
  // Locks a handle just opened by either way in: held, the lock owns it;
  // refused or failed, it is closed.
  static Result<std::optional<LockFile>> lock_opened(int handle);
  int handle_ = -1;
};

// Opens (creating or truncating) a file for writing into mod data: links
// anywhere on the path are refused and the final component is opened
// without following a link. The handle is written with write_all and closed
// by the object; `sync` flushes it to disk.
class OutputFile {
 public:
  static Result<OutputFile> create(const fs::path& path, bool exclusive = false);
  // As create, for a file whose folder the caller has already checked with
  // reject_links_in_path: only the file itself is opened without following
  // a link. Saves the check of every folder above it for each of many files.
  static Result<OutputFile> create_in_checked_folder(const fs::path& path, bool exclusive = false);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  Status write_all(std::string_view bytes);
  Status sync();
  Status close();
  const fs::path& path() const { return path_; }

 private:
  friend class CheckedFolder;  // creates files below a held folder
  OutputFile(int handle, fs::path path) : handle_(handle), path_(std::move(path)) {}
  // The file just opened as `handle` (negative: not opened, the open having
  // failed with `error`), a link in its place told as the link guard tells it.
  static Result<OutputFile> opened(int handle, int error, const fs::path& path);
  int handle_ = -1;
  fs::path path_;
};

// Flushes a folder's entry table to disk (after a rename into it).
Status sync_folder(const fs::path& folder);

// Creates the folder and every missing folder above it, each without write
// access for group and others (0755 at most) whatever the process's umask:
// the folders the launcher owns hold what it later runs. Folders that exist
// are left as they are. The message is the system's text.
Status create_owned_folders(const fs::path& folder);

// Whether two paths name one existing folder. Device and inode decide where
// the file system gives a folder one inode; where it gives each spelling of
// a name its own (exFAT through FUSE), the two must lie on one drive that
// ignores letter case (a probe file made under a lower-case name shows under
// the upper-case one) and resolve to paths that differ only in letter case.
// False when either is no folder or nothing proves it.
bool same_folder(const fs::path& a, const fs::path& b);

// False where the folder's drive forbids starting programs from it (a
// noexec mount); true otherwise, and when it cannot be told.
bool programs_may_start_from(const fs::path& folder);

// True where the path's drive is mounted read-only (nothing on it can be
// written by anyone); false otherwise, and when it cannot be told.
bool on_read_only_drive(const fs::path& path);

}  // namespace kvn::platform
