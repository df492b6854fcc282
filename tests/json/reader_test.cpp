// The JSON text syntax: every fault with its exact message and place, the
// number classes at their boundaries, strings, nesting and what may follow
// a document. Checked through parse_value, which shares the reader with the
// records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/reader.h"
#include "json/value_reader.h"

namespace kvn::json {
namespace {

// An accepted text comes back as "(no error)", so a case that should have failed shows up as a
// plain string mismatch and error() is not asked of a successful result.
std::string error_of(std::string_view text) {
  auto r = parse_value(text);
  if (r) return "(no error)";
  return r.error();
}

// Puts inner between levels opening and levels closing brackets: nested(2, "1") is [[1]]. With no
// inner text the innermost array is empty, so nested(127) has exactly 127 levels.
std::string nested(std::size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// The text is an owned string because some rows are built at run time, such as nested(128) and the
// run of 400 nines. The message is compared whole, with its line and column.
struct SyntaxCase {
  std::string text;
  std::string message;
};

TEST(JsonSyntax, EveryFaultWithItsMessageAndPlace) {
  const SyntaxCase cases[] = {
      // input ends early
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\uD800\\", "EOF while parsing a string at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      // punctuation
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[,1]", "expected value at line 1 column 2"},
      // words
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"falsy", "expected ident at line 1 column 5"},
      {"[True]", "expected value at line 1 column 2"},
      // values that cannot start
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      // numbers
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-a", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1ea", "invalid number at line 1 column 3"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e999]", "number out of range at line 1 column 9"},
      {std::string(400, '9'), "number out of range at line 1 column 400"},
      // strings
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\U0041\"", "invalid escape at line 1 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\xC3\x28\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},
      {"{\"k\xFF\":1}", "invalid unicode code point at line 1 column 4"},
      // nesting: the 128th level fails at its bracket
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {"{\"a\":" + nested(127) + "}", "recursion limit exceeded at line 1 column 132"},
      // after the document
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"true\n\nfalse", "trailing characters at line 3 column 1"},
      // lines and columns
      {"[\n1 x]", "expected `,` or `]` at line 2 column 3"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[1,\r\n2,\r\n]", "trailing comma at line 3 column 1"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the input is
  // printed because the message alone does not tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << "input: " << c.text;
}

TEST(JsonSyntax, WellFormedDocumentsRead) {
  // These sit just inside the limits of the fault table. 1e-400 is too small for a double yet is
  // accepted, while 1e400 is out of range. 127 levels pass where 128 fail, and the object around
  // nested(126) makes 127 as well.
  const std::string cases[] = {
      "true", "false", "null", "0", "-0", "1.5e-3", "\"\"", "[]", "{}", " \t\r\n[1, {\"a\": [null]}] \n\n",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "1e-400",
      nested(127), "{\"a\":" + nested(126) + "}",
  };
  for (const auto& text : cases) EXPECT_TRUE(parse_value(text).has_value()) << text << ": " << error_of(text);
}

TEST(JsonSyntax, EscapesAndSurrogatePairsDecode) {
  auto v = parse_value("\"\\u0069d \\/ \\u00e9 \\uD83D\\uDE00 \\u0000\"");
  ASSERT_TRUE(v) << v.error();
  // The length is given because the expected text ends in a NUL byte, which the constructor from a
  // plain C string would drop. The 14 bytes are "id", "/", two for the accented letter, four for
  // the surrogate pair, one for the NUL and four spaces.
  EXPECT_EQ(v->get<std::string>(), std::string("id / \xC3\xA9 \xF0\x9F\x98\x80 \0", 14));
}

struct NumberCase {
  std::string text;
  Number::Class cls;
  std::string shown;  // the found text of the number
};

TEST(JsonNumbers, ClassesAtTheBoundaries) {
  using C = Number::Class;
  // Integers without a minus sign are unsigned_int up to 2^64 - 1, and negative ones are
  // signed_int down to -2^63. One step past either end becomes floating, as does a fraction, an
  // exponent, or -0, whose sign an integer could not hold. The shown text comes from the double,
  // not the source: -9223372036854775809 has no exact double and shows as -9223372036854775808.0,
  // while 2^64 is exact and keeps its digits.
  const NumberCase cases[] = {
      {"0", C::unsigned_int, "integer `0`"},
      {"18446744073709551615", C::unsigned_int, "integer `18446744073709551615`"},
      {"18446744073709551616", C::floating, "floating point `18446744073709551616.0`"},
      {"-1", C::signed_int, "integer `-1`"},
      {"-9223372036854775808", C::signed_int, "integer `-9223372036854775808`"},
      {"-9223372036854775809", C::floating, "floating point `-9223372036854775808.0`"},
      {"-0", C::floating, "floating point `-0.0`"},
      {"1e2", C::floating, "floating point `100.0`"},
      {"5.0", C::floating, "floating point `5.0`"},
      {"2.5", C::floating, "floating point `2.5`"},
      {"1e300", C::floating, "floating point `1e300`"},
      {"1E-7", C::floating, "floating point `1e-7`"},
      {"0.1", C::floating, "floating point `0.1`"},
  };
  for (const auto& c : cases) {
    // The reader is driven directly because the class and the found text come from the Number,
    // which a parsed generic value does not carry. Each row gets a fresh reader.
    TextReader in(c.text);
    auto n = in.read_number("a number");
    ASSERT_TRUE(n) << c.text << ": " << n.error();
    EXPECT_EQ(n->cls, c.cls) << c.text;
    EXPECT_EQ(found_number(*n), c.shown) << c.text;
  }
}

TEST(JsonNumbers, GenericValuesKeepTheClass) {
  auto v = parse_value("[18446744073709551615, -9223372036854775808, 18446744073709551616, -0, 1e2, 7]");
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_EQ((*v)[0].get<std::uint64_t>(), 18446744073709551615ull);
  // nlohmann's is_number_integer() is true for unsigned values too, so the second half is what
  // shows that the value is held as signed.
  EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
  EXPECT_EQ((*v)[1].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*v)[2].is_number_float());
  EXPECT_TRUE((*v)[3].is_number_float());
  // The sign has to be tested by its bit, since -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit((*v)[3].get<double>()));
  EXPECT_TRUE((*v)[4].is_number_float());
  EXPECT_TRUE((*v)[5].is_number_unsigned());
}

TEST(JsonValue, ObjectsKeepTheLastOfARepeatedKeyInByteOrder) {
  auto v = parse_value("{\"b\":1,\"a\":2,\"\xC3\xA9\":3,\"Z\":4,\"b\":5}");
  ASSERT_TRUE(v) << v.error();
  std::string keys;
  for (auto it = v->begin(); it != v->end(); ++it) keys += it.key() + ",";
  // Keys compare as unsigned bytes: Z is 0x5A, a is 0x61, b is 0x62, and the accented letter
  // starts with 0xC3, so it comes last. The repeated b appears once.
  EXPECT_EQ(keys, "Z,a,b,\xC3\xA9,");
  // The second b replaced the value 1 of the first. The repeat is no fault here, unlike a repeated
  // field when a record is read from text.
  EXPECT_EQ((*v)["b"], 5);
}

TEST(JsonValue, DeepDocumentIsRefusedWithoutBuildingIt) {
  // A million brackets: refused at the 128th, no deep value is ever built.
  std::string deep(1'000'000, '[');
  // The brackets are never closed, so a reader that went on to the end would report an early end
  // of input instead of the limit.
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 200'000; ++i) objects += "{\"a\":";
  // Each opening is five bytes long. 127 of them fill 635 bytes, so the brace of the 128th level
  // is byte 636.
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, SkippingFollowsTheRulesOfTheFamily) {
  // The launcher's rules count skipped values towards the limit and check
  // their UTF-8; the distribution rules skip at any depth without looking.
  std::string deep = nested(5000, "{\"x\":\"\xFF\"}");
  {
    // The bad byte lies inside 5000 brackets, so these rules stop at the depth limit before they
    // reach it. The UTF-8 check needs the shallow input further down.
    TextReader in(deep, kLauncherRules);
    auto r = in.skip_value();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
  }
  {
    TextReader in(deep, kDistributionRules);
    auto r = in.skip_value();
    ASSERT_TRUE(r) << r.error();
    // Succeeding here shows that the skip consumed the whole value, down to its last closing
    // bracket, and left nothing behind.
    EXPECT_TRUE(in.finish());
  }
  {
    TextReader in("[\"\xFF\"]", kLauncherRules);
    auto r = in.skip_value();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid unicode code point at line 1 column 3");
  }
  {
    // Well-formedness is checked either way.
    std::string bad = nested(300, "{\"a\" 1}");
    TextReader in(bad, kDistributionRules);
    auto r = in.skip_value();
    ASSERT_FALSE(r);
    // The fault is found beneath 300 brackets: in {"a" 1} the 1 is the sixth byte, giving 300 + 6
    // = 306. Skipping at any depth still means following the syntax.
    EXPECT_EQ(r.error(), "expected `:` at line 1 column 306");
  }
}

TEST(JsonReader, RawValueIsTheExactSourceBytes) {
  TextReader in(" [ {\"a\" : \"\\u00e9\" } , 1e5 ] ");
  auto raw = in.raw_value();
  ASSERT_TRUE(raw) << raw.error();
  // The blanks around the value are left out, but those inside stay. The escape is not decoded and
  // 1e5 is not rewritten, so a parse followed by a write could not stand in for this.
  EXPECT_EQ(*raw, "[ {\"a\" : \"\\u00e9\" } , 1e5 ]");
  // The blank after the closing bracket does not count as trailing characters.
  EXPECT_TRUE(in.finish());
}

}  // namespace
}  // namespace kvn::json
