// The "careers" action: one item per save, newest first, error items for
// saves that cannot be used, and the journal link.
#include <gtest/gtest.h>

#include "career_test_support.h"
#include "careers/career_list.h"

namespace kvn::careers {
namespace {

using nlohmann::json;
using testing::LocalAppData;
using testing::NoLocalAppData;
using testing::synthetic_career;
using testing::table;

TEST(CareerList, NoSavesGiveAnEmptyListAndTheFolder) {
  LocalAppData home;
  auto reply = list_careers();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (json{{"directory", home.saves().string()}, {"careers", json::array()}}));
  // Listing has a side effect: the journals folder exists afterwards, even though there was
  // nothing to link.
  EXPECT_TRUE(fs::is_directory(home.journals()));  // created on the way

  // A missing saves folder counts as having no saves, so the reply is still a success with an
  // empty array.
  fs::remove_all(home.saves());
  EXPECT_EQ((*list_careers())["careers"], json::array());
}

TEST(CareerList, WithoutLocalAppDataTheActionFails) {
  NoLocalAppData none;
  auto reply = list_careers();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Не найдена папка LOCALAPPDATA.");
}

// The five saves are written out of order, and their expected places follow the modification time
// alone. The stamp in the file name plays no part: the name with 20260101 comes before the one
// with 20260701 because it was modified 50 seconds later.
TEST(CareerList, SummarisesEverySaveNewestFirst) {
  LocalAppData home;
  // The spaces around the name check trimming: the item must show "Ardmore career" without them.
  const std::string career = testing::career_save(synthetic_career(), 20260630, "  Ardmore career  ");
  // The last two arguments are seconds and milliseconds, so 1'780'000'000 and 7 come back as
  // modifiedAt 1'780'000'000'007.
  test::write_save_file(home.saves(), "CmMgrC20260630120000000", career, 1'780'000'000, 7);

  test::SaveContainerPlan tournament;
  // The explicit length 16 keeps the two trailing NULs after the 14 visible characters; built from
  // the bare literal, the string would stop at the first NUL.
  tournament.tag = std::string("SaveType_Tourn\0\0", 16);
  const std::string other = test::career_save_container(tournament);
  test::write_save_file(home.saves(), "_2_CmMgrC20260101000000000", other, 1'780'000'100);
  test::write_save_file(home.saves(), "CmMgrC20250101000000000", "garbage", 1'770'000'000);
  // A career without tables is still a usable save: it gets a full item with null details, not an
  // error.
  const std::string empty = testing::career_save({}, 20260701, "Fresh");
  test::write_save_file(home.saves(), "CmMgrC20260701000000000", empty, 1'780'000'050);
  // The front part is a save of the kind that lists normally, but the bytes appended after it,
  // starting with another database signature, turn the whole save into an error item.
  const std::string damaged = testing::career_save({}) + test::database_signature() + test::le32(8) + std::string(20, '\0');
  test::write_save_file(home.saves(), "CmMgrC20240101000000000", damaged, 1'760'000'000);

  auto reply = list_careers();
  ASSERT_TRUE(reply) << reply.error();
  const json& careers = (*reply)["careers"];
  // This must stop the test on failure, because the checks below index up to careers[4].
  ASSERT_EQ(careers.size(), 5u);
  // Items are compared whole, so an error item must have exactly these five keys. The file name
  // stands in for the career name, and the time is in milliseconds.
  auto error_item = [](const char* name, std::uint64_t modified, std::size_t size, const char* message) {
    return json{{"id", name}, {"name", name}, {"modifiedAt", modified}, {"sizeBytes", size}, {"error", message}};
  };
  EXPECT_EQ(careers[0], error_item("_2_CmMgrC20260101000000000", 1'780'000'100'000ull, other.size(), "Это не сохранение карьеры."));
  // Together with the next item this fixes the season boundary: 2026-07-01 already belongs to the
  // season starting in 2026, while 2026-06-30 still belongs to 2025.
  EXPECT_EQ(careers[1], (json{{"id", "CmMgrC20260701000000000"},
                              {"name", "Fresh"},
                              {"modifiedAt", 1'780'000'050'000ull},
                              {"sizeBytes", empty.size()},
                              {"date", "2026-07-01"},
                              {"seasonStartYear", 2026},
                              {"seasonNumber", nullptr},
                              {"manager", nullptr},
                              {"clubId", nullptr},
                              {"club", nullptr},
                              {"leagueId", nullptr},
                              {"league", nullptr},
                              {"journal", nullptr}}));
  EXPECT_EQ(careers[2], (json{{"id", "CmMgrC20260630120000000"},
                              {"name", "Ardmore career"},
                              {"modifiedAt", 1'780'000'000'007ull},
                              {"sizeBytes", career.size()},
                              {"date", "2026-06-30"},
                              {"seasonStartYear", 2025},
                              {"seasonNumber", 3},
                              {"manager", "Elric Marwood"},
                              {"clubId", 1},
                              {"club", "Ardmore"},
                              {"leagueId", 13},
                              {"league", "Premier League"},
                              {"journal", nullptr}}));
  EXPECT_EQ(careers[3], error_item("CmMgrC20250101000000000", 1'770'000'000'000ull, 7, "Это не сохранение ZARO."));
  EXPECT_EQ(careers[4], error_item("CmMgrC20240101000000000", 1'760'000'000'000ull, damaged.size(), "Повреждённая база в сохранении."));
}

TEST(CareerList, UnknownClubsAndLeaguesKeepTheirIds) {
  LocalAppData home;
  // Ids 500 and 600 have no known names, so the ids stay and the names become null. A season count
  // of 0 is reported as null, not as season zero.
  std::string bytes = testing::career_save({table("career_users", {{{"clubteamid", 500}, {"leagueid", 600}, {"seasoncount", 0}}})});
  test::write_save_file(home.saves(), "CmMgrC20250814193045123", bytes, 1'755'000'000);
  // The item is taken by value because the reply is a temporary that is gone after this statement;
  // a reference into it would dangle.
  json item = (*list_careers())["careers"][0];
  EXPECT_EQ(item["clubId"], 500);
  EXPECT_TRUE(item["club"].is_null());
  EXPECT_EQ(item["leagueId"], 600);
  EXPECT_TRUE(item["league"].is_null());
  EXPECT_TRUE(item["seasonNumber"].is_null());
}

// A journal is linked only when its club matches, and then by the save's in-game date or, for an
// undated save, by file time. The three saves have falling times, so their indexes below follow
// the order in which they are written.
TEST(CareerList, LinksSavesToTheirJournals) {
  LocalAppData home;
  // Undated, linked by time: the date comes from the journal.
  std::string undated = testing::career_save(synthetic_career(), std::nullopt);
  test::write_save_file(home.saves(), "CmMgrC20260301100000000", undated, 1'772'359'000);
  // Dated, linked by date.
  std::string dated = testing::career_save(synthetic_career(), 20250815);
  test::write_save_file(home.saves(), "CmMgrC20250815100000000", dated, 1'755'000'000);
  // Another club: no journal.
  std::string other = testing::career_save({table("career_users", {{{"clubteamid", 2}}})}, 20250815);
  test::write_save_file(home.saves(), "CmMgrC20250815110000000", other, 1'754'000'000);
  // The first journal matches the dated save in club, date and exact time, and stands first, yet
  // its id has characters that rule it out. In "marwood", the entry for 20250815 has a time far
  // from the file's, so only the date can link it; the entry for 20260301 lies 1,000 seconds after
  // the undated save, close enough to link by time.
  test::write_json(home.journals() / "index.json",
                   {{"journals",
                     {{{"id", "bad id!"}, {"club", 1}, {"saves", {{{"d", 20250815}, {"t", 1'755'000'000}, {"c", 1}}}}},
                      {{"id", "marwood"},
                       {"club", 1},
                       {"seasons", {2024, 2025}},
                       {"last", 20260301},
                       {"saves", {{{"d", 20250815}, {"t", 1'700'000'000}, {"c", 1}}, {{"d", 20260301}, {"t", 1'772'360'000}, {"c", 1}}}}}}}});
  auto reply = list_careers();
  ASSERT_TRUE(reply) << reply.error();
  const json& careers = (*reply)["careers"];
  ASSERT_EQ(careers.size(), 3u);
  // The link carries only these three keys, and the number 20260301 becomes an ISO date; club and
  // saves stay in the index.
  const json journal{{"id", "marwood"}, {"seasons", {2024, 2025}}, {"last", "2026-03-01"}};
  EXPECT_EQ(careers[0]["journal"], journal);
  EXPECT_EQ(careers[0]["date"], "2026-03-01");
  // The season is derived from the borrowed date: March 2026 falls in the season that began in
  // 2025.
  EXPECT_EQ(careers[0]["seasonStartYear"], 2025);
  EXPECT_EQ(careers[0]["dateFromJournal"], true);
  EXPECT_EQ(careers[1]["journal"], journal);
  EXPECT_EQ(careers[1]["date"], "2025-08-15");
  // The flag is left out, not set to false, when the save has its own date.
  EXPECT_FALSE(careers[1].contains("dateFromJournal"));
  EXPECT_TRUE(careers[2]["journal"].is_null());

  // A damaged index links nothing; the list stands.
  test::write_file(home.journals() / "index.json", "{\"journals\":[{\"id\":\"marwood\",\"club\":1}");
  // The index text breaks off before its array and outer object are closed, so it cannot be
  // parsed, and even the intact "marwood" entry is not used.
  json unlinked = *list_careers();
  for (const json& item : unlinked["careers"]) EXPECT_TRUE(item["journal"].is_null());
  // The undated save is still first, but without a journal it has no source for a date.
  EXPECT_TRUE(unlinked["careers"][0]["date"].is_null());
}

}  // namespace
}  // namespace kvn::careers
