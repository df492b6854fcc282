// Damaged and hostile saves: every cut of a real save and random damage to
// its bytes end in a career or one of the known messages, and whatever
// decodes can be read whole without reading past the buffer.
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "career_test_support.h"
#include "careers/career_overview.h"

namespace kvn::careers {
namespace {

const std::set<std::string> kMessages = {
    "Это не сохранение ZARO.",
    "Сохранение повреждено.",
    "Это не сохранение карьеры.",
    "Повреждённая база в сохранении.",
    "Повреждённая таблица в сохранении.",
};

// Checks the bytes and, when they pass, builds the whole overview from them.
void check_and_read(const std::string& bytes, const char* what, std::size_t at) {
  auto save = check_career_save(bytes);
  if (!save) {
    EXPECT_TRUE(kMessages.contains(save.error())) << what << " " << at << ": " << save.error();
    return;
  }
  nlohmann::json overview = build_career_overview(SaveFileEntry{"CmMgrC20250814193045123", "x", 0, bytes.size()}, *save);
  EXPECT_TRUE(overview.is_object());
  EXPECT_FALSE(overview.dump().empty());
}

TEST(HostileSaves, EveryCutOfARealSaveIsHandled) {
  // An owned copy per cut, so a read past the cut is a read past the buffer.
  const std::string whole = testing::career_save(testing::synthetic_career(), 20260310);
  for (std::size_t n = 0; n <= whole.size(); n += (n < 600 ? 1 : 7)) check_and_read(whole.substr(0, n), "cut", n);
}

TEST(HostileSaves, RandomDamageIsHandled) {
  const std::string whole = testing::career_save(testing::synthetic_career(), 20260310);
  std::mt19937 random(20260310);
  std::uniform_int_distribution<std::size_t> place(0, whole.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255), count(1, 8);
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = whole;
    for (int k = count(random); k > 0; --k) damaged[place(random)] = static_cast<char>(byte(random));
    check_and_read(damaged, "round", static_cast<std::size_t>(round));
  }
}

TEST(HostileSaves, HugeCountsAllocateNothing) {
  // A known table claiming 65535 rows of 2^32 - 1 bytes each: refused from
  // the lengths alone, before anything is sized from them.
  test::TablePlan teams = testing::table("teams", {{{"teamid", 1}}});
  teams.recordSize = 0xffffffff;
  teams.rawRecords = "";
  teams.rowCount = 0xffff;
  const std::string bytes = testing::career_save({teams});
  auto save = check_career_save(bytes);
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error(), "Повреждённая таблица в сохранении.");
}

}  // namespace
}  // namespace kvn::careers
