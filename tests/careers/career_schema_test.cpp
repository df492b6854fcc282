// The built-in career table schema.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "careers/career_schema.h"

namespace kvn::careers {
namespace {

TEST(CareerSchema, HoldsSevenTablesAnd326Fields) {
  const records::TableSchemas& schema = career_schema();
  ASSERT_EQ(schema.size(), 7u);
  std::size_t fields = 0;
  for (const auto& [id, table] : schema) fields += table.fields.size();
  EXPECT_EQ(fields, 326u);
  struct Expect {
    const char* id;
    const char* name;
    std::size_t fields;
  };
  const Expect tables[] = {
      {"biWl", "career_managerinfo", 25}, {"FMpz", "competition", 98},           {"mPrV", "career_users", 19},
      {"lyxL", "teams", 110},             {"onMQ", "leagues", 13},               {"zgrE", "career_managerhistory", 27},
      {"qdZF", "leagueteamlinks", 34},
  };
  for (const Expect& t : tables) {
    ASSERT_TRUE(schema.contains(t.id)) << t.id;
    EXPECT_EQ(schema.at(t.id).name, t.name);
    EXPECT_EQ(schema.at(t.id).fields.size(), t.fields) << t.name;
  }
}

TEST(CareerSchema, CarriesTheValueOffsets) {
  const records::TableSchemas& schema = career_schema();
  struct Expect {
    const char* table;
    const char* field;
    const char* name;
    std::int64_t offset;
  };
  const Expect fields[] = {
      {"lyxL", "mCXg", "teamid", 1},           {"mPrV", "NTyS", "clubteamid", -1},
      {"mPrV", "uipx", "userid", -1},          {"biWl", "uipx", "userid", 0},
      {"biWl", "RNQE", "bigwindate", 20080101}, {"biWl", "cFQO", "biglossdate", 20080101},
      {"lyxL", "sjQg", "latitude", -90},       {"lyxL", "NQXQ", "longitude", -180},
      {"lyxL", "Csgu", "utcoffset", -12},      {"lyxL", "yDDQ", "foundationyear", 1800},
      {"lyxL", "yeEP", "assetid", -2147483648}, {"onMQ", "paPI", "level", 1},
      {"zgrE", "XBwS", "bigbuyamount", -1},    {"qdZF", "fNOl", "currenttableposition", 1},
      {"FMpz", "BcJx", "competitionchampionid", -1}, {"FMpz", "LhXN", "competitionid", 0},
  };
  for (const Expect& f : fields) {
    const auto& entry = schema.at(f.table).fields.at(f.field);
    EXPECT_EQ(entry.first, f.name);
    EXPECT_EQ(entry.second, f.offset) << f.name;
  }
}

TEST(CareerSchema, DocumentIsTheCompiledText) {
  std::string_view text = career_schema_document();
  EXPECT_EQ(text.size(), 9939u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(text.starts_with("{\n  \"biWl\": {\"name\": \"career_managerinfo\", \"fields\": {\"uipx\":[\"userid\",0],"));
}

TEST(CareerSchema, ConcurrentFirstCallsShareOneParse) {
  std::vector<const records::TableSchemas*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < seen.size(); ++k) threads.emplace_back([&, k] { seen[k] = &career_schema(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, seen.front());
}

}  // namespace
}  // namespace kvn::careers
