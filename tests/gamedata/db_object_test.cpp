// Layout file reading: the DbObject grammar's values, its limits, and one
// table of malformed inputs each with the message and byte offset it gives.
#include "gamedata/db_object.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <limits>

#include "fixtures/gamedata_fixtures.h"
#include "support/temp_dir.h"

namespace kvn::gamedata {
namespace {

using nlohmann::json;
using test::db_blob_payload;
using test::db_container_payload;
using test::db_string_payload;
using test::db_value;
using test::layout_envelope;

// The span points into the string and owns nothing, so the string must outlive whatever reads
// through it, a cursor included.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Result<json> parse(const std::string& file_bytes) { return parse_layout_bytes(as_bytes(file_bytes)); }

// The root dictionary holding `children` (an anonymous dictionary).
std::string root_of(const std::string& children) { return db_value(2, std::nullopt, db_container_payload(children)); }

// A DbObject message at `root_offset` bytes past the start of the root value.
std::string at(std::size_t root_offset, std::string_view message) {
  // The root value starts after 4 magic bytes and 552 further envelope bytes, hence 556. Offset 3
  // becomes 0x22f in the message.
  return fmt::format("DbObject at byte 0x{:x}: {}", 556 + root_offset, message);
}

std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// A named value is its type byte, the name, a zero byte and the payload: "a" holding the string
// "x" is 07 61 00 02 78 00. A value without a name has the high bit of the type byte set and no
// name follows, as in 0x82 for an anonymous dictionary.
std::string field(std::uint8_t type, const std::string& name, const std::string& payload) {
  return db_value(type, name, payload);
}

TEST(DbObjectLayout, SmallestLayoutIsAnEmptyObject) {
  // The three bytes are the type 0x82, a container length of 1 and the terminator. The length
  // counts the terminator, so 1 is the least a container can have. The string is given its size
  // because a plain literal would stop at the zero.
  std::string file = layout_envelope(std::string("\x82\x01\x00", 3));
  ASSERT_EQ(file.size(), 559u);
  auto value = parse(file);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, json::object());
}

TEST(DbObjectLayout, DecodesEveryType) {
  std::string guid;
  for (int i = 0; i < 16; ++i) guid.push_back(static_cast<char>(i));
  std::string hash;
  for (int i = 0; i < 20; ++i) hash.push_back(static_cast<char>(0xa0 + i));
  float one_and_half = 1.5f;
  std::uint32_t float_bits;
  std::memcpy(&float_bits, &one_and_half, 4);
  double minus_quarter = -0.25;
  std::uint64_t double_bits;
  std::memcpy(&double_bits, &minus_quarter, 8);

  std::string children = field(6, "t", std::string(1, '\1')) + field(6, "f", std::string(1, '\0')) +
                         field(7, "s", db_string_payload("héllo")) + field(7, "empty", std::string("\x01\x00", 2)) +
                         field(8, "minus1", le32(0xffffffffu)) + field(8, "i32", le32(42)) +
                         field(9, "min64", le64(0x8000000000000000ull)) + field(9, "big", le64(1ull << 40)) +
                         field(11, "single", le32(float_bits)) + field(12, "double", le64(double_bits)) +
                         field(15, "guid", guid) + field(16, "hash", hash) + field(19, "blob", db_blob_payload("\x01\xff")) +
                         field(19, "noblob", db_blob_payload("")) +
                         field(1, "list", db_container_payload(db_value(8, std::nullopt, le32(7)) +
                                                               db_value(7, std::nullopt, db_string_payload("x"))));
  auto value = parse(layout_envelope(root_of(children)));
  ASSERT_TRUE(value) << value.error();
  const json& v = *value;
  EXPECT_EQ(v["t"], true);
  EXPECT_EQ(v["f"], false);
  EXPECT_EQ(v["s"], "héllo");
  EXPECT_EQ(v["empty"], "");
  // is_number_integer is also true for unsigned numbers, so the second check is needed to show
  // that a negative value is stored as signed. Nonnegative values such as 42 come out unsigned.
  EXPECT_TRUE(v["minus1"].is_number_integer() && !v["minus1"].is_number_unsigned());
  EXPECT_EQ(v["minus1"].get<std::int64_t>(), -1);
  EXPECT_TRUE(v["i32"].is_number_unsigned());
  EXPECT_EQ(v["i32"].get<std::uint64_t>(), 42u);
  EXPECT_EQ(v["min64"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(v["big"].get<std::uint64_t>(), 1ull << 40);
  EXPECT_TRUE(v["single"].is_number_float());
  EXPECT_EQ(v["single"].get<double>(), 1.5);
  EXPECT_EQ(v["double"].get<double>(), -0.25);
  // The first 4 bytes and the next two pairs are printed in reverse, 00 01 02 03 giving 03020100,
  // while the last 8 stay in file order.
  EXPECT_EQ(v["guid"], "03020100-0504-0706-0809-0a0b0c0d0e0f");
  EXPECT_EQ(v["hash"], "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");
  // The tag tells a blob from a string of hex digits. The extra parentheses keep the macro from
  // splitting its argument at the commas inside the braces.
  EXPECT_EQ(v["blob"], (json{{"$type", "blob"}, {"hex", "01ff"}}));
  EXPECT_EQ(v["noblob"], (json{{"$type", "blob"}, {"hex", ""}}));
  EXPECT_EQ(v["list"], (json::array({7, "x"})));
}

TEST(DbObjectLayout, RepeatedStringFieldsBecomeAnArrayInFileOrder) {
  std::string children = field(7, "a", db_string_payload("one")) + field(7, "b", db_string_payload("solo")) +
                         field(7, "a", db_string_payload("two")) + field(7, "a", db_string_payload("three"));
  auto value = parse(layout_envelope(root_of(children)));
  ASSERT_TRUE(value) << value.error();
  // The field "b" between the first two does not break up the run, and a name seen once stays a
  // plain string, not an array of one.
  EXPECT_EQ((*value)["a"], json::array({"one", "two", "three"}));
  EXPECT_EQ((*value)["b"], "solo");
}

// As JSON the list already looks like the array that merged strings would give, ["x"], so the
// parser has to tell the two apart; appending "y" to it would hide a duplicate.
TEST(DbObjectLayout, StringRepeatedAfterARealListIsADuplicate) {
  std::string list = field(1, "a", db_container_payload(db_value(7, std::nullopt, db_string_payload("x"))));
  std::string children = list + field(7, "a", db_string_payload("y"));
  auto value = parse(layout_envelope(root_of(children)));
  ASSERT_FALSE(value);
  // The fault is raised after the second field has been read in full: 2 bytes of root type and
  // length, 9 of list and 6 of string give offset 17.
  EXPECT_EQ(value.error(), at(2 + children.size(), "duplicate dictionary field \"a\""));
}

struct Malformed {
  const char* name;
  std::string file;
  std::string message;
};

// Offsets passed to at() are where the cursor stands when the fault is found, which in many rows
// is just past the bad bytes. For a small root the type is byte 0, the length byte 1, and the
// first child starts at 2.
std::vector<Malformed> malformed_layouts() {
  const std::string magic("\x00\xd1\xce\x01", 4);
  std::vector<Malformed> rows;
  rows.push_back({"three bytes", magic.substr(0, 3), "unsupported layout header; encrypted/unknown formats are not supported"});
  rows.push_back({"wrong magic", std::string(600, '\x01'), "unsupported layout header; encrypted/unknown formats are not supported"});
  rows.push_back({"envelope only", magic + std::string(552, '\0'), "truncated ZARO26 layout envelope or missing root object"});
  rows.push_back({"root is a terminator", layout_envelope(std::string(1, '\0')), "DbObject at byte 0x22d: missing root object"});
  // The value is read to its end before its kind is refused, so the offset is its full size: 3
  // here, 5 for the named dictionary and 4 for the string.
  rows.push_back({"root is a list", layout_envelope(std::string("\x81\x01\x00", 3)), at(3, "expected an anonymous root dictionary")});
  rows.push_back({"root is named", layout_envelope(db_value(2, "r", db_container_payload(""))),
                  at(5, "expected an anonymous root dictionary")});
  rows.push_back({"root is a string", layout_envelope(db_value(7, std::nullopt, db_string_payload("x"))),
                  at(4, "expected an anonymous root dictionary")});
  rows.push_back({"trailing byte", layout_envelope(std::string("\x82\x01\x00\x00", 4)),
                  at(3, "unexpected trailing bytes after the root dictionary")});

  const std::string child = field(7, "a", db_string_payload("x"));  // 6 bytes
  // The right length is 7, the 6 bytes of the child and the terminator. With 6 the container ends
  // at offset 8 with no byte left for the terminator.
  rows.push_back({"container length one short", layout_envelope(std::string("\x82\x06", 2) + child),
                  at(8, "container is missing its terminator")});
  // With 8 the terminator is read at offset 8 while the container runs to 10, so the cursor stops
  // at 9, one byte early.
  rows.push_back({"container length one long", layout_envelope(std::string("\x82\x08", 2) + child + std::string("\0\0", 2)),
                  at(9, "container terminator does not match its byte length")});
  rows.push_back({"container length zero", layout_envelope(std::string("\x82\x00\x00", 3)), at(2, "invalid container byte length")});
  rows.push_back({"container past the file", layout_envelope(std::string("\x82\x05\x00", 3)), at(2, "invalid container byte length")});
  rows.push_back({"container without any byte", layout_envelope(std::string("\x82", 1)),
                  at(1, "truncated value or value exceeds its container")});

  rows.push_back({"unsupported anonymous tag", layout_envelope(root_of("\x83")), at(3, "unsupported type tag 0x83")});
  // The literal is split because "\x03a" would be read as the single byte 0x3a.
  rows.push_back({"unsupported named tag", layout_envelope(root_of("\x03" "a")), at(3, "unsupported type tag 0x03")});
  rows.push_back({"type byte 0x80", layout_envelope(root_of("\x80")), at(3, "unsupported type tag 0x80")});
  // Reported at the start of the name, not after its closing zero, unlike a name that is not
  // UTF-8.
  rows.push_back({"empty name", layout_envelope(root_of(std::string("\x07\x00\x02x\x00", 5))), at(3, "empty named field")});
  // The container's own terminator ends the name; the payload then has no room.
  rows.push_back({"name running into the terminator", layout_envelope(root_of("\x07" "abc")),
                  at(7, "truncated value or value exceeds its container")});
  // The root now holds more than 127 bytes, so its length takes two bytes and the name starts at
  // 4, one later than in the rows with a small root.
  rows.push_back({"name of 4097 bytes", layout_envelope(root_of(field(8, std::string(4097, 'n'), le32(1)))),
                  at(4, "unterminated or oversized field name")});
  rows.push_back({"name not UTF-8", layout_envelope(root_of(field(8, "\xff", le32(1)))), at(5, "field name is not UTF-8")});
  rows.push_back({"boolean 2", layout_envelope(root_of(field(6, "b", "\x02"))), at(6, "boolean must be 0 or 1")});
  // Four bytes are needed from offset 5 but the container has three left, its terminator among
  // them. A read that does not fit leaves the cursor where it was.
  rows.push_back({"truncated integer", layout_envelope(root_of(field(8, "i", "\x01\x02"))),
                  at(5, "truncated value or value exceeds its container")});

  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::uint32_t nan_bits;
  std::memcpy(&nan_bits, &nan, 4);
  rows.push_back({"single NaN", layout_envelope(root_of(field(11, "f", le32(nan_bits)))), at(9, "nonfinite float")});
  rows.push_back({"single infinity", layout_envelope(root_of(field(11, "f", le32(0x7f800000u)))), at(9, "nonfinite float")});
  rows.push_back({"double infinity", layout_envelope(root_of(field(12, "d", le64(0xfff0000000000000ull)))),
                  at(13, "nonfinite double")});

  rows.push_back({"string length 0", layout_envelope(root_of(field(7, "s", std::string(1, '\0')))),
                  at(6, "invalid or oversized string length")});
  // 81 00 spells 1 in two bytes where 01 is enough. A length must use its shortest spelling.
  rows.push_back({"string length noncanonical", layout_envelope(root_of(field(7, "s", std::string("\x81\x00", 2)))),
                  at(7, "noncanonical 7-bit length")});
  rows.push_back({"string length 0x80 0x00", layout_envelope(root_of(field(7, "s", std::string("\x80\x00", 2)))),
                  at(7, "noncanonical 7-bit length")});
  // No text follows, yet the limit is what gets reported, so the size is checked before the bytes
  // are asked for. The length itself takes 3 bytes, from 5 to 8.
  rows.push_back({"string over 1 MiB", layout_envelope(root_of(field(7, "s", test::seven_bit(1048577)))),
                  at(8, "invalid or oversized string length")});
  rows.push_back({"string without terminator", layout_envelope(root_of(field(7, "s", "\x02xy"))),
                  at(8, "string is missing its terminator")});
  rows.push_back({"string not UTF-8", layout_envelope(root_of(field(7, "s", std::string("\x02\xc3\x00", 3)))),
                  at(8, "string is not UTF-8")});
  rows.push_back({"string longer than its container", layout_envelope(root_of(field(7, "s", "\x10xy"))),
                  at(6, "truncated value or value exceeds its container")});
  // Nine bytes carry 63 bits, so the tenth can only add bit 63. Here it holds 2, which would be
  // bit 64.
  rows.push_back({"7-bit length of eleven bytes", layout_envelope(root_of(field(7, "s", std::string(9, '\xff') + "\x02"))),
                  at(15, "7-bit length overflows u64")});
  rows.push_back({"7-bit tenth byte with more to come",
                  layout_envelope(root_of(field(7, "s", std::string(9, '\xff') + "\x81"))), at(15, "7-bit length overflows u64")});
  rows.push_back({"7-bit tenth byte 0", layout_envelope(root_of(field(7, "s", std::string(9, '\xff') + std::string(1, '\0')))),
                  at(15, "noncanonical 7-bit length")});
  // This decodes to the largest u64, a well-formed length, so it is the string limit that refuses
  // it.
  rows.push_back({"7-bit tenth byte 1 is a length beyond limits",
                  layout_envelope(root_of(field(7, "s", std::string(9, '\xff') + "\x01"))),
                  at(15, "invalid or oversized string length")});
  rows.push_back({"blob over 1 MiB", layout_envelope(root_of(field(19, "b", test::seven_bit(1048577)))),
                  at(8, "blob exceeds the size limit")});
  // 2 for the root's type and length, 3 for the list's type and name, 1 for the list's length and
  // 7 for the named integer inside it.
  rows.push_back({"named list entry",
                  layout_envelope(root_of(field(1, "l", db_container_payload(field(8, "x", le32(1)))))),
                  at(2 + 3 + 1 + 7, "named list entries are unsupported")});
  rows.push_back({"dictionary field without a name", layout_envelope(root_of(db_value(8, std::nullopt, le32(1)))),
                  at(7, "dictionary field has no name")});
  rows.push_back({"integer then string under one name",
                  layout_envelope(root_of(field(8, "a", le32(1)) + field(7, "a", db_string_payload("x")))),
                  at(2 + 7 + 6, "duplicate dictionary field \"a\"")});
  // The name is 5 bytes, so each field is 1 + 5 + 1 + 4 = 11. The message shows the name with its
  // quote, backslash, tab and newline escaped, which keeps it on one line.
  rows.push_back({"duplicate name with quotes and controls",
                  layout_envelope(root_of(field(8, "q\"\\\t\n", le32(1)) + field(8, "q\"\\\t\n", le32(2)))),
                  at(2 + 11 + 11, "duplicate dictionary field \"q\\\"\\\\\\t\\n\"")});
  return rows;
}

TEST(DbObjectLayout, MalformedInputsGiveTheirMessages) {
  for (const Malformed& row : malformed_layouts()) {
    auto value = parse(row.file);
    ASSERT_FALSE(value) << row.name;
    EXPECT_EQ(value.error(), row.message) << row.name;
  }
}

TEST(DbObjectLayout, NameOf4096BytesIsAccepted) {
  auto value = parse(layout_envelope(root_of(field(8, std::string(4096, 'n'), le32(1)))));
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)[std::string(4096, 'n')], 1);
}

TEST(DbObjectLayout, StringOf1MiBIsAccepted) {
  // The stored length is 1048576, text plus closing zero, exactly 1 MiB. One more is refused in
  // the table above.
  std::string text(1048575, 'z');
  auto value = parse(layout_envelope(root_of(field(7, "s", db_string_payload(text)))));
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["s"].get_ref<const std::string&>().size(), text.size());
}

TEST(DbObjectLayout, InnerZeroBytesOfAStringAreKept) {
  auto value = parse(layout_envelope(root_of(field(7, "s", db_string_payload(std::string("a\0b", 3))))));
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["s"], std::string("a\0b", 3));
}

// A root holding `count` anonymous booleans in one list gives count + 2 values.
std::string layout_with_values(std::size_t values) {
  std::string items;
  // Two values are taken by the list and the root. Writing the condition as i + 2 < values avoids
  // subtracting from an unsigned count that may be below 2.
  for (std::size_t i = 0; i + 2 < values; ++i) items += db_value(6, std::nullopt, std::string(1, '\1'));
  return layout_envelope(root_of(field(1, "l", db_container_payload(items))));
}

TEST(DbObjectLayout, NodeLimitCountsEveryValueButNoTerminator) {
  auto at_limit = parse(layout_with_values(100000));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ((*at_limit)["l"].size(), 99998u);

  // Kept in a variable since the expected offset is counted from its end: the last boolean's
  // value, the list's terminator and the root's are the 3 bytes after its type.
  std::string over = layout_with_values(100001);
  auto refused = parse(over);
  ASSERT_FALSE(refused);
  // Raised right after the 100,001st type byte, the last boolean's.
  EXPECT_EQ(refused.error(), fmt::format("DbObject at byte 0x{:x}: node count limit exceeded", over.size() - 3));
}

// `levels` nested dictionaries (the root included) with an integer in the deepest.
std::string nested_layout(int levels) {
  std::string inner = field(8, "v", le32(5));
  // Wraps from the inside out. The root adds the last level, so 64 levels mean 63 dictionaries
  // named "d" here.
  for (int level = levels - 1; level >= 1; --level) inner = field(2, "d", db_container_payload(inner));
  return layout_envelope(root_of(inner));
}

TEST(DbObjectLayout, DepthLimitAllowsSixtyFourContainers) {
  auto deep = parse(nested_layout(64));
  ASSERT_TRUE(deep) << deep.error();
  const json* v = &*deep;
  for (int i = 1; i < 64; ++i) v = &(*v)["d"];
  EXPECT_EQ((*v)["v"], 5);

  auto deeper = parse(nested_layout(65));
  ASSERT_FALSE(deeper);
  EXPECT_NE(deeper.error().find(": nesting limit exceeded"), std::string::npos) << deeper.error();
}

TEST(DbObjectLayout, BytesBeyondTheFileLimitAreRefused) {
  std::string big = layout_envelope(root_of(""));
  // The padding would also count as trailing bytes after the root, so this message shows that the
  // size is checked ahead of that. The text has no byte offset.
  big.resize(kLayoutFileLimit + 1, '\0');
  auto value = parse(big);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "layout exceeds the file size limit");
}

TEST(DbObjectLayoutFile, ReadsAFileAndPrefixesFaultsWithItsPath) {
  test::TempDir dir;
  const auto good = dir / "good.toc";
  test::write_file(good, test::layout_file(json{{"a", "b"}}));
  auto value = read_layout_file(good);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, (json{{"a", "b"}}));

  const auto bad = dir / "bad.toc";
  test::write_file(bad, layout_envelope(std::string(1, '\0')));
  auto refused = read_layout_file(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), bad.string() + ": DbObject at byte 0x22d: missing root object");
}

TEST(DbObjectLayoutFile, RefusesMissingOversizedNonRegularAndLinkedFiles) {
  test::TempDir dir;
  // One text covers folders, files over the size limit and links; a missing file gets the system's
  // error instead.
  const std::string limit_text = " is not a regular layout file within the 16777216-byte limit";

  auto missing = read_layout_file(dir / "missing.toc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Read " + (dir / "missing.toc").string() + ": No such file or directory (os error 2)");

  auto folder = read_layout_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), dir.path().string() + limit_text);

  const auto huge = dir / "huge.toc";
  test::write_sized_file(huge, kLayoutFileLimit + 1);
  auto oversized = read_layout_file(huge);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error(), huge.string() + limit_text);

  const auto target = dir / "target.toc";
  test::write_file(target, test::layout_file(json::object()));
  std::filesystem::create_symlink(target, dir / "link.toc");
  auto linked = read_layout_file(dir / "link.toc");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), (dir / "link.toc").string() + limit_text);
}

TEST(DbObjectPrimitives, BoundedReadsLeaveThePositionOnFailure) {
  std::string bytes = "\x05\x01\x02";
  DbObjectCursor cursor{as_bytes(bytes), 1, 0};
  // The arguments are the end offset and then the byte count: 3 bytes from position 1 would reach
  // 4, past the end at 3.
  auto too_far = read_db_object_bytes(cursor, 3, 3);
  ASSERT_FALSE(too_far);
  EXPECT_EQ(too_far.error(), "DbObject at byte 0x1: truncated value or value exceeds its container");
  EXPECT_EQ(cursor.position, 1u);
  // 1 + UINT64_MAX wraps to 0, so a check written as a plain sum would let this through.
  auto overflow = read_db_object_bytes(cursor, UINT64_MAX, UINT64_MAX);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(cursor.position, 1u);
  auto ok = read_db_object_bytes(cursor, 3, 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(cursor.position, 3u);
}

TEST(DbObjectPrimitives, SevenBitLengths) {
  struct Row {
    std::string bytes;
    std::optional<std::uint64_t> value;
  };
  // Each byte gives 7 bits, low group first: 80 01 is 0 + (1 << 7) = 128.
  const Row rows[] = {
      {std::string(1, '\0'), 0},
      {"\x7f", 127},
      {"\x80\x01", 128},
      {std::string(9, '\xff') + "\x01", UINT64_MAX},
      {std::string("\x80\x00", 2), std::nullopt},
  };
  for (const Row& row : rows) {
    DbObjectCursor cursor{as_bytes(row.bytes), 0, 0};
    auto value = read_7bit_length(cursor, row.bytes.size());
    ASSERT_EQ(value.has_value(), row.value.has_value());
    if (row.value) {
      EXPECT_EQ(*value, *row.value);
    }
  }
}

}  // namespace
}  // namespace kvn::gamedata
