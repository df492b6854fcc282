// The career journal index read from its text.
#include <gtest/gtest.h>

#include "records/career_journal.h"

namespace kvn::records {
namespace {

// Feeds JSON text to journal_index_from_json and compares the resulting index, or the exact error
// text, with what is expected. The first test covers successful reads, where a record may come as
// an object with named keys or as an array in field order, and absent optional fields take
// defaults. The second walks a table of faulty texts, each of which must fail the call as a whole.
TEST(CareerJournal, ReadsJournalsWithTheirDefaults) {
  auto index = journal_index_from_json(R"({"journals":[
    {"id":"abc","club":-5,"manager":"M. Ivanov","seasons":[2025,2026],"last":20260115,
     "saves":[{"d":20250701,"t":1700000000,"c":12,"m":"M"},{"d":20250801},[20250901,1,2,null]]},
    {"id":"only"},
    {"manager":null,"id":"nulled"},
    ["pos",1,null,[1],2,[]]
  ],"tool":{"version":[1,2]}})");
  ASSERT_TRUE(index) << index.error();
  ASSERT_EQ(index->journals.size(), 4u);
  const Journal& j = index->journals[0];
  EXPECT_EQ(j.club, -5);
  EXPECT_EQ(j.seasons, (std::vector<std::int64_t>{2025, 2026}));
  EXPECT_EQ(j.saves.size(), 3u);
  // Only d was given for this save, so t and c read as 0 and m as nullopt. The third save is the
  // array form: [20250901,1,2,null] fills d, t, c and m in that order.
  EXPECT_EQ(j.saves[1], (SaveRecord{20250801, 0, 0, std::nullopt}));
  EXPECT_EQ(index->journals[1], (Journal{"only", 0, std::nullopt, {}, 0, {}}));
  EXPECT_FALSE(index->journals[2].manager);
  EXPECT_EQ(index->journals[3].last, 2);
  for (const char* empty : {"{}", "[]"}) {
    auto none = journal_index_from_json(empty);
    ASSERT_TRUE(none) << empty << ": " << none.error();
    EXPECT_TRUE(none->journals.empty()) << empty;
  }
  // The index itself may be an array too: its first element stands for the journals field, so the
  // inner array is the list and holds one journal.
  auto nested = journal_index_from_json(R"([[{"id":"x"}]])");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested->journals.size(), 1u);
}

TEST(CareerJournal, AnyFaultFailsTheWholeIndex) {
  struct Case {
    std::string text, message;
  };
  // Columns count from 1 and mark where the reader stopped. In the first row the prefix takes 13
  // columns, the first journal 14 to 23 and the comma 24, so the second journal's closing brace,
  // where the missing id is noticed, is column 34. The integer 9223372036854775808 is one above
  // the largest i64.
  const Case cases[] = {
      {R"({"journals":[{"id":"a"},{"club":1}]})", "missing field `id` at line 1 column 34"},
      {R"({"journals":[{"ID":"a"}]})", "missing field `id` at line 1 column 23"},
      {R"({"journals":[{"id":"a","club":null}]})", "invalid type: null, expected i64 at line 1 column 34"},
      {R"({"journals":[{"id":"a","club":1.5}]})", "invalid type: floating point `1.5`, expected i64 at line 1 column 33"},
      {R"({"journals":[{"id":"a","last":"20250101"}]})", "invalid type: string \"20250101\", expected i64 at line 1 column 40"},
      {R"({"journals":[{"id":"a","club":9223372036854775808}]})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 49"},
      {R"({"journals":[{"id":"a","id":"b"}]})", "duplicate field `id` at line 1 column 27"},
      {R"({"journals":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"journals":[],"journals":[]})", "duplicate field `journals` at line 1 column 25"},
      {R"({"journals":[[]]})", "invalid length 0, expected struct Journal with 6 elements at line 1 column 15"},
      {R"({"journals":[{"id":"a","saves":[{"t":1}]}]})", "missing field `d` at line 1 column 39"},
      {R"({"journals":[{"id":"a","saves":[[]]}]})", "invalid length 0, expected struct SaveRecord with 4 elements at line 1 column 34"},
      {R"({"journals":[]} [])", "trailing characters at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto r = journal_index_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
}  // namespace kvn::records
