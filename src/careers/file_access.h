// The few file operations the career readers share: the attributes of a
// path (followed through links, plus whether the path itself is one), a
// last-write time in milliseconds since 1970, and a whole-file read that
// never holds more than its cap plus one byte, whatever the file claims.
//
//   auto attrs = file_attributes(path);              // nothing: missing or unreadable
//   KVN_ASSIGN_OR_RETURN(FileBytes file, read_file_bytes(path, kCap));
//   if (file.over_cap) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/read_only_file.h"

namespace kvn::careers {

namespace fs = std::filesystem;

struct FileAttributes {
  bool is_directory = false;  // of the link's target when the path is a link
  bool is_link = false;       // the path itself is a symbolic link
  // Neither a regular file nor a directory (a pipe, socket or device): a
  // read could block or never end, so the readers refuse it like a folder.
  bool is_pipe_or_device = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_ms;  // nothing before 1970 or when unreadable
};

// The attributes as a metadata call that follows links gives them (a broken
// link is unreadable), and whether the path's last component is a link.
std::optional<FileAttributes> file_attributes(const fs::path& path);

// A last-write time as milliseconds since 1970-01-01 UTC: whole seconds
// times 1000 plus the sub-second part truncated; nothing before 1970.
std::optional<std::uint64_t> unix_millis(fs::file_time_type time);

// `bytes` holds at most cap + 1 bytes; `over_cap` tells that the file held more.
using FileBytes = platform::CappedBytes;

// Reads the whole file, stopping one byte past `cap`, through the platform's
// capped reader: a final link is refused, the open never blocks, and only a
// regular file is read. A failure is the system's error text ("No such file
// or directory (os error 2)").
Result<FileBytes> read_file_bytes(const fs::path& path, std::uint64_t cap);

}  // namespace kvn::careers
