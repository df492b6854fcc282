// Central-directory reading after the ZIP application note (APPNOTE 6.3):
// the end record found by scanning back over the comment, the zip64 end
// record through its locator, the zip64 extra field for large sizes.
#include "store/zip_directory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/text.h"
#include "store/release_archive.h"

namespace kvn::store::zipdir {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// Exactly `size` bytes at `offset`.
Result<std::string> read_at(const ArchiveFile& file, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t filled = 0;
  while (filled < size) {
    auto n = file.read_at(offset + filled, bytes.data() + filled, size - filled);
    if (!n || *n == 0) return fail("archive is truncated");
    filled += *n;
  }
  return bytes;
}

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Code page 437's upper half, as Unicode scalar values.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x25A0, 0x00A0,
};

// An Info-ZIP Unicode Path field (0x7075): version 1, the CRC-32 of the
// stored name, the name in UTF-8. A field whose CRC-32 is not the stored
// name's was left by a tool that renamed the entry, and no longer names it.
void take_unicode_path(const unsigned char* f, std::size_t length, Entry& entry) {
  if (length < 5 || f[0] != 1) return;
  std::string utf8(reinterpret_cast<const char*>(f + 5), length - 5);
  if (u32(f + 1) == crc32(entry.raw_name) && core::is_valid_utf8(utf8)) entry.unicode_path = std::move(utf8);
  else entry.unicode_path_stale = true;
}

// The ASCII bytes of a name in order, each run of other bytes as one mark.
// A name re-encoded (code page to UTF-8) keeps it; a name replaced does not.
std::string ascii_skeleton(std::string_view name) {
  std::string skeleton;
  for (unsigned char c : name) {
    if (c < 0x80) skeleton.push_back(static_cast<char>(c));
    else if (skeleton.empty() || skeleton.back() != '\x80') skeleton.push_back('\x80');
  }
  return skeleton;
}

}  // namespace

namespace {

// What one end record (and the zip64 record it leads to) says, and whether
// a reader could take it: its directory lies where it says, starts with a
// central header (or is empty) and ends where the record begins.
struct EndRecordReading {
  Directory directory;
  bool multi_disk = false;
  bool zip64_disagrees = false;
  bool zip64_gap = false;  // the zip64 record does not end at its locator
  std::uint64_t directory_end = 0;  // where the directory must end
};

Result<EndRecordReading> read_end_record_at(const ArchiveFile& file, std::uint64_t at) {
  KVN_ASSIGN_OR_RETURN(std::string record, read_at(file, at, kEndRecordBytes));
  const unsigned char* e = bytes_of(record);
  EndRecordReading reading;
  const std::uint16_t disk = u16(e + 4), directory_disk = u16(e + 6);
  const std::uint16_t disk_entries = u16(e + 8), entries = u16(e + 10);
  const std::uint32_t size = u32(e + 12), offset = u32(e + 16);
  reading.directory = {entries, offset, size};
  reading.directory_end = at;
  if (disk != 0 || directory_disk != 0 || disk_entries != entries) reading.multi_disk = true;
  if (at < 20) return reading;
  KVN_ASSIGN_OR_RETURN(std::string locator, read_at(file, at - 20, 20));
  const unsigned char* l = bytes_of(locator);
  if (u32(l) != kZip64LocatorSignature) return reading;

  // The zip64 record replaces the values the classic record saturates; a
  // value the classic record does hold must be the same in both, or two
  // readers take two directories from one file.
  reading.multi_disk = false;
  const std::uint64_t record_offset = u64(l + 8);
  if (u32(l + 4) != 0 || u32(l + 16) > 1) reading.multi_disk = true;
  if (record_offset > at - 20 || at - 20 - record_offset < 56) return fail("bad zip64 end record");
  KVN_ASSIGN_OR_RETURN(std::string zip64, read_at(file, record_offset, 56));
  const unsigned char* r = bytes_of(zip64);
  if (u32(r) != kZip64EndSignature) return fail("bad zip64 end record");
  const std::uint64_t record_size = u64(r + 4);
  if (record_size > at - 20 - record_offset - 12 || record_offset + 12 + record_size != at - 20) reading.zip64_gap = true;
  const std::uint32_t disk64 = u32(r + 16), directory_disk64 = u32(r + 20);
  const std::uint64_t disk_entries64 = u64(r + 24), entries64 = u64(r + 32);
  const std::uint64_t size64 = u64(r + 40), offset64 = u64(r + 48);
  if (disk64 != 0 || directory_disk64 != 0 || disk_entries64 != entries64) reading.multi_disk = true;
  auto differs = [](std::uint64_t classic, std::uint64_t saturated, std::uint64_t wide) {
    return classic != saturated && classic != wide;
  };
  if (differs(disk, 0xFFFF, disk64) || differs(directory_disk, 0xFFFF, directory_disk64) ||
      differs(disk_entries, 0xFFFF, disk_entries64) || differs(entries, 0xFFFF, entries64) ||
      differs(size, 0xFFFFFFFF, size64) || differs(offset, 0xFFFFFFFF, offset64))
    reading.zip64_disagrees = true;
  reading.directory = {entries64, offset64, size64};
  reading.directory_end = record_offset;
  return reading;
}

// Whether the directory of `reading` is one a reader would take: it ends
// where its end record (or zip64 record) begins and starts like one.
bool directory_in_place(const ArchiveFile& file, const EndRecordReading& reading) {
  const Directory& d = reading.directory;
  if (d.directory_offset > reading.directory_end || d.directory_size != reading.directory_end - d.directory_offset)
    return false;
  if (d.directory_size == 0) return d.entry_count == 0;
  if (d.directory_size < 4) return false;
  auto head = read_at(file, d.directory_offset, 4);
  return head && u32(bytes_of(*head)) == kCentralSignature;
}

}  // namespace

Result<Directory> read_end_record(const ArchiveFile& file) {
  const std::uint64_t size = file.size();
  if (size < kEndRecordBytes) return fail(std::string(kNotZipArchive));
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecordBytes + 0xFFFF);
  const std::uint64_t tail_start = size - tail_size;
  KVN_ASSIGN_OR_RETURN(std::string tail, read_at(file, tail_start, static_cast<std::size_t>(tail_size)));
  const unsigned char* t = bytes_of(tail);

  // Every end record signature where a reader searches for one (the last
  // 64 KiB and the record itself), last first.
  std::vector<std::size_t> signatures;
  for (std::size_t i = tail.size() - kEndRecordBytes + 1; i-- > 0;)
    if (u32(t + i) == kEndSignature) signatures.push_back(i);

  // The last end record whose comment fits in the file. Its comment need
  // not reach the end: bsdtar writing to a pipe pads the archive to whole
  // blocks, and scripts append lines to archives, and every reader takes
  // them.
  std::optional<std::size_t> chosen;
  for (std::size_t i : signatures) {
    if (i + kEndRecordBytes + u16(t + i + 20) <= tail.size()) {
      chosen = i;
      break;
    }
  }
  if (!chosen) return fail(std::string(kNotZipArchive));
  auto reading = read_end_record_at(file, tail_start + *chosen);
  if (!reading) return fail(damaged_archive_text("запись о конце архива испорчена"));

  // Any other end record a reader could take instead (one in the comment,
  // one after this record among the bytes allowed there, the end of a
  // first archive to which a second was appended) makes the file two
  // archives to two readers.
  for (std::size_t i : signatures) {
    if (i == *chosen) continue;
    auto other = read_end_record_at(file, tail_start + i);
    if (other && !other->multi_disk && directory_in_place(file, *other))
      return fail(damaged_archive_text(kTwoDirectoriesWhat));
  }
  if (reading->multi_disk) return fail(std::string(kMultiDiskArchive));
  if (reading->zip64_disagrees) return fail(damaged_archive_text(kZip64DisagreesWhat));
  // A directory that does not end where its record begins is read from
  // its stated place by some readers and from where it would have to lie
  // by others (an archive appended to another, a stub put before one).
  if (reading->zip64_gap || !directory_in_place(file, *reading)) return fail(damaged_archive_text(kDirectoryGapWhat));
  return reading->directory;
}

Result<std::vector<Entry>> read_entries(const ArchiveFile& file, const Directory& directory) {
  if (directory.directory_size > kMaxDirectoryBytes) return fail("central directory is too large");
  if (directory.entry_count > directory.directory_size / kCentralHeaderBytes)
    return fail("central directory is too small for its entries");
  KVN_ASSIGN_OR_RETURN(std::string cd, read_at(file, directory.directory_offset,
                                                 static_cast<std::size_t>(directory.directory_size)));
  const unsigned char* p = bytes_of(cd);
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(directory.entry_count));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < directory.entry_count; ++i) {
    if (cd.size() - pos < kCentralHeaderBytes || u32(p + pos) != kCentralSignature)
      return fail("bad central directory entry");
    const unsigned char* h = p + pos;
    std::size_t name_length = u16(h + 28), extra_length = u16(h + 30), comment_length = u16(h + 32);
    std::size_t total = kCentralHeaderBytes + name_length + extra_length + comment_length;
    if (cd.size() - pos < total) return fail("bad central directory entry");
    Entry entry;
    entry.version_made_by = u16(h + 4);
    entry.flags = u16(h + 8);
    entry.utf8_flag = (entry.flags & 0x0800) != 0;
    entry.method = u16(h + 10);
    entry.crc32 = u32(h + 16);
    entry.compressed_size = u32(h + 20);
    entry.uncompressed_size = u32(h + 24);
    std::uint16_t disk = u16(h + 34);
    entry.external_attributes = u32(h + 38);
    entry.local_header_offset = u32(h + 42);
    entry.raw_name.assign(reinterpret_cast<const char*>(h + kCentralHeaderBytes), name_length);

    // The zip64 extra field holds, in this order, the fields that are all ones.
    const unsigned char* extra = h + kCentralHeaderBytes + name_length;
    for (std::size_t x = 0; x + 4 <= extra_length;) {
      std::uint16_t id = u16(extra + x), length = u16(extra + x + 2);
      if (x + 4 + length > extra_length) break;
      if (id == 0x7075) {
        take_unicode_path(extra + x + 4, length, entry);
        x += 4 + length;
        continue;
      }
      if (id == 0x0001) {
        const unsigned char* f = extra + x + 4;
        std::size_t left = length;
        auto take = [&](std::uint64_t& field) -> bool {
          if (left < 8) return false;
          field = u64(f);
          f += 8;
          left -= 8;
          return true;
        };
        if (entry.uncompressed_size == 0xFFFFFFFF && !take(entry.uncompressed_size)) return fail("bad zip64 field");
        if (entry.compressed_size == 0xFFFFFFFF && !take(entry.compressed_size)) return fail("bad zip64 field");
        if (entry.local_header_offset == 0xFFFFFFFF && !take(entry.local_header_offset)) return fail("bad zip64 field");
        if (disk == 0xFFFF) {
          if (left < 4) return fail("bad zip64 field");
          disk = static_cast<std::uint16_t>(u32(f) == 0 ? 0 : 1);
        }
      }
      x += 4 + length;
    }
    if (disk != 0) return fail("multi-disk archives are not supported");
    entries.push_back(std::move(entry));
    pos += total;
  }
  if (pos != cd.size()) return fail("central directory holds more than its declared entries");
  return entries;
}

Result<LocalSpan> read_local_span(const ArchiveFile& file, const Entry& entry) {
  KVN_ASSIGN_OR_RETURN(std::string header, read_at(file, entry.local_header_offset, kLocalHeaderBytes));
  const unsigned char* h = bytes_of(header);
  if (u32(h) != kLocalSignature) return fail("bad local header");
  const std::uint16_t flags = u16(h + 6), method = u16(h + 8);
  std::uint32_t crc = u32(h + 14);
  std::uint64_t compressed = u32(h + 18), uncompressed = u32(h + 22);
  const std::size_t name_length = u16(h + 26), extra_length = u16(h + 28);
  KVN_ASSIGN_OR_RETURN(std::string tail, read_at(file, entry.local_header_offset + kLocalHeaderBytes,
                                                   name_length + extra_length));
  const unsigned char* extra = bytes_of(tail) + name_length;
  // The name a reader of the local headers alone takes: the stored bytes,
  // or a Unicode Path field of the local header's own.
  Entry local_naming = entry;
  local_naming.unicode_path.reset();
  local_naming.unicode_path_stale = false;
  bool zip64_seen = false;
  for (std::size_t x = 0; x + 4 <= extra_length;) {
    std::uint16_t id = u16(extra + x), length = u16(extra + x + 2);
    if (x + 4 + length > extra_length) break;
    if (id == 0x0001 && !zip64_seen) {
      // As in the central entry: the 64-bit forms of the fields that are all ones.
      zip64_seen = true;
      const unsigned char* f = extra + x + 4;
      std::size_t left = length;
      if (uncompressed == 0xFFFFFFFF && left >= 8) {
        uncompressed = u64(f);
        f += 8;
        left -= 8;
      }
      if (compressed == 0xFFFFFFFF && left >= 8) compressed = u64(f);
    } else if (id == 0x7075) {
      take_unicode_path(extra + x + 4, length, local_naming);
    }
    x += 4 + length;
  }

  LocalSpan span;
  const std::uint64_t data_start = entry.local_header_offset + kLocalHeaderBytes + name_length + extra_length;
  if (entry.compressed_size > UINT64_MAX - data_start) return fail("bad local header");
  span.data_start = data_start;
  span.end = data_start + entry.compressed_size;
  if (std::string_view(tail).substr(0, name_length) != entry.raw_name) span.disagreement = "name";
  else if (local_naming.unicode_path && decode_name(local_naming) != decode_name(entry)) span.disagreement = "name";
  else if (method != entry.method) span.disagreement = "method";
  else if ((flags ^ entry.flags) & 0x0001) span.disagreement = "encryption";
  if (!span.disagreement.empty()) return span;

  const bool agrees = crc == entry.crc32 && compressed == entry.compressed_size && uncompressed == entry.uncompressed_size;
  if (!(flags & 0x0008)) {
    if (!agrees) span.disagreement = "sizes";
    return span;
  }
  // A data descriptor follows the data. The header holds each value or a
  // zero in its place (bsdtar and Info-ZIP write the size they knew); the
  // descriptor must then hold exactly the central values, with or without
  // its signature, with 32-bit or (zip64) 64-bit sizes.
  auto zero_or = [](std::uint64_t local, std::uint64_t central) { return local == 0 || local == central; };
  if (!zero_or(crc, entry.crc32) || !zero_or(compressed, entry.compressed_size) ||
      !zero_or(uncompressed, entry.uncompressed_size)) {
    span.disagreement = "sizes";
    return span;
  }
  constexpr std::size_t kLongestDescriptor = 24;
  std::string descriptor(kLongestDescriptor, '\0');
  std::size_t have = 0;
  while (have < descriptor.size()) {
    auto n = file.read_at(span.end + have, descriptor.data() + have, descriptor.size() - have);
    if (!n || *n == 0) break;
    have += *n;
  }
  const unsigned char* d = bytes_of(descriptor);
  for (std::size_t lead : {4u, 0u}) {
    if (lead == 4 && (have < 4 || u32(d) != kDataDescriptorSignature)) continue;
    for (std::size_t width : {8u, 4u}) {
      const std::size_t length = lead + 4 + 2 * width;
      if (have < length || u32(d + lead) != entry.crc32) continue;
      std::uint64_t c = width == 8 ? u64(d + lead + 4) : u32(d + lead + 4);
      std::uint64_t u = width == 8 ? u64(d + lead + 4 + width) : u32(d + lead + 4 + width);
      if (c == entry.compressed_size && u == entry.uncompressed_size) {
        span.end += length;
        return span;
      }
    }
  }
  span.disagreement = "data descriptor";
  return span;
}

std::string stored_name(const Entry& entry) {
  if (entry.utf8_flag) return entry.raw_name;
  // Info-ZIP on Linux and macOS writes UTF-8 without the flag; every other
  // host's flagless names are in its code page, read as code page 437 (a
  // Russian Windows' code page 866 is often valid UTF-8 as well, with
  // another meaning).
  // zlib's minizip writes a made-by field of zeros (no real MS-DOS
  // archiver has version 0.0) and the names as it was given them, UTF-8 on
  // Linux.
  const bool unix_host = (entry.version_made_by >> 8) == 3 || entry.version_made_by == 0;
  if (unix_host && !core::is_ascii(entry.raw_name) && !entry.unicode_path_stale && core::is_valid_utf8(entry.raw_name))
    return entry.raw_name;
  std::string out;
  out.reserve(entry.raw_name.size());
  for (unsigned char c : entry.raw_name) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else core::append_utf8(out, kCp437High[c - 0x80]);
  }
  return out;
}

std::optional<std::string> decode_name(const Entry& entry) {
  if (!entry.unicode_path) return stored_name(entry);
  // Info-ZIP writes the field only for a name beyond ASCII, and the field
  // is that name re-encoded: its ASCII characters stand where the stored
  // name has them. Readers that ignore the field (Python's zipfile, Java)
  // read the stored name, so a field that says another name makes the
  // archive two archives.
  if (entry.utf8_flag || core::is_ascii(entry.raw_name)) {
    if (*entry.unicode_path != entry.raw_name) return std::nullopt;
    return entry.raw_name;
  }
  if (ascii_skeleton(*entry.unicode_path) != ascii_skeleton(entry.raw_name)) return std::nullopt;
  return *entry.unicode_path;
}

std::uint32_t crc32(std::string_view bytes) {
  static constexpr auto kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = kTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t unix_mode(const Entry& entry) {
  if (entry.external_attributes == 0) return 0;
  switch (entry.version_made_by >> 8) {
    case 3:  // Unix
      return entry.external_attributes >> 16;
    case 0:  // MS-DOS: the directory bit decides; never a link
      return (entry.external_attributes & 0x10) ? 0040755 : 0100644;
    default:
      return 0;
  }
}

}  // namespace kvn::store::zipdir
