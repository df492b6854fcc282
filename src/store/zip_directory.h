// The one reader of a release archive's structure: the end record, the
// central directory with each entry's raw name bytes (NUL included), and
// each local header held against its central entry, so that what is
// unpacked is decided once. The extraction decompresses each entry from
// exactly the span read_local_span checked; no second parser of the file
// is asked what it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/archive_file.h"

namespace kvn::store::zipdir {

struct Entry {
  std::string raw_name;          // bytes as stored, NUL included
  bool utf8_flag = false;        // general-purpose flag bit 11
  // The UTF-8 name of an Info-ZIP Unicode Path field (0x7075), kept only
  // when the field's CRC-32 is the one of the stored name, so that it still
  // names this entry. `unicode_path_stale` marks a field that did not match.
  std::optional<std::string> unicode_path;
  bool unicode_path_stale = false;
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
};

struct Directory {
  std::uint64_t entry_count = 0;  // as the end record declares it
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;
};

// Largest central directory that is read into memory.
inline constexpr std::uint64_t kMaxDirectoryBytes = 64ull * 1024 * 1024;

// Finds the end record (and its zip64 form). Bytes after it (a pipe's block
// padding, a line appended by a script) are allowed, as every zip reader
// allows them. Refused, with the player's text: a file that is not a zip
// archive of one disk; a second end record a reader could take in its
// place; a directory that does not end where its record begins; a zip64
// record that says other than the classic one.
Result<Directory> read_end_record(const ArchiveFile& file);

// Reads every central-directory entry; fails when the directory does not
// hold exactly the declared number of entries or runs past its bounds.
Result<std::vector<Entry>> read_entries(const ArchiveFile& file, const Directory& directory);

// An entry's local header as held against its central entry.
struct LocalSpan {
  std::uint64_t data_start = 0;  // the first byte of the entry's (compressed) data
  std::uint64_t end = 0;  // past the data and its data descriptor, if any
  // Empty when the local header says what the central entry says; else
  // which of its fields differs ("name", "method", "sizes", ...). A Unicode
  // Path field in the local header must give the central entry's name.
  std::string disagreement;
};

// Reads an entry's local header (and its data descriptor when the header
// announces one) and compares it with the central entry. The sizes and
// CRC-32 may differ only where the format lets them: a header written
// before its data was known holds zeros (or the one size it knew) and the
// data descriptor after the data holds the values; zip64 sizes may stand
// in either header's extra field. Fails when the header cannot be read or
// is not a local header.
Result<LocalSpan> read_local_span(const ArchiveFile& file, const Entry& entry);

// The stored name as text, whatever a Unicode Path field says: UTF-8
// under the flag; UTF-8 beyond ASCII made on a Unix host (Info-ZIP on
// Linux writes it without the flag) unless a stale field disowns it; else
// code page 437. It is what readers that ignore the field take.
std::string stored_name(const Entry& entry);

// The entry's name: the Unicode Path field's name where it matches the
// stored name, else stored_name(). None when the two name different files:
// a field over an ASCII name (or a flagged UTF-8 one) that says anything
// else, or a field whose ASCII characters are not those of the stored name.
std::optional<std::string> decode_name(const Entry& entry);

// CRC-32 (the zip format's polynomial) of `bytes`.
std::uint32_t crc32(std::string_view bytes);

// The entry's Unix mode, or 0 when it has none (no attributes, or a host
// system other than Unix and MS-DOS).
std::uint32_t unix_mode(const Entry& entry);

}  // namespace kvn::store::zipdir
