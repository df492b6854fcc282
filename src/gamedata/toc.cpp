// The TOC reader. The file is read once into memory and walked in place;
// every section is bounds-checked in the header before any element of it is
// touched, and each read inside a bundle body is checked against the body.
#include "gamedata/toc.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "gamedata/game_fs.h"

namespace kvn::gamedata {

namespace {

// Turns the bytes of one TOC into a flat list of CAS ranges. parse_toc_header checks the sections
// and moves the bytes into TocSections, whose offsets the bundle and chunk readers use, so it has
// to succeed before either runs. A bundle body carries a flag table that says how to walk its
// location data, while chunks point at fixed slots. Both paths share decode_identity and
// decode_range, and the first fault ends the parse without a partial list.
constexpr std::uint64_t kArchiveAddressSpace = 4294967296ull;
constexpr std::uint64_t kBundleEntrySize = 16;
constexpr std::uint64_t kChunkEntrySize = 20;
constexpr std::uint64_t kChunkSlotSize = 16;
constexpr std::uint64_t kBundleHeaderSize = 36;

// Callers have checked that the bytes lie inside `b`.
std::uint32_t be32(std::string_view b, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t be64(std::string_view b, std::uint64_t at) {
  return (std::uint64_t{be32(b, at)} << 32) | be32(b, at + 4);
}

std::unexpected<std::string> outside(std::string_view name, std::uint64_t offset, std::uint64_t length) {
  return fail(fmt::format("{} is outside the TOC (offset {}, length {})", name, offset, length));
}

struct ArchiveIdentity {
  std::uint32_t catalog = 0;
  std::uint8_t cas = 0;
  bool patch = false;
};

// The eight bytes are zero, a patch marker (0 or 1), four bytes of catalog, zero, and a nonzero
// archive number. 00 01 00 00 00 05 00 03 gives catalog 5, cas 3, patch true. Callers have made
// sure that all eight are present.
Result<ArchiveIdentity> decode_identity(std::string_view b, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  if (p[0] != 0 || p[1] > 1 || p[6] != 0 || p[7] == 0) return fail(std::string("Unsupported CAS archive identity encoding"));
  return ArchiveIdentity{be32(b, at + 2), p[7], p[1] == 1};
}

struct ArchiveRange {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

Result<ArchiveRange> decode_range(std::string_view b, std::uint64_t at) {
  ArchiveRange range{be32(b, at), be32(b, at + 4)};
  // The sum is taken in 64 bits, where it cannot wrap. A range may end exactly at the limit:
  // offset 4294967295 with size 1 passes, with size 2 it fails.
  if (std::uint64_t{range.offset} + range.size > kArchiveAddressSpace)
    return fail(std::string("CAS location exceeds the 32-bit archive address space"));
  return range;
}

CasLocation make_location(const ArchiveIdentity& id, const ArchiveRange& range) {
  return CasLocation{id.catalog, range.offset, range.size, id.cas, id.patch};
}

// Appends one bundle's locations, or fails with the bundle's first fault.
Status read_bundle_locations(const TocSections& sections, std::uint64_t index, std::vector<CasLocation>& out) {
  KVN_ASSIGN_OR_RETURN(TocBundleEntry entry, read_toc_bundle_entry(sections, index));
  const std::uint64_t size = entry.flags_and_size & 0x3fffffffu;
  // The words at 8, 12 and 16 are read below without a check of their own; this test covers them.
  if (size < kBundleHeaderSize) return fail(fmt::format("Bundle {} has a truncated location header", index));
  std::string_view body = std::string_view(sections.bytes).substr(static_cast<std::size_t>(entry.body_offset),
                                                                  static_cast<std::size_t>(size));
  const std::uint64_t flag_table = be32(body, 8);
  const std::uint64_t count = be32(body, 12);
  const std::uint64_t data = be32(body, 16);
  KVN_TRY(check_toc_section(size, flag_table, count, 1, "bundle location flags"));
  // Eight bytes per location is the least the data can take, since identities come on top; the
  // loop therefore checks the room again before each read.
  KVN_TRY(check_toc_section(size, data, count, 8, "bundle location data"));
  if (count == 0) return fail(fmt::format("Bundle {} has no CAS metadata location", index));

  // Carries over between locations: flag 0x80 or 0x84 puts a new identity before the range, 0x00
  // reuses the last one. Flags 80, 00, 84 thus take 16 + 8 + 16 = 40 bytes.
  std::optional<ArchiveIdentity> identity;
  std::uint64_t cursor = data;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto flag = static_cast<unsigned char>(body[static_cast<std::size_t>(flag_table + i)]);
    if (flag == 0x80 || flag == 0x84) {
      // cursor starts at or below size and moves on by 8 only once 8 bytes are known to remain, so
      // the subtraction cannot wrap.
      if (size - cursor < 8) return outside("CAS identity", cursor, 8);
      KVN_ASSIGN_OR_RETURN(identity, decode_identity(body, cursor));
      cursor += 8;
    } else if (flag == 0x00) {
      if (!identity) return fail(std::string("First CAS location has no archive identity"));
    } else {
      return fail(fmt::format("Unsupported CAS location flag 0x{:x}", flag));
    }
    if (size - cursor < 8) return outside("CAS location range", cursor, 8);
    KVN_ASSIGN_OR_RETURN(ArchiveRange range, decode_range(body, cursor));
    cursor += 8;
    // Past the limit the rest is still checked, so a fault is never hidden
    // behind the limit message.
    if (out.size() < kTocLocationLimit) out.push_back(make_location(*identity, range));
  }
  // The data must fill the space up to the flag table exactly; in the 40-byte example flag_table
  // has to be data + 40.
  if (cursor != flag_table) return fail(fmt::format("Bundle {} location data does not end at its flag table", index));
  return {};
}

}  // namespace

Status check_toc_section(std::uint64_t length, std::uint64_t offset, std::uint64_t count, std::uint64_t element_size,
                         std::string_view name) {
  if (count > kTocSectionLimit) return fail(fmt::format("{} count {} exceeds the reader limit", name, count));
  // count <= 2,000,000 and element sizes are small, so the product cannot overflow.
  const std::uint64_t bytes = count * element_size;
  // Testing the offset first keeps length - offset from wrapping. An empty section still needs an
  // offset within the length; one equal to it is accepted.
  if (offset > length || bytes > length - offset) return outside(name, offset, bytes);
  return {};
}

Result<std::string> read_toc_file(const std::filesystem::path& path) {
  const std::string shown = path.string();
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail("Cannot open " + shown + ": " + file.error().text);
  KVN_ASSIGN_OR_RETURN(EntryInfo info, file->info());
  if (info.size > kTocFileLimit) return fail(fmt::format("TOC exceeds the {}-byte reader limit", kTocFileLimit));
  // Reading may go one byte past the limit, so a file that has grown beyond it since info() still
  // shows a size different from info.size.
  auto bytes = file->read_at_most(kTocFileLimit + 1, info.size);
  if (!bytes) return fail("Cannot read " + shown + ": " + bytes.error());
  if (bytes->size() != info.size)
    return fail(std::string("TOC changed size while being read; retry with a stable installation"));
  return std::move(*bytes);
}

Result<TocSections> parse_toc_header(std::string bytes) {
  // 616 is 556 + 15 * 4, so this one test covers the wrapper and all fifteen header words.
  if (bytes.size() < kTocMinimumSize) return outside("ZARO26 TOC header", 0, kTocMinimumSize);
  static constexpr char kWrapper[8] = {0x00, static_cast<char>(0xd1), static_cast<char>(0xce), 0x01, 0, 0, 0, 0};
  if (std::memcmp(bytes.data(), kWrapper, sizeof kWrapper) != 0)
    return fail(std::string("Unsupported TOC wrapper: expected stock ZARO26 00D1CE01"));
  std::uint32_t h[15];
  for (int i = 0; i < 15; ++i) h[i] = be32(bytes, kTocHeaderOffset + 4 * static_cast<std::uint64_t>(i));

  TocSections s;
  s.flags = h[11];
  // The two lowest bits may take any value, and above them bit 2 must be the only one set, so 4 to
  // 7 pass.
  if ((s.flags & ~3u) != 4)
    return fail(fmt::format("Unsupported ZARO26 TOC flags 0x{:x}; compressed-name variant required", s.flags));
  // The constant is 64 bits wide, so adding a 32-bit header word cannot wrap, and the checks below
  // see the true offset.
  s.bundle_table = kTocHeaderOffset + h[1];
  s.bundle_count = h[2];
  s.chunk_guid_table = kTocHeaderOffset + h[4];
  s.chunk_count = h[5];
  s.compressed_names = kTocHeaderOffset + h[8];
  s.chunk_locations = kTocHeaderOffset + h[9];
  s.compressed_names_count = h[12];
  s.decode_table_count = h[13];
  s.name_decode_table = kTocHeaderOffset + h[14];

  const std::uint64_t length = bytes.size();
  KVN_TRY(check_toc_section(length, s.bundle_table, s.bundle_count, kBundleEntrySize, "bundle table"));
  KVN_TRY(check_toc_section(length, s.chunk_guid_table, s.chunk_count, kChunkEntrySize, "chunk GUID table"));
  KVN_TRY(check_toc_section(length, s.chunk_locations, s.chunk_count, kChunkSlotSize, "chunk locations"));
  KVN_TRY(check_toc_section(length, s.compressed_names, s.compressed_names_count, 4, "compressed names"));
  KVN_TRY(check_toc_section(length, s.name_decode_table, s.decode_table_count, 4, "name decode table"));
  // Without bundles there are no names to decode and the tables may be empty. Otherwise the decode
  // table holds pairs of entries, hence an even count of at least two.
  if (s.bundle_count != 0 &&
      (s.compressed_names_count == 0 || s.decode_table_count < 2 || s.decode_table_count % 2 != 0))
    return fail(std::string("Invalid compressed bundle-name tables"));
  for (std::uint64_t j = 0; j < s.decode_table_count; ++j) {
    auto entry = static_cast<std::int32_t>(be32(bytes, s.name_decode_table + 4 * j));
    // Entry j belongs to pair j / 2, and a non-negative value names another pair, which must come
    // earlier. At j = 4 only 0 and 1 pass, and pair 0 must hold two symbols, so following
    // references always ends.
    if (entry >= 0 && static_cast<std::uint64_t>(entry) >= j / 2)
      return fail(std::string("Name decode table contains a forward reference or cycle"));
    if (entry < -65536) return fail(std::string("Name decode table contains an invalid UTF-16 symbol"));
  }
  // Moved last, since the checks above still read from it; the sections hold offsets, not
  // pointers, and stay valid.
  s.bytes = std::move(bytes);
  return s;
}

Result<TocBundleEntry> read_toc_bundle_entry(const TocSections& sections, std::uint64_t index) {
  if (index >= sections.bundle_count)
    return fail(fmt::format("Bundle index {} is outside 0..{}", index, sections.bundle_count));
  const std::uint64_t at = sections.bundle_table + kBundleEntrySize * index;
  TocBundleEntry entry;
  entry.name_reference = be32(sections.bytes, at);
  entry.flags_and_size = be32(sections.bytes, at + 4);
  const std::uint64_t relative = be64(sections.bytes, at + 8);
  const std::uint32_t storage = entry.flags_and_size >> 30;
  if (storage != 1) return fail(fmt::format("Bundle {} uses unsupported storage flags 0x{:x}", index, storage));
  if (relative > UINT64_MAX - kTocHeaderOffset) return fail(std::string("Bundle offset overflow"));
  entry.body_offset = relative + kTocHeaderOffset;
  const std::uint64_t size = entry.flags_and_size & 0x3fffffffu;
  const std::uint64_t length = sections.bytes.size();
  if (entry.body_offset > length || size > length - entry.body_offset)
    return outside("inline bundle", entry.body_offset, size);
  return entry;
}

Result<std::vector<CasLocation>> read_toc_chunks(const TocSections& sections) {
  std::vector<CasLocation> out;
  out.reserve(sections.chunk_count);
  std::vector<bool> used(sections.chunk_count, false);
  for (std::uint64_t e = 0; e < sections.chunk_count; ++e) {
    const std::uint32_t descriptor = be32(sections.bytes, sections.chunk_guid_table + kChunkEntrySize * e + 16);
    const std::uint32_t flags = descriptor >> 24;
    // w counts 4-byte words and a slot takes four: w = 8 is slot 2, at byte 32 of the location
    // table.
    const std::uint64_t w = descriptor & 0xffffffu;
    if (flags != 0x80) return fail(fmt::format("Unsupported chunk descriptor flags 0x{:x}", flags));
    if (w % 4 != 0 || w / 4 >= sections.chunk_count)
      return fail(fmt::format("Chunk {} references an out-of-range location", e));
    // There are as many slots as chunks, so with no slot used twice each one is used exactly once
    // when the loop completes.
    if (used[w / 4]) return fail(std::string("Multiple chunk GUIDs reference the same location slot"));
    used[w / 4] = true;
    const std::uint64_t slot = sections.chunk_locations + 4 * w;
    KVN_ASSIGN_OR_RETURN(ArchiveIdentity id, decode_identity(sections.bytes, slot));
    KVN_ASSIGN_OR_RETURN(ArchiveRange range, decode_range(sections.bytes, slot + 8));
    out.push_back(make_location(id, range));
  }
  return out;
}

namespace {

// How many locations the file claims, read without judging anything (the
// real pass reports faults), so the list is allocated once.
std::size_t expected_location_count(const TocSections& s) {
  std::uint64_t total = s.chunk_count;
  const std::uint64_t length = s.bytes.size();
  for (std::uint64_t i = 0; i < s.bundle_count && total < kTocLocationLimit; ++i) {
    const std::uint64_t at = s.bundle_table + kBundleEntrySize * i;
    const std::uint64_t size = be32(s.bytes, at + 4) & 0x3fffffffu;
    const std::uint64_t relative = be64(s.bytes, at + 8);
    // The order matters: size <= length makes length - size valid, and relative <= length keeps
    // the sum small. With at least 36 bytes of body, the count at 12 is inside the file.
    if (size < kBundleHeaderSize || size > length || relative > length || relative + kTocHeaderOffset > length - size)
      continue;
    total += be32(s.bytes, relative + kTocHeaderOffset + 12);
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(total, kTocLocationLimit));
}

}  // namespace

Result<std::vector<CasLocation>> parse_toc_cas_locations(std::string bytes) {
  KVN_ASSIGN_OR_RETURN(TocSections sections, parse_toc_header(std::move(bytes)));
  std::vector<CasLocation> locations;
  locations.reserve(expected_location_count(sections));
  for (std::uint64_t i = 0; i < sections.bundle_count; ++i) {
    KVN_TRY(read_bundle_locations(sections, i, locations));
    // read_bundle_locations stops appending at the limit, so the size can reach it but not pass
    // it. Testing after the call lets a fault in that bundle be reported first.
    if (locations.size() >= kTocLocationLimit) return fail(std::string("Total CAS locations exceed the reader limit"));
  }
  KVN_ASSIGN_OR_RETURN(std::vector<CasLocation> chunks, read_toc_chunks(sections));
  for (const CasLocation& chunk : chunks) {
    if (locations.size() >= kTocLocationLimit) return fail(std::string("Total CAS locations exceed the reader limit"));
    locations.push_back(chunk);
  }
  return locations;
}

Result<std::vector<CasLocation>> read_toc_cas_locations(const std::filesystem::path& path) {
  KVN_ASSIGN_OR_RETURN(std::string bytes, read_toc_file(path));
  return parse_toc_cas_locations(std::move(bytes));
}

}  // namespace kvn::gamedata
