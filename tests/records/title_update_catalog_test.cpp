// Reading of the Title Update catalog records: both forms, skipped keys,
// and the messages of malformed catalogs. (The built-in document is read in
// the game version tests, beside the program that carries it.)
#include "records/title_update_catalog.h"

#include <gtest/gtest.h>


namespace kvn::records {
namespace {

// Parses catalog text with title_update_catalog_from_json_text and checks either the record or the
// exact error. Objects and positional arrays must yield equal records, an empty entry list is
// accepted, and malformed text must fail with a message that includes its column.
TEST(TitleUpdateCatalog, ObjectAndArrayFormsReadAlike) {
  // The keys stand in reverse order and "note" is unknown, so this passes only if fields are
  // matched by name and extra keys are skipped.
  auto named = title_update_catalog_from_json_text(
      R"({"entries":[{"titleUpdate":"1.6.6","olvoBuild":"1.0.139.20381","note":"x"}],"updatedAt":"d","game":"ZARO26","schemaVersion":1})");
  // Position decides the meaning here: schema version, game, update date, entries. Inside an entry
  // the build comes before the title update.
  auto positional = title_update_catalog_from_json_text(R"([1,"ZARO26","d",[["1.0.139.20381","1.6.6"]]])");
  ASSERT_TRUE(named) << named.error();
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*named, *positional);
  // Equality alone would still hold if both forms mixed up the two entry strings in the same way,
  // so one value is checked directly.
  EXPECT_EQ(named->entries.at(0).title_update, "1.6.6");
}

TEST(TitleUpdateCatalog, EmptyEntriesAreAValidRecord) {
  auto catalog = title_update_catalog_from_json_text(R"({"schemaVersion":1,"game":"","updatedAt":"","entries":[]})");
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_TRUE(catalog->entries.empty());
}

TEST(TitleUpdateCatalog, MalformedCatalogsFailWithTheirMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Faults are reported as soon as they are met: the repeated "game" fails at column 36, the end
  // of the second key, although later fields are absent too. 4294967296 is one above the largest
  // u32, 4294967295.
  const Case cases[] = {
      {R"({"schemaVersion":1,"game":"ZARO26","entries":[]})", "missing field `updatedAt` at line 1 column 48"},
      {R"({"schemaVersion":1,"game":"A","game":"B"})", "duplicate field `game` at line 1 column 36"},
      {R"({"schemaVersion":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 20"},
      {R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"schemaVersion":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"([1,"ZARO26","d",[["1.0.139.20381"]]])",
       "invalid length 1, expected struct TitleUpdateEntry with 2 elements at line 1 column 34"},
      {R"([1,"ZARO26"])", "invalid length 2, expected struct TitleUpdateCatalog with 4 elements at line 1 column 12"},
      {R"({"schemaVersion":1,"game":"g","updatedAt":"d","entries":[{"olvoBuild":"b"}]})",
       "missing field `titleUpdate` at line 1 column 74"},
      {"null", "invalid type: null, expected struct TitleUpdateCatalog at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto catalog = title_update_catalog_from_json_text(c.text);
    ASSERT_FALSE(catalog) << c.text;
    EXPECT_EQ(catalog.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace kvn::records
