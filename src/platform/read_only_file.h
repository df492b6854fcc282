// Reading files that the launcher does not own (game archives, Steam's
// files, career saves, its own settings): a read-only handle that never
// blocks on a FIFO or a device when it opens, answers questions about the
// file it has open rather than about whatever the name designates later,
// and one capped reader whose buffer never grows past its cap.
//
//   KVN_ASSIGN_OR_RETURN(CappedBytes save, platform::read_regular_file_capped(path, kLargestSave));
//   if (save.over_cap) return fail("...");
//
// Failures carry the operating system's text alone; callers add the path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kvn::platform {

enum class EntryKind { regular, directory, link, other };

struct EntryInfo {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
};

// Attributes of `path`; with follow_links false a symbolic link reports
// itself as EntryKind::link.
Result<EntryInfo> entry_info(const std::filesystem::path& path, bool follow_links);

// A file open for reading only. Opening never blocks on a FIFO or a device.
class ReadOnlyFile {
 public:
  struct OpenFailure {
    std::string text;
    bool final_link = false;  // only with refuse_final_link: the name is a link
  };

  static std::expected<ReadOnlyFile, OpenFailure> open(const std::filesystem::path& path,
                                                       bool refuse_final_link = false);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // Metadata of the open file itself (not of whatever the name now designates).
  Result<EntryInfo> info() const;
  // info(), refused unless the open file is a regular file: a folder gets
  // the system's "is a directory" text, anything else kNotRegularFileMessage.
  Result<EntryInfo> regular_info() const;

  // Up to `size` bytes; 0 at the end of the file.
  Result<std::size_t> read_some(void* buffer, std::size_t size);

  // Up to `size` bytes from `offset`, leaving the file position alone, so
  // that several threads may read one open file at once; 0 at or past the end.
  Result<std::size_t> read_at(std::uint64_t offset, void* buffer, std::size_t size) const;

  // The capped reader: reads until the end of the file or until `max_bytes`
  // bytes are in hand, whichever comes first. `reserve` bytes are reserved up
  // front (capped at max_bytes), so a file of the expected size costs one
  // allocation; a longer one doubles the buffer, never past max_bytes, so
  // the regrowth copies fewer bytes than max_bytes in all and a file that
  // grew since its size was read costs no more memory than max_bytes.
  // Running out of memory is a failure with the system's text.
  Result<std::string> read_at_most(std::uint64_t max_bytes, std::uint64_t reserve);

  // The rest of the file, refused with `too_large` when the file holds more
  // than `cap` bytes: the open file's size sizes the buffer, and at most
  // cap + 1 bytes are read, so a file that grows meanwhile is refused too.
  Result<std::string> read_capped(std::uint64_t cap, std::string_view too_large);

  // Tells the system the file will be read once, front to back, so that it
  // reads ahead. Only a hint: nothing fails.
  void expect_sequential_reading() const;

 private:
  friend class CheckedFolder;  // opens files below a held folder
  explicit ReadOnlyFile(int handle) : handle_(handle) {}
  int handle_ = -1;
};

// The text of a read refused because the open file is neither a regular
// file nor a folder (a pipe, socket or device); a folder gets the system's
// "is a directory" text.
inline constexpr std::string_view kNotRegularFileMessage = "not a regular file";

struct CappedBytes {
  std::string bytes;      // at most cap + 1 bytes
  bool over_cap = false;  // the file held more than cap bytes
};

// Reads a whole file that must be a regular file, stopping one byte past
// `cap`: the name is opened without blocking and, with refuse_final_link,
// without following a final link (the system's "too many levels of links"
// text); the opened file's own type is then checked (see kNotRegularFileMessage),
// so a name swapped for a pipe or a device after it was looked at is never
// read. The size of the opened file sizes the first buffer.
Result<CappedBytes> read_regular_file_capped(const std::filesystem::path& path, std::uint64_t cap,
                                             bool refuse_final_link);

}  // namespace kvn::platform
