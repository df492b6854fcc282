// The career table schema document.
#include <gtest/gtest.h>

#include "records/table_schema.h"

namespace kvn::records {
namespace {

// Feeds schema text to table_schemas_from_json and checks the resulting map from table identifier
// to name and fields, or the exact error text. Good input covers the object and array forms of a
// table, while the fault list breaks one rule per entry. Messages are compared whole, so the
// reported column is part of what the parser must keep stable.
TEST(TableSchema, ReadsTablesAndPairs) {
  // The second "mgri" replaces the first entirely instead of merging with it, so "bwdt" is gone
  // and only "usid" with 1800 remains. The unknown key "note" is skipped, and "ltlk" gives its
  // name and fields by position.
  auto schemas = table_schemas_from_json(R"({
    "mgri": {"name": "career_managerinfo", "fields": {"usid": ["userid", 0], "bwdt": ["bigwindate", 20080101]}, "note": [1]},
    "ltlk": ["leagueteamlinks", {"ptsa": ["points", -1], "ptsa": ["points", 1]}],
    "mgri": {"name": "career_managerinfo", "fields": {"usid": ["userid", 1800]}}
  })");
  ASSERT_TRUE(schemas) << schemas.error();
  ASSERT_EQ(schemas->size(), 2u);
  // A repeated table or field identifier keeps its last entry.
  EXPECT_EQ(schemas->at("mgri").fields.size(), 1u);
  EXPECT_EQ(schemas->at("mgri").fields.at("usid"), std::make_pair(std::string("userid"), std::int64_t{1800}));
  EXPECT_EQ(schemas->at("ltlk").name, "leagueteamlinks");
  EXPECT_EQ(schemas->at("ltlk").fields.at("ptsa").second, 1);
}

TEST(TableSchema, Faults) {
  struct Case {
    std::string text, message;
  };
  // Columns depend on the kind of fault. A missing field points at the object's closing brace, and
  // a wrong scalar at its last character. A wrong container points just before its opening
  // bracket, which is why the bare [] gives column 0. Unlike repeated identifiers, a repeated
  // "name" is an error even with an equal value.
  const Case cases[] = {
      {R"({"t":{"fields":{}}})", "missing field `name` at line 1 column 18"},
      {R"({"t":{"name":"n"}})", "missing field `fields` at line 1 column 17"},
      {R"({"t":{"name":"n","name":"n","fields":{}}})", "duplicate field `name` at line 1 column 23"},
      {R"({"t":{"name":"n","fields":[]}})", "invalid type: sequence, expected a map at line 1 column 26"},
      {R"({"t":{"name":"n","fields":{"f":{}}}})", "invalid type: map, expected a tuple of size 2 at line 1 column 31"},
      {R"({"t":{"name":"n","fields":{"f":[]}}})", "invalid length 0, expected a tuple of size 2 at line 1 column 33"},
      {R"({"t":{"name":"n","fields":{"f":["a"]}}})", "invalid length 1, expected a tuple of size 2 at line 1 column 36"},
      {R"({"t":{"name":"n","fields":{"f":["a",0,1]}}})", "trailing characters at line 1 column 39"},
      {R"({"t":{"name":"n","fields":{"f":["a",0.0]}}})", "invalid type: floating point `0.0`, expected i64 at line 1 column 39"},
      {R"({"t":{"name":"n","fields":{"f":["a","0"]}}})", "invalid type: string \"0\", expected i64 at line 1 column 39"},
      {R"({"t":["n"]})", "invalid length 1, expected struct TableSchema with 2 elements at line 1 column 10"},
      {R"([])", "invalid type: sequence, expected a map at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = table_schemas_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
}  // namespace kvn::records
