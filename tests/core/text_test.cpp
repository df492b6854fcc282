/*
 * Checks the text helpers mostly by tables of input and expected output: UTF-8 validity, hex,
 * splitting, UUIDs, system error texts, and Unicode lowering, raising and trimming. The tests
 * share no state and can run in any order. Some helpers are checked against each other: UUIDs are
 * formatted and parsed back, and the folder-hiding cases take their input from os_error_at_path,
 * so a change to its wording or quoting shows up there too. Malformed bytes are refused by the
 * validity check but replaced by the case and trim helpers.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include "core/os_error.h"
#include "core/uuid.h"

namespace kvn::core {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesMalformedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"Выберите мод.", true},
      {"\xF0\x9F\x98\x80", true},          // U+1F600
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
      {"\xC0\xAF", false},                 // overlong "/"
      {"\xE0\x80\xAF", false},             // overlong, 3 bytes
      {"\xED\xA0\x80", false},             // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},         // beyond U+10FFFF
      {"\xC3", false},                     // cut short
      {"\x80", false},                     // lone continuation
      {"abc\xFF", false},
  };
  // PrintToString escapes the bytes, so a failure on a malformed case still prints readably.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Hex, RoundTripsAndRefusesBadDigits) {
  // The length is given because the leading zero byte would otherwise end the text at once.
  EXPECT_EQ(to_hex(std::string_view("\x00\xAB\xff", 3)), "00abff");
  auto bytes = from_hex("00ABff");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0x00, 0xAB, 0xFF}));
  // Three digits do not make whole bytes, so an odd length fails even though each digit is good.
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_FALSE(from_hex("zz"));
  EXPECT_TRUE(is_hex_of_length(std::string(64, 'A'), 64));
  EXPECT_FALSE(is_hex_of_length(std::string(63, 'a'), 64));
  // The length is right here and only the last character is wrong, so checking the length alone
  // would let it through.
  EXPECT_FALSE(is_hex_of_length(std::string(63, 'a') + "g", 64));
}

TEST(Hex, DigitValuesOfEitherCaseAndNothingElse) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  // These sit just outside the accepted ranges: "/" and ":" around the digits, "@" and "`" before
  // the letters, G and g after F and f. \xC0 is negative where char is signed, so it must not be
  // used as a table index unconverted.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC0'}) EXPECT_EQ(hex_digit_value(c), -1) << int(c);
}

TEST(Split, KeepsEveryPieceTheEmptyOnesToo) {
  using Parts = std::vector<std::string_view>;
  // Empty text still gives one empty piece, whereas split_lines gives no line at all for it.
  EXPECT_EQ(split("", '.'), Parts{""});
  EXPECT_EQ(split("1.2.3", '.'), (Parts{"1", "2", "3"}));
  // There is always one piece more than there are separators: four dots, five pieces.
  EXPECT_EQ(split(".a..b.", '.'), (Parts{"", "a", "", "b", ""}));
  EXPECT_EQ(split("a/b.c", '/'), (Parts{"a", "b.c"}));
}

TEST(SplitLines, LineFeedsEndLinesAndAnUnfinishedLineKeepsItsCarriageReturnOnlyWhenAsked) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Lines dropped;  // the default
    Lines kept;     // keep_carriage_return
  } cases[] = {
      {"", {}, {}},
      {"a", {"a"}, {"a"}},
      {"a\n", {"a"}, {"a"}},
      {"a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}, {"a", "", "b"}},
      {"a\r\nb\r", {"a", "b"}, {"a", "b\r"}},
      {"\r", {""}, {"\r"}},
      {"a\rb\n", {"a\rb"}, {"a\rb"}},
  };
  // A carriage return right before a line feed goes in both modes. The option matters only for
  // text after the last line feed: "b\r" at the end gives "b" by default and "b\r" when asked. A
  // final line feed does not open another empty line, and a carriage return inside a line stays.
  for (const Case& c : cases) {
    EXPECT_EQ(split_lines(c.text), c.dropped) << c.text;
    EXPECT_EQ(split_lines(c.text, UnfinishedLine::keep_carriage_return), c.kept) << c.text;
  }
}

TEST(Uuid, ParsesEitherCaseAndFormatsLowerCase) {
  auto id = parse_uuid("0E9B1C2D-3F4A-4B5C-8D6E-7F8091A2B3C4");
  ASSERT_TRUE(id);
  EXPECT_EQ(format_uuid(*id), "0e9b1c2d-3f4a-4b5c-8d6e-7f8091a2b3c4");
  // The second text has the full 36 characters and four dashes, but the first dash has moved to
  // the end, so positions must be checked and not only counts. The others are empty, end in a
  // non-hex letter, or lack a dash.
  for (const char* bad : {"", "0e9b1c2d3f4a-4b5c-8d6e-7f8091a2b3c4-", "0e9b1c2d-3f4a-4b5c-8d6e-7f8091a2b3cg",
                          "0e9b1c2d-3f4a-4b5c-8d6e7f8091a2b3c4"})
    EXPECT_FALSE(parse_uuid(bad)) << bad;
}

TEST(Uuid, RandomOnesAreVersionFourAndDistinct) {
  Uuid a = uuid_v4(), b = uuid_v4();
  EXPECT_NE(a, b);
  std::string text = format_uuid(a);
  // Character 14 is the version digit. Character 19 holds the variant, whose top two bits are 10,
  // which leaves 8, 9, a or b.
  EXPECT_EQ(text[14], '4');
  EXPECT_TRUE(text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
  EXPECT_EQ(parse_uuid(text), a);
}

TEST(OsError, NamesTheNumberAndQuotesPaths) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  // Backslashes and quotes inside the path are escaped, so the first unescaped quote is where the
  // path ends. The folder replacement below relies on this for names such as a"b\c.
  EXPECT_EQ(quoted_path("a\\b\"c"), "\"a\\\\b\\\"c\"");
  EXPECT_EQ(os_error_at_path(13, "/x"), "Permission denied (os error 13) at path \"/x\"");
}

// Paths inside the folder (and the folder itself) are shown as the folder;
// others, and texts without a path, stay as they are.
TEST(OsError, PathsInsideAFolderAreShownAsTheFolder) {
  const std::string full = "No space left on device (os error 28)";
  struct Case {
    std::string text;
    std::string shown;
  };
  // Each quoted path is judged separately, so a text with two errors gets both replaced.
  // "/d/Mods2/x" begins with the same letters but has no separator after the folder, so it stays.
  // A text cut off before the closing quote is left alone too.
  const Case cases[] = {
      {"Не удалось распаковать архив: " + os_error_at_path(28, "/d/Mods/.install-Ab12Cd/payload/Play.exe"),
       "Не удалось распаковать архив: " + full + " at path \"/d/Mods\""},
      {os_error_at_path(28, "/d/Mods/.tmpHzcOnr"), full + " at path \"/d/Mods\""},
      {os_error_at_path(28, "/d/Mods"), full + " at path \"/d/Mods\""},
      {os_error_at_path(28, "/d/Mods/"), full + " at path \"/d/Mods\""},
      {"a " + os_error_at_path(28, "/d/Mods/x") + ", b " + os_error_at_path(30, "/d/Mods/y/z"),
       "a " + full + " at path \"/d/Mods\", b Read-only file system (os error 30) at path \"/d/Mods\""},
      {os_error_at_path(28, "/d/Mods2/x"), os_error_at_path(28, "/d/Mods2/x")},
      {os_error_at_path(28, "/d/Other/x"), os_error_at_path(28, "/d/Other/x")},
      {os_error_at_path(28, "/d/Mods/a\"b\\c"), full + " at path \"/d/Mods\""},
      {full, full},
      {"cut" + std::string(" at path \"/d/Mods/x"), "cut at path \"/d/Mods/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_paths_shown_as_folder(c.text, "/d/Mods"), c.shown) << c.text;
  // The folder is shown exactly as passed, trailing slash included, yet that slash does not stop
  // /d/Mods/x from matching.
  EXPECT_EQ(with_paths_shown_as_folder(os_error_at_path(28, "/d/Mods/x"), "/d/Mods/"), full + " at path \"/d/Mods/\"");
}

TEST(UnicodeText, LowersAndTrimsBeyondAscii) {
  EXPECT_EQ(unicode_lower("ZARO Ё"), "zaro ё");
  EXPECT_EQ(unicode_trim("\u00A0 ZARO 26\t\n"), "ZARO 26");
  EXPECT_EQ(unicode_trim("   "), "");
}

// Full case mapping with the root locale: no Turkish or Greek special rules,
// final sigma by context, and invalid bytes as U+FFFD (one per maximal
// ill-formed subsequence).
TEST(UnicodeText, CaseMappingAsTheRootLocaleDoes) {
  struct Case {
    std::string in, lower, upper;
  };
  // Results can be longer than the input: ß raises to SS and ŉ to two characters. A sigma ending a
  // word lowers to ς, as in "οδος", but the lone one in "ΣΑ Σ." has no letter before it and
  // becomes σ. normalize_game_folder_name differs here, giving σ at the end of a word too.
  const Case cases[] = {
      {"STRASSE ß", "strasse ß", "STRASSE SS"},
      {"STRAẞE", "straße", "STRAẞE"},
      {"ﬁ ŉ ſ ı i", "ﬁ ŉ ſ ı i", "FI ʼN S I I"},
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},
      {"ΟΔΟΣ Α", "οδος α", "ΟΔΟΣ Α"},
      {"ΣΑ Σ.", "σα σ.", "ΣΑ Σ."},
      {"άσ ΐ", "άσ ΐ", "ΆΣ \u0399\u0308\u0301"},
      {"İstanbul I", "i̇stanbul i", "İSTANBUL I"},
      {"ЁЛКА Ѐ ёлка", "ёлка ѐ ёлка", "ЁЛКА Ѐ ЁЛКА"},
      {"𐐀 𐐨", "𐐨 𐐨", "𐐀 𐐀"},
      {"ǅ", "ǆ", "Ǆ"},
      {"KΩ", "kω", "KΩ"},
      {std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
      {"A\xFF" "b", "a\uFFFD" "b", "A\uFFFD" "B"},
      {"\xE2\x82z", "\uFFFDz", "\uFFFDZ"},
      {"\xF0\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xC0\x80\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(unicode_upper(c.in), c.upper) << c.in;
  }
}

// Unicode White_Space at both ends goes; other invisible characters stay,
// and invalid bytes come out as U+FFFD.
TEST(UnicodeText, TrimsEveryWhiteSpaceKindAndNothingElse) {
  struct Case {
    std::string in, out;
  };
  // Zero-width space, U+FEFF, U+180E and the controls 1C to 1F lack the White_Space property and
  // stay. A bare byte 85 is not U+0085, which UTF-8 writes as C2 85, so it is replaced and not
  // trimmed. In the last case the cut-short E2 82 does not swallow the space after it, which is
  // still removed.
  const Case cases[] = {
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u0085x\u2028", "x"},
      {"\u00A0\u1680\u2000\u200A\u202F\u205F\u2029\u3000", ""},
      {" a \u3000 b ", "a \u3000 b"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},
      {"\uFEFFx", "\uFEFFx"},
      {"\u180Ex", "\u180Ex"},
      {"\x1C\x1Dx\x1E\x1F", "\x1C\x1Dx\x1E\x1F"},
      {" 𐐀 ", "𐐀"},
      {std::string(" \0 ", 3), std::string("\0", 1)},
      {" a\xFF" "b ", "a\uFFFD" "b"},
      {"\xFF ", "\uFFFD"},
      {" \x85", "\uFFFD"},
      {" \xE2\x82 ", "\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_trim(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kvn::core
