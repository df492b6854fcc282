// A reader of a zip file's central directory that gives what the zip
// library keeps to itself: each entry's raw name bytes (with any NUL in
// them), the offset of its local header and the length of that header, so
// that entries whose data overlap (the trick of zip bombs) can be found.
// The store's archive extraction uses it beside the zip library, which does
// the decompression and the CRC-32 check.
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
// allows them. Fails for a file that is not a zip archive of one disk; the
// message is for the caller to replace.
Result<Directory> read_end_record(const ArchiveFile& file);

// Reads every central-directory entry; fails when the directory does not
// hold exactly the declared number of entries or runs past its bounds.
Result<std::vector<Entry>> read_entries(const ArchiveFile& file, const Directory& directory);

// An entry's local header as held against its central entry.
struct LocalSpan {
  std::uint64_t data_start = 0;  // the first byte of the entry's (compressed) data
  std::uint64_t end = 0;  // past the data and its data descriptor, if any
  // Empty when the local header says what the central entry says; else
  // which of its fields differs ("name", "method", "sizes", ...).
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

// The name as text: UTF-8 when the flag says so; else the Unicode Path
// field's name when it matches the stored name; else the stored bytes
// when they are UTF-8 beyond ASCII and no stale field disowns them (Info-ZIP
// on Linux writes UTF-8 without the flag); else code page 437.
std::string decode_name(const Entry& entry);

// CRC-32 (the zip format's polynomial) of `bytes`.
std::uint32_t crc32(std::string_view bytes);

// The entry's Unix mode, or 0 when it has none (no attributes, or a host
// system other than Unix and MS-DOS).
std::uint32_t unix_mode(const Entry& entry);

}  // namespace kvn::store::zipdir
