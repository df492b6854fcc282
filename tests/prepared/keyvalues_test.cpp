// The KeyValues reader: grammar, escapes, comments, and every limit at its edge.
#include "prepared/keyvalues.h"

#include <gtest/gtest.h>

namespace kvn::prepared {
namespace {

// Errors come back inside the Result, so tests read top.error(). The default limit of 1 MiB keeps
// size out of the way in tests about other rules.
Result<KeyValuesObject> read(std::string_view text, std::uint64_t limit = 1048576) {
  return read_steam_keyvalues_file(text, limit);
}

TEST(KeyValues, ReadsObjectsTextsAndCommentsWithKeysLowerCased) {
  // Two byte-order marks in a row are skipped, and the form feed after the last brace counts as
  // blank. Mind the two escape layers: "\\t" in the C++ literal reaches the reader as backslash
  // and t, which it decodes, while "\t" in Raw is a real tab that passes through unchanged.
  auto top = read(
      "\xEF\xBB\xBF\xEF\xBB\xBF// leading comment\n"
      "\"AppState\" { \"AppID\" \"3104260\"\n"
      "  \"Path\"\t\"C:\\\\Games\\\\ZARO // not a comment\"  // a comment \"x\"\n"
      "  \"Lines\" \"a\\tb\\nc\\\"d\\re\"\n"
      "  \"Raw\" \"line\nbreak\ttab\"\n"
      "  \"Sub\"{}\n}\f");
  ASSERT_TRUE(top) << top.error();
  const KeyValuesValue* state = find_key(*top, "appstate");
  ASSERT_TRUE(state && state->is_object());
  EXPECT_EQ(find_key(state->object, "appid")->text, "3104260");
  EXPECT_EQ(find_key(state->object, "path")->text, "C:\\Games\\ZARO // not a comment");
  EXPECT_EQ(find_key(state->object, "lines")->text, "a\tb\nc\"d\re");
  EXPECT_EQ(find_key(state->object, "raw")->text, "line\nbreak\ttab");
  EXPECT_TRUE(find_key(state->object, "sub")->is_object());
  // The search is exact: keys were lower-cased on reading, so a caller must ask in lower case.
  EXPECT_EQ(find_key(state->object, "AppID"), nullptr);
}

TEST(KeyValues, RefusesBrokenTextWithItsMessage) {
  // The pair "a" and "A" collides because duplicates are judged after lower-casing. In the UTF-8
  // cases, C3 must be followed by a continuation byte, which 28 is not, and ED A0 80 would encode
  // a surrogate.
  const std::pair<std::string, std::string> cases[] = {
      {"\"a\" \"1\" \"A\" \"2\"", "Empty or duplicate Steam KeyValues key"},
      {"\"\" \"1\"", "Empty or duplicate Steam KeyValues key"},
      {"\"a\" {", "Unterminated Steam KeyValues object"},
      {"}", "Unexpected closing Steam KeyValues brace"},
      {"\"a\" \"1\" }", "Unexpected closing Steam KeyValues brace"},
      {"\"appid\"", "Expected quoted Steam KeyValues string"},
      {"\"appid\" 3", "Expected quoted Steam KeyValues string"},
      {"/ \"a\" \"b\"", "Expected quoted Steam KeyValues string"},
      {"\"a\" \"x\\q\"", "Unsupported Steam KeyValues escape"},
      {"\"a\" \"x\\", "Truncated Steam KeyValues escape"},
      {"\"a\" \"x", "Unterminated Steam KeyValues string"},
      {"\"a\" \"\xC3\x28\"", "Steam appmanifest is not UTF-8"},
      {"\"a\" \"\xED\xA0\x80\"", "Steam appmanifest is not UTF-8"},
  };
  for (const auto& [text, message] : cases) {
    auto top = read(text);
    ASSERT_FALSE(top) << text;
    EXPECT_EQ(top.error(), message) << text;
  }
  // A NUL byte needs the text's length given.
  auto nul = read(std::string_view("\"a\" \"x\0\"", 8));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "Steam appmanifest contains an unexpected NUL byte");
}

TEST(KeyValues, KeepsTheSizeLimitOfTheCaller) {
  // The text is 7 bytes long: a limit of 7 accepts it and 6 refuses it, so the limit is inclusive.
  const std::string text = "\"a\" \"b\"";
  EXPECT_TRUE(read(text, text.size()));
  auto over = read(text, text.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Steam appmanifest exceeds the size limit");
}

TEST(KeyValues, AcceptsAStringOf65536BytesAndNoMore) {
  // The limit counts decoded bytes: 65535 letters plus the two-character escape take 65537 bytes
  // in the text but decode to 65536.
  std::string at_limit = "\"a\" \"" + std::string(65535, 'x') + "\\n\"";
  EXPECT_TRUE(read(at_limit, 1 << 20));
  std::string over = "\"a\" \"" + std::string(65537, 'x') + "\"";
  auto refused = read(over, 1 << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Steam KeyValues string exceeds size limit");
}

TEST(KeyValues, AcceptsTwentyThousandKeysAndNoMore) {
  auto document = [](int keys) {
    std::string t = "\"root\" {";  // the root key counts too
    // Starting at 1 leaves room for the root, so document(20000) holds root and k1 to k19999. The
    // names differ because a repeated key would be refused first.
    for (int i = 1; i < keys; ++i) t += "\"k" + std::to_string(i) + "\" \"v\"\n";
    return t + "}";
  };
  EXPECT_TRUE(read(document(20000)));
  auto over = read(document(20001));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Steam KeyValues entry-count limit exceeded");
}

TEST(KeyValues, AcceptsSixteenNestedObjectsAndNoMore) {
  auto nested = [](int levels) {
    std::string t;
    // The same key may recur here because each copy sits in a different object. The implicit top
    // level is not counted as one of the 16.
    for (int i = 0; i < levels; ++i) t += "\"k\" {";
    return t + std::string(static_cast<std::size_t>(levels), '}');
  };
  EXPECT_TRUE(read(nested(16)));
  auto over = read(nested(17));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Steam KeyValues nesting limit exceeded");
}

TEST(KeyValues, ReadsAnEmptyDocument) {
  auto empty = read(" // nothing\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace kvn::prepared
