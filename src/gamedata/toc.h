// Reader of the game's TOC files (the stock ZARO 26 variant: a fixed
// wrapper, a header of fifteen big-endian words, inline bundles and chunks
// with compressed bundle names). It lists every CAS byte range the file
// references, bundles first (table order, then flag order), then chunks
// (table order). Names are checked for well-formed tables but never decoded.
//
//   KVN_ASSIGN_OR_RETURN(std::vector<CasLocation> ranges, read_toc_cas_locations(path));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kvn::gamedata {

inline constexpr std::uint64_t kTocFileLimit = 134217728;
inline constexpr std::uint64_t kTocHeaderOffset = 556;  // section offsets count from here
inline constexpr std::uint64_t kTocMinimumSize = 616;
inline constexpr std::uint64_t kTocSectionLimit = 2000000;
inline constexpr std::size_t kTocLocationLimit = 8000000;

// One byte range inside one CAS archive.
struct CasLocation {
  std::uint32_t catalog = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint8_t cas = 0;  // 1 to 255
  bool patch = false;    // the archive belongs to the Patch half
  bool operator==(const CasLocation&) const = default;
};

// The header's checked sections; every offset here is a file offset.
struct TocSections {
  std::string bytes;
  std::uint64_t bundle_table = 0;
  std::uint64_t chunk_guid_table = 0;
  std::uint64_t chunk_locations = 0;
  std::uint64_t compressed_names = 0;
  std::uint64_t name_decode_table = 0;
  std::uint32_t bundle_count = 0;
  std::uint32_t chunk_count = 0;
  std::uint32_t compressed_names_count = 0;
  std::uint32_t decode_table_count = 0;
  std::uint32_t flags = 0;
};

struct TocBundleEntry {
  std::uint32_t name_reference = 0;
  std::uint32_t flags_and_size = 0;  // storage flags in the top 2 bits, size in the low 30
  std::uint64_t body_offset = 0;     // file offset of the inline body
};

Result<std::vector<CasLocation>> read_toc_cas_locations(const std::filesystem::path& path);

// The whole file, at most 134,217,728 bytes, refused when it changes size
// while being read.
Result<std::string> read_toc_file(const std::filesystem::path& path);

Result<TocSections> parse_toc_header(std::string bytes);

// `count` elements of `element_size` bytes at `offset` must lie inside
// `length` bytes; a count above 2,000,000 is refused first.
Status check_toc_section(std::uint64_t length, std::uint64_t offset, std::uint64_t count, std::uint64_t element_size,
                         std::string_view name);

Result<TocBundleEntry> read_toc_bundle_entry(const TocSections& sections, std::uint64_t index);

// The chunks' locations in chunk table order; every chunk is checked before
// the list is returned.
Result<std::vector<CasLocation>> read_toc_chunks(const TocSections& sections);

// The locations of TOC bytes already in memory (read_toc_cas_locations
// without the file reading).
Result<std::vector<CasLocation>> parse_toc_cas_locations(std::string bytes);

}  // namespace kvn::gamedata
