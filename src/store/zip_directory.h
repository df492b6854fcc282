// A reader of a zip file's central directory that gives what the zip
// library keeps to itself: each entry's raw name bytes (with any NUL in
// them), the offset of its local header and the length of that header, so
// that entries whose data overlap (the trick of zip bombs) can be found.
// The store's archive extraction uses it beside the zip library, which does
// the decompression and the CRC-32 check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/archive_file.h"

namespace kvn::store::zipdir {

struct Entry {
  std::string raw_name;          // bytes as stored, NUL included
  bool utf8_flag = false;        // general-purpose flag bit 11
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

// Finds the end record (and its zip64 form). Fails for a file that is not
// a zip archive of one disk; the message is for the caller to replace.
Result<Directory> read_end_record(const ArchiveFile& file);

// Reads every central-directory entry; fails when the directory does not
// hold exactly the declared number of entries or runs past its bounds.
Result<std::vector<Entry>> read_entries(const ArchiveFile& file, const Directory& directory);

// The end offset of an entry's local header plus its data, from the local
// header's own name and extra lengths.
Result<std::uint64_t> local_data_end(const ArchiveFile& file, const Entry& entry);

// The name as text: UTF-8 when the flag says so, otherwise code page 437.
std::string decode_name(const Entry& entry);

// The entry's Unix mode, or 0 when it has none (no attributes, or a host
// system other than Unix and MS-DOS).
std::uint32_t unix_mode(const Entry& entry);

}  // namespace kvn::store::zipdir
