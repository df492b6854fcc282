// The few file-system facilities the game-data readers need, kept behind an
// interface free of POSIX types: entry attributes with or without following
// links, folder listings, canonical folders, and a read-only file handle that
// answers metadata questions about the file it has open. Failures carry the
// operating system's text alone; callers add the path where their messages
// name one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace kvn::gamedata {

namespace fs = std::filesystem;

enum class EntryKind { regular, directory, link, other };

struct EntryInfo {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
};

// Attributes of `path`; with follow_links false a symbolic link reports
// itself as EntryKind::link.
Result<EntryInfo> entry_info(const fs::path& path, bool follow_links);

// Names of the entries of a folder ("." and ".." left out), in listing order.
Result<std::vector<std::string>> list_folder_names(const fs::path& folder);

// The folder with every link resolved, as an absolute path; the same folder
// always gives the same path.
Result<fs::path> canonical_folder(const fs::path& folder);

// A file open for reading only. Opening never blocks on a FIFO or a device.
class ReadOnlyFile {
 public:
  struct OpenFailure {
    std::string text;
    bool final_link = false;  // only with refuse_final_link: the name is a link
  };

  static std::expected<ReadOnlyFile, OpenFailure> open(const fs::path& path, bool refuse_final_link = false);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // Metadata of the open file itself (not of whatever the name now designates).
  Result<EntryInfo> info() const;

  // Up to `size` bytes; 0 at the end of the file.
  Result<std::size_t> read_some(void* buffer, std::size_t size);

  // Reads until the end of the file or until `max_bytes` bytes are in hand,
  // whichever comes first; `reserve` bytes are reserved up front (capped at
  // max_bytes), so a file that grew since its size was read costs no more
  // than max_bytes.
  Result<std::string> read_at_most(std::uint64_t max_bytes, std::uint64_t reserve);

 private:
  explicit ReadOnlyFile(int handle) : handle_(handle) {}
  int handle_ = -1;
};

}  // namespace kvn::gamedata
