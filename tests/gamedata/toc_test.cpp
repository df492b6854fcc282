// TOC reading: the locations of inline bundles and chunks, the header and
// section checks, and one table of malformed files with their messages.
#include "gamedata/toc.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures/gamedata_fixtures.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::gamedata {
namespace {

using test::build_toc;
using test::get_be32;
using test::put_be32;
using test::put_be64;
using test::TocArchive;
using test::toc_header_word_offset;
using test::TocImage;
using test::TocPlan;

// Takes the bytes by value and moves them on, so a test can hand over a temporary or keep its own
// string for further changes.
Result<std::vector<CasLocation>> parse(std::string bytes) { return parse_toc_cas_locations(std::move(bytes)); }

// The header-only TOC: right wrapper, flags 4, every other word 0.
std::string empty_toc() {
  // The header ends at byte 616. Section offsets stored in its words count from byte 556, so a
  // stored 60 means byte 616, the first byte after the header.
  std::string b(616, '\0');
  // The explicit length of 8 is needed because the wrapper bytes contain zeros, where a string
  // copy would stop.
  std::memcpy(b.data(), "\x00\xd1\xce\x01\x00\x00\x00\x00", 8);
  put_be32(b, toc_header_word_offset(11), 4);
  return b;
}

TocPlan one_bundle_two_locations() {
  // A location is a flag, an identity (patch, catalog, CAS number), an offset and a size. Flag
  // 0x80 stores an identity and 0x00 reuses the one before. The body is a 36-byte header, 8 bytes
  // of identity, two ranges of 8 bytes and two flag bytes: flags start at 60 and the body is 62
  // bytes long. The malformed rows rely on these numbers.
  return TocPlan{.bundles = {{{{0x80, {false, 7, 3}, 100, 20}, {0x00, {}, 120, 30}}}}};
}

TEST(TocReader, HeaderOnlyFileHasNoLocations) {
  auto locations = parse(empty_toc());
  ASSERT_TRUE(locations) << locations.error();
  EXPECT_TRUE(locations->empty());
}

TEST(TocReader, FlagsFiveToSevenAreTheSameVariant) {
  // Bit 2 must be set, and bits 0 and 1 make no difference. The malformed table holds the refused
  // values 0 and 0xc.
  for (std::uint32_t flags : {4u, 5u, 6u, 7u}) {
    std::string b = empty_toc();
    put_be32(b, toc_header_word_offset(11), flags);
    EXPECT_TRUE(parse(b)) << flags;
  }
}

TEST(TocReader, BundleLocationsShareTheirArchiveAndChunksFollowInTableOrder) {
  TocPlan plan = one_bundle_two_locations();
  // Flag 0x84 also stores an identity, so bit 2 is accepted beside 0x80. The catalog index uses
  // the high bit and 255 is the largest number the single CAS byte can hold.
  plan.bundles.push_back({{{0x84, {true, 0xfffffffe, 255}, 0, 1}}});
  plan.chunks = {{{true, 9, 2}, 5, 6}, {{false, 11, 1}, 7, 8}};
  TocImage image = build_toc(plan);
  // Chunk 0 takes slot 1 and chunk 1 slot 0: the list follows the chunk table.
  put_be32(image.bytes, image.chunk_guid_table + 16, 0x80000004u);
  // A chunk table entry is 20 bytes, a 16-byte GUID and then the descriptor. The top byte of the
  // descriptor must be 0x80; the rest is an offset in 32-bit words, four per location, so 4 means
  // slot 1 and 0 means slot 0.
  put_be32(image.bytes, image.chunk_guid_table + 20 + 16, 0x80000000u);
  auto locations = parse(image.bytes);
  ASSERT_TRUE(locations) << locations.error();
  // The fields are catalog index, offset, size, CAS number and patch flag. The second row takes
  // catalog 7 and CAS 3 from the first. Chunk 0 now reads the values planned for chunk 1, so
  // catalog 11 comes before catalog 9.
  const std::vector<CasLocation> expected = {
      {7, 100, 20, 3, false},
      {7, 120, 30, 3, false},
      {0xfffffffe, 0, 1, 255, true},
      {11, 7, 8, 1, false},
      {9, 5, 6, 2, true},
  };
  EXPECT_EQ(*locations, expected);
}

TEST(TocReader, RangeMayEndExactlyAtTheArchiveAddressLimit) {
  // The end of a range is exclusive: 0xffffffff plus 1 is exactly 2^32 and still allowed, while a
  // size of 2 goes one byte beyond it.
  auto ok = parse(build_toc({.bundles = {{{{0x80, {false, 1, 1}, 0xffffffffu, 1}}}}}).bytes);
  ASSERT_TRUE(ok) << ok.error();
  auto too_far = parse(build_toc({.bundles = {{{{0x80, {false, 1, 1}, 0xffffffffu, 2}}}}}).bytes);
  ASSERT_FALSE(too_far);
  EXPECT_EQ(too_far.error(), "CAS location exceeds the 32-bit archive address space");
}

TEST(TocReader, DecodeTableReferencesOnlyEarlierNodes) {
  // Entries 0 and 1 belong to node 0 and must be leaves; entry 2 may name
  // node 0; entry 4 may name nodes 0 and 1 but not 2.
  auto with_table = [](std::vector<std::int32_t> entries) {
    std::string b = empty_toc();
    const std::size_t at = b.size();
    b.resize(at + 4 * entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) put_be32(b, at + 4 * i, static_cast<std::uint32_t>(entries[i]));
    put_be32(b, toc_header_word_offset(13), static_cast<std::uint32_t>(entries.size()));
    // The table starts at byte 616, so the stored offset is 616 - 556 = 60.
    put_be32(b, toc_header_word_offset(14), static_cast<std::uint32_t>(at - 556));
    return parse(b);
  };
  // Node 1 refers to node 0 and node 2 to node 1, so each reference points backwards and decoding
  // must end.
  EXPECT_TRUE(with_table({-1, -2, 0, -3, 1, -4}));
  // The values -1 to -65536 cover the 65536 possible UTF-16 units; -65537 below is the first one
  // outside.
  EXPECT_TRUE(with_table({-65536, -1}));
  const std::string cycle = "Name decode table contains a forward reference or cycle";
  // Node 0 names itself. The next two cases do the same through the second entry of node 0 and
  // through entry 4, which belongs to node 2.
  EXPECT_THAT(with_table({0, -1}), FailsWith(cycle));
  EXPECT_THAT(with_table({-1, 0}), FailsWith(cycle));
  EXPECT_THAT(with_table({-1, -2, -3, -4, 2, -5}), FailsWith(cycle));
  EXPECT_THAT(with_table({-65537, -1}), FailsWith("Name decode table contains an invalid UTF-16 symbol"));
}

struct Malformed {
  const char* name;
  // A function rather than a string, so each file is built only when its row runs.
  std::function<std::string()> bytes;
  std::string message;
};

// Builds a valid file first and then breaks one thing in it, for faults that a plan cannot
// express. The image carries the table positions that the change needs.
TocImage damaged(TocPlan plan, const std::function<void(TocImage&)>& change) {
  TocImage image = build_toc(plan);
  change(image);
  return image;
}

std::vector<Malformed> malformed_tocs() {
  const auto base = one_bundle_two_locations();
  // The returned lambda holds copies of the plan and the change, since it runs after
  // malformed_tocs has returned; references would dangle by then. The change gets the start of the
  // first bundle's body and the start of the bundle table, which is also the entry of bundle 0.
  auto bundle = [base](const std::function<void(std::string&, std::size_t body, std::size_t entry)>& change) {
    return [base, change] {
      TocImage image = build_toc(base);
      change(image.bytes, image.bundle_bodies[0], image.bundle_table);
      return image.bytes;
    };
  };
  // Sets a single header word in an otherwise empty file.
  auto header = [](int word, std::uint32_t value) {
    return [word, value] {
      std::string b = empty_toc();
      put_be32(b, toc_header_word_offset(word), value);
      return b;
    };
  };
  std::vector<Malformed> rows;
  rows.push_back({"615 bytes", [] { return empty_toc().substr(0, 615); },
                  "ZARO26 TOC header is outside the TOC (offset 0, length 616)"});
  rows.push_back({"other wrapper", [] {
                    std::string b = empty_toc();
                    b[4] = 1;
                    return b;
                  },
                  "Unsupported TOC wrapper: expected stock ZARO26 00D1CE01"});
  rows.push_back({"flags 0", header(11, 0), "Unsupported ZARO26 TOC flags 0x0; compressed-name variant required"});
  rows.push_back({"flags 0xc", header(11, 0xc), "Unsupported ZARO26 TOC flags 0xc; compressed-name variant required"});
  // The file has no table at all, yet the count is what gets reported: the limit is checked before
  // the extent of the section.
  rows.push_back({"bundle count over the limit", header(2, 2000001), "bundle table count 2000001 exceeds the reader limit"});
  // Offset 60 is byte 616, the end of the file, so not even one 16-byte entry fits.
  rows.push_back({"bundle table past the end", [] {
                    std::string b = empty_toc();
                    put_be32(b, toc_header_word_offset(1), 60);
                    put_be32(b, toc_header_word_offset(2), 1);
                    return b;
                  },
                  "bundle table is outside the TOC (offset 616, length 16)"});
  // The count is 0 here, but an offset one byte past the end is still refused.
  rows.push_back({"chunk table offset past the end", [] {
                    std::string b = empty_toc();
                    put_be32(b, toc_header_word_offset(4), 61);
                    return b;
                  },
                  "chunk GUID table is outside the TOC (offset 617, length 0)"});
  // The 20 added bytes hold the one GUID entry, so that section passes. The locations start at 556
  // + 70 = 626 and need 16 bytes, which ends at 642 in a file of 636.
  rows.push_back({"chunk locations past the end", [] {
                    std::string b = empty_toc();
                    b.resize(616 + 20);
                    put_be32(b, toc_header_word_offset(4), 60);
                    put_be32(b, toc_header_word_offset(5), 1);
                    put_be32(b, toc_header_word_offset(9), 70);
                    return b;
                  },
                  "chunk locations is outside the TOC (offset 626, length 16)"});
  rows.push_back({"compressed names over the limit", header(12, 2000001),
                  "compressed names count 2000001 exceeds the reader limit"});
  rows.push_back({"decode table past the end", [] {
                    std::string b = empty_toc();
                    put_be32(b, toc_header_word_offset(13), 1);
                    put_be32(b, toc_header_word_offset(14), 60);
                    return b;
                  },
                  "name decode table is outside the TOC (offset 616, length 4)"});
  // A file with bundles needs compressed names and a decode table of whole nodes. A node takes two
  // entries, so the count of 1 in the next row gives the same message.
  rows.push_back({"bundles without compressed names",
                  [base] { return damaged(base, [](TocImage& i) { put_be32(i.bytes, toc_header_word_offset(12), 0); }).bytes; },
                  "Invalid compressed bundle-name tables"});
  rows.push_back({"bundles with an odd decode table",
                  [base] { return damaged(base, [](TocImage& i) { put_be32(i.bytes, toc_header_word_offset(13), 1); }).bytes; },
                  "Invalid compressed bundle-name tables"});
  // The top two bits of this word tell how the bundle is stored and the low 30 bits give its size.
  // Only storage value 1, inline, is read.
  rows.push_back({"bundle stored out of line",
                  bundle([](std::string& b, std::size_t, std::size_t entry) { put_be32(b, entry + 4, (2u << 30) | 60); }),
                  "Bundle 0 uses unsupported storage flags 0x2"});
  // The offset leaves room for only 10 more before 64 bits wrap, and a wrapped sum could look like
  // a valid position.
  rows.push_back({"bundle offset overflows",
                  bundle([](std::string& b, std::size_t, std::size_t entry) { put_be64(b, entry + 8, UINT64_MAX - 10); }),
                  "Bundle offset overflow"});
  // The body is the last thing in the file, so its 62 bytes plus one reach past the end.
  rows.push_back({"bundle body past the end",
                  bundle([](std::string& b, std::size_t body, std::size_t entry) {
                    put_be32(b, entry + 4, (1u << 30) | static_cast<std::uint32_t>(b.size() - body + 1));
                  }),
                  "inline bundle is outside the TOC (offset 644, length 63)"});
  // 35 is one byte less than the fixed part of a body.
  rows.push_back({"bundle shorter than its header",
                  bundle([](std::string& b, std::size_t, std::size_t entry) { put_be32(b, entry + 4, (1u << 30) | 35); }),
                  "Bundle 0 has a truncated location header"});
  // Positions in a body count from its own start: two flags at 61 would end at 63, past the 62
  // bytes.
  rows.push_back({"bundle flag table past the body",
                  bundle([](std::string& b, std::size_t body, std::size_t) { put_be32(b, body + 8, 61); }),
                  "bundle location flags is outside the TOC (offset 61, length 2)"});
  // The check asks for at least 8 bytes per location, so two of them at 50 would end at 66.
  rows.push_back({"bundle location data past the body",
                  bundle([](std::string& b, std::size_t body, std::size_t) { put_be32(b, body + 16, 50); }),
                  "bundle location data is outside the TOC (offset 50, length 16)"});
  // Four flags at 60 end at 64. The location data would not fit either, but the flag table is
  // checked first.
  rows.push_back({"bundle location count past the flag table",
                  bundle([](std::string& b, std::size_t body, std::size_t) { put_be32(b, body + 12, 4); }),
                  "bundle location flags is outside the TOC (offset 60, length 4)"});
  rows.push_back({"bundle without locations",
                  bundle([](std::string& b, std::size_t body, std::size_t) { put_be32(b, body + 12, 0); }),
                  "Bundle 0 has no CAS metadata location"});
  rows.push_back({"first location without identity",
                  [] { return build_toc({.bundles = {{{{0x00, {}, 0, 1}, {0x80, {false, 1, 1}, 0, 1}}}}}).bytes; },
                  "First CAS location has no archive identity"});
  // The carried identity starts afresh with each bundle, so the second bundle cannot borrow from
  // the first.
  rows.push_back({"identity does not carry into the next bundle",
                  [] {
                    return build_toc({.bundles = {{{{0x80, {false, 1, 1}, 0, 1}}}, {{{0x00, {}, 0, 1}}}}}).bytes;
                  },
                  "First CAS location has no archive identity"});
  rows.push_back({"unknown location flag",
                  bundle([](std::string& b, std::size_t body, std::size_t) { b[body + get_be32(b, body + 8) + 1] = 0x01; }),
                  "Unsupported CAS location flag 0x1"});
  // An identity is 8 bytes: byte 0 and byte 6 must be 0, byte 1 is the patch flag and may be 0 or
  // 1, and byte 7 is the CAS number, which may not be 0. The rows below break one of these each in
  // the first identity, at body + 36.
  const std::string identity = "Unsupported CAS archive identity encoding";
  rows.push_back({"CAS number 0", bundle([](std::string& b, std::size_t body, std::size_t) { b[body + 36 + 7] = 0; }), identity});
  rows.push_back({"patch byte 2", bundle([](std::string& b, std::size_t body, std::size_t) { b[body + 36 + 1] = 2; }), identity});
  rows.push_back({"identity byte 0 set", bundle([](std::string& b, std::size_t body, std::size_t) { b[body + 36] = 1; }), identity});
  rows.push_back({"identity byte 6 set", bundle([](std::string& b, std::size_t body, std::size_t) { b[body + 36 + 6] = 1; }), identity});
  // With flag 0x80 the second location first reads its own range, bytes 52 to 59, as an identity.
  // Offset 120 and size 30 happen to form a valid one, with CAS number 30, so the error comes from
  // the range expected at 60. Other plan values could trigger the identity error instead.
  rows.push_back({"range past the body",
                  bundle([](std::string& b, std::size_t body, std::size_t) { b[body + get_be32(b, body + 8) + 1] = '\x80'; }),
                  "CAS location range is outside the TOC (offset 60, length 8)"});
  rows.push_back({"identity past the body",
                  [] {
                    // Three locations put the flag table at 68 and end the body at 71. With both
                    // later flags set, the second location uses up bytes 52 to 67 and the third
                    // looks for its identity at 68. Offset 0 with size 1 passes as an identity,
                    // which the second location needs.
                    TocImage image = build_toc({.bundles = {{{{0x80, {false, 1, 1}, 0, 1}, {0x00, {}, 0, 1}, {0x00, {}, 0, 1}}}}});
                    const std::size_t flags = image.bundle_bodies[0] + get_be32(image.bytes, image.bundle_bodies[0] + 8);
                    image.bytes[flags + 1] = '\x80';
                    image.bytes[flags + 2] = '\x80';
                    return image.bytes;
                  },
                  "CAS identity is outside the TOC (offset 68, length 8)"});
  // Only the first location is read, ending at 52 while the flag table starts at 60. Leftover
  // bytes count as damage.
  rows.push_back({"location data short of the flag table",
                  bundle([](std::string& b, std::size_t body, std::size_t) { put_be32(b, body + 12, 1); }),
                  "Bundle 0 location data does not end at its flag table"});
  rows.push_back({"chunk descriptor flags",
                  [] {
                    return damaged({.chunks = {{{false, 1, 1}, 0, 1}}},
                                   [](TocImage& i) { put_be32(i.bytes, i.chunk_guid_table + 16, 0x40000000u); })
                        .bytes;
                  },
                  "Unsupported chunk descriptor flags 0x40"});
  // Word offset 6 lies inside the two slots but not at the start of one.
  rows.push_back({"chunk word offset not a multiple of 4",
                  [] {
                    return damaged({.chunks = {{{false, 1, 1}, 0, 1}, {{false, 1, 1}, 0, 1}}},
                                   [](TocImage& i) { put_be32(i.bytes, i.chunk_guid_table + 16, 0x80000006u); })
                        .bytes;
                  },
                  "Chunk 0 references an out-of-range location"});
  // Word offset 8 is slot 2, and two chunks have only slots 0 and 1.
  rows.push_back({"chunk slot beyond the chunk count",
                  [] {
                    return damaged({.chunks = {{{false, 1, 1}, 0, 1}, {{false, 1, 1}, 0, 1}}},
                                   [](TocImage& i) { put_be32(i.bytes, i.chunk_guid_table + 20 + 16, 0x80000008u); })
                        .bytes;
                  },
                  "Chunk 1 references an out-of-range location"});
  rows.push_back({"two chunks on one slot",
                  [] {
                    return damaged({.chunks = {{{false, 1, 1}, 0, 1}, {{false, 1, 1}, 0, 1}}},
                                   [](TocImage& i) { put_be32(i.bytes, i.chunk_guid_table + 20 + 16, 0x80000000u); })
                        .bytes;
                  },
                  "Multiple chunk GUIDs reference the same location slot"});
  rows.push_back({"chunk identity", [] { return build_toc({.chunks = {{{false, 1, 0}, 0, 1}}}).bytes; }, identity});
  // 0xfffffff0 plus 0x11 is one more than 2^32; a size of 0x10 would still fit.
  rows.push_back({"chunk range", [] { return build_toc({.chunks = {{{false, 1, 1}, 0xfffffff0u, 0x11}}}).bytes; },
                  "CAS location exceeds the 32-bit archive address space"});
  return rows;
}

TEST(TocReader, MalformedFilesGiveTheirMessages) {
  for (const Malformed& row : malformed_tocs()) {
    auto locations = parse(row.bytes());
    // Ends the whole test if a damaged file is accepted, because there is no error to compare.
    ASSERT_FALSE(locations) << row.name;
    EXPECT_EQ(locations.error(), row.message) << row.name;
  }
}

TEST(TocReader, BundleEntryIndexIsChecked) {
  auto sections = parse_toc_header(build_toc(one_bundle_two_locations()).bytes);
  ASSERT_TRUE(sections) << sections.error();
  auto entry = read_toc_bundle_entry(*sections, 0);
  ASSERT_TRUE(entry) << entry.error();
  // The top two bits hold the storage kind, and 1 is the inline kind that the reader supports.
  EXPECT_EQ(entry->flags_and_size >> 30, 1u);
  // The upper bound in the message is exclusive: with one bundle, 0 is the only valid index.
  auto outside = read_toc_bundle_entry(*sections, 1);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Bundle index 1 is outside 0..1");
}

TEST(TocReader, SectionCheckNamesTheSection) {
  // The arguments are file size, offset, count, item size and name. An empty section may start
  // exactly at the end, and 84 + 16 may reach it; 85 + 16 and an offset of 101 may not.
  EXPECT_TRUE(check_toc_section(100, 100, 0, 16, "x"));
  EXPECT_TRUE(check_toc_section(100, 84, 1, 16, "x"));
  EXPECT_THAT(check_toc_section(100, 85, 1, 16, "x"), FailsWith("x is outside the TOC (offset 85, length 16)"));
  EXPECT_THAT(check_toc_section(100, 101, 0, 16, "x"), FailsWith("x is outside the TOC (offset 101, length 0)"));
  // With the largest possible file size the extent cannot be at fault, so the count limit alone
  // refuses it.
  EXPECT_THAT(check_toc_section(UINT64_MAX, 0, 2000001, 1, "x"), FailsWith("x count 2000001 exceeds the reader limit"));
}

TEST(TocReader, LocationLimitCountsBundlesThenChunks) {
  const std::string limit = "Total CAS locations exceed the reader limit";
  auto exactly = parse(test::build_repeated_toc({2000000, 2000000, 2000000, 2000000}, 0));
  ASSERT_FALSE(exactly);
  EXPECT_EQ(exactly.error(), limit);

  // Lowering the last count by one leaves room for a single chunk: the list then holds exactly
  // kTocLocationLimit entries and is accepted, and a second chunk is refused.
  auto one_chunk = parse(test::build_repeated_toc({2000000, 2000000, 2000000, 1999999}, 1));
  ASSERT_TRUE(one_chunk) << one_chunk.error();
  EXPECT_EQ(one_chunk->size(), kTocLocationLimit);

  auto two_chunks = parse(test::build_repeated_toc({2000000, 2000000, 2000000, 1999999}, 2));
  ASSERT_FALSE(two_chunks);
  EXPECT_EQ(two_chunks.error(), limit);
}

TEST(TocReader, ChunkFaultIsReportedBeforeTheLocationLimit) {
  std::string b = test::build_repeated_toc({2000000, 2000000, 2000000, 1999999}, 3);
  // The third chunk's descriptor is broken; the limit would also be passed.
  const std::size_t guid_table = 556 + get_be32(b, toc_header_word_offset(4));
  // Skips two 20-byte entries and the third GUID. The low part, 8, is the right slot for the third
  // chunk, so the top byte 0x81 is the only fault. The second chunk already passes the limit,
  // which means descriptors are checked before locations are counted.
  put_be32(b, guid_table + 40 + 16, 0x81000008u);
  auto result = parse(std::move(b));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Unsupported chunk descriptor flags 0x81");
}

TEST(TocFile, ReadsAFileAndRefusesUnreadableOversizedOrChangingOnes) {
  test::TempDir dir;
  const auto path = dir / "x.toc";
  test::write_file(path, build_toc(one_bundle_two_locations()).bytes);
  auto locations = read_toc_cas_locations(path);
  ASSERT_TRUE(locations) << locations.error();
  EXPECT_EQ(locations->size(), 2u);

  auto missing = read_toc_cas_locations(dir / "none.toc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Cannot open " + (dir / "none.toc").string() + ": No such file or directory (os error 2)");

  // On Linux a directory can be opened for reading and fails only at the read, hence "Cannot read"
  // instead of "Cannot open".
  auto folder = read_toc_cas_locations(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Cannot read " + dir.path().string() + ": Is a directory (os error 21)");

  const auto huge = dir / "huge.toc";
  // One byte over the limit of 134217728 bytes, which is 128 MiB.
  test::write_sized_file(huge, kTocFileLimit + 1);
  auto oversized = read_toc_cas_locations(huge);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error(), "TOC exceeds the 134217728-byte reader limit");

  // A file whose metadata says 0 bytes but which reads as more: the kernel's
  // status files behave so, like a TOC replaced while it is read.
  auto changing = read_toc_file("/proc/self/status");
  ASSERT_FALSE(changing);
  EXPECT_EQ(changing.error(), "TOC changed size while being read; retry with a stable installation");
}

}  // namespace
}  // namespace kvn::gamedata
