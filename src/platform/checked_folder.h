// A folder held open once its path has passed the link guard, and the files
// and folders below it reached through it. Every name below is resolved from
// the open folder with every link on the way refused (the link guard's
// message), so the folders above it are never examined again, and a folder
// below it that is swapped for a link after it was checked is refused, never
// followed. A tree of thousands of files is so written, listed and read at
// one system call per name, where a check of each path costs one per
// ancestor.
//
//   KVN_ASSIGN_OR_RETURN(platform::CheckedFolder root, platform::CheckedFolder::open(payload));
//   KVN_TRY(root.create_folders("Install Files/Data"));
//   KVN_ASSIGN_OR_RETURN(platform::OutputFile out, root.create_file("Install Files/Data/a.bin", true));
//   KVN_ASSIGN_OR_RETURN(platform::ReadOnlyFile in, root.open_file("Play.exe"));
//
// Names below the folder are "/"-separated relative names whose components
// are plain names: an empty component, "." or ".." is refused, so nothing is
// ever reached outside the folder. Failures carry the system's text alone
// unless said otherwise.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/files.h"
#include "platform/read_only_file.h"

namespace kvn::platform {

// One entry of a folder's listing, examined without following a link.
struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
};

class CheckedFolder {
 public:
  // reject_links_in_path on `path`, then the folder itself opened without
  // following a link (a link put in its place after the check is refused).
  static Result<CheckedFolder> open(const fs::path& path);

  CheckedFolder(CheckedFolder&& other) noexcept;
  CheckedFolder& operator=(CheckedFolder&& other) noexcept;
  CheckedFolder(const CheckedFolder&) = delete;
  CheckedFolder& operator=(const CheckedFolder&) = delete;
  ~CheckedFolder();

  // A folder below this one, opened.
  Result<CheckedFolder> open_folder(std::string_view relative) const;

  // Creates the folder below this one and every missing folder on the way,
  // each without write access for group and others (0755 at most), and
  // answers it opened. Folders that exist are left as they are; an existing
  // name that is no folder fails with the system's "not a directory" text.
  Result<CheckedFolder> create_folders(std::string_view relative) const;

  // Opens a file below this one for writing, created when missing
  // (exclusive: only when the name is free) and truncated otherwise. The
  // failure text names the file's path, as OutputFile::create's does.
  Result<OutputFile> create_file(std::string_view relative, bool exclusive) const;

  // Opens a file below this one for reading, without blocking on a FIFO or
  // a device (its kind is the open file's info()).
  Result<ReadOnlyFile> open_file(std::string_view relative) const;

  // As read_file_capped, for a file below this one.
  Result<std::string> read_file_capped(std::string_view relative, std::uint64_t cap, std::string_view too_large) const;

  // The folder's entries in the order the system lists them ("." and ".."
  // left out), each with its kind as the entry itself has it.
  Result<std::vector<FolderEntry>> list() const;

  // The path the folder was opened by, joined with the names below it.
  const fs::path& path() const { return path_; }

 private:
  CheckedFolder(int handle, fs::path path) : handle_(handle), path_(std::move(path)) {}
  int handle_ = -1;
  fs::path path_;
};

}  // namespace kvn::platform
