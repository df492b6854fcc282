// The "career" action on a synthetic career: summary, seasons, record,
// biggest results, earnings, league tables, champions and the journal fill.
#include <gtest/gtest.h>

#include <limits>

#include "career_test_support.h"
#include "careers/career_overview.h"
#include "careers/champions.h"
#include "careers/league_tables.h"
#include "support/result_matchers.h"

namespace kvn::careers {
namespace {

using nlohmann::json;
using test::Row;
using testing::LocalAppData;
using testing::NoLocalAppData;
using testing::synthetic_career;
using testing::table;

// Tests the career overview at three levels: by reading a save from a temporary user folder, by
// building an overview from a few tables in memory, and by calling the ordering and filling
// functions directly. The expected JSON is written out by hand through small helpers, so results
// are compared with literal numbers and not with a second calculation. Tests that go through the
// disk create the folder first, then the save and any journal files, and call the reader last,
// because it is given nothing but the save's id. That id is also the name the save file is written
// under.
constexpr const char* kSave = "CmMgrC20260310201500000";

// The numbers in n are read by index: played, wins, draws, losses, goals for, goals against,
// points, position, then league, cup and continental trophies. The list must hold all eleven,
// since operator[] does not check the index. In {38, 20, 10, 8, 60, 40, 70, 4, 0, 0, 0} the 38
// games are 20 + 10 + 8 and the 70 points are 20 * 3 + 10. A missing transfer is passed as null,
// otherwise as an object with player and fee.
json season(std::int64_t number, std::int64_t start, bool current, std::int64_t club_id, const char* club,
            std::vector<std::int64_t> n, json buy, json sell) {
  return json{{"number", number},      {"startYear", start},     {"current", current},   {"clubId", club_id},
              {"club", club},          {"league", "Premier League"},
              {"played", n[0]},        {"wins", n[1]},           {"draws", n[2]},        {"losses", n[3]},
              {"goalsFor", n[4]},      {"goalsAgainst", n[5]},   {"points", n[6]},       {"position", n[7]},
              {"leagueTrophies", n[8]}, {"cupTrophies", n[9]},    {"continentalTrophies", n[10]},
              {"bigBuy", buy},         {"bigSell", sell}};
}

// Needs nine numbers in n: position, last year's position, played, wins, draws, losses, goals for,
// goals against and points. The champion flag stays apart from them because it must come out as a
// JSON boolean, not as 0 or 1.
json table_row(std::int64_t id, const char* team, std::vector<std::int64_t> n, bool champion = false) {
  // A null name has to become JSON null before the library sees the pointer: building a JSON
  // string from a null char pointer is undefined. Both arms are json so that the conditional has
  // one type.
  return json{{"teamId", id},     {"team", team == nullptr ? json(nullptr) : json(team)},
              {"position", n[0]}, {"previous", n[1]}, {"played", n[2]},  {"wins", n[3]},
              {"draws", n[4]},    {"losses", n[5]},   {"goalsFor", n[6]}, {"goalsAgainst", n[7]},
              {"points", n[8]},   {"champion", champion}};
}

// Fills just the two positions, for tables in which no match was played. The position comes first
// and last year's second, the same order as in table_row.
json zero_row(std::int64_t id, const char* team, std::int64_t position, std::int64_t previous) {
  return table_row(id, team, {position, previous, 0, 0, 0, 0, 0, 0, 0});
}

// The file time and size are parameters because they depend on how the save is written, while the
// rest follows from the synthetic career and is fixed here.
json expected_overview(std::uint64_t modified, std::uint64_t size) {
  // The record is the sum over the three seasons: played 38 + 38 + 20 = 96, goals for 60 + 88 + 40
  // = 188, trophies 0 + 2 + 1 = 3. The started table 13 is sorted by current position, where
  // Ardmore and Eastwick share 1 and the name decides. Tables 53 and 14 have not started and go by
  // last year's position, so FC Bellmare (last year 1) precedes Real Marisol (2) although their
  // current places are 2 and 1. Champion 77 has no known name and keeps its id beside a null.
  return json{
      {"id", kSave},
      {"name", "Career Mode"},
      {"modifiedAt", modified},
      {"sizeBytes", size},
      {"date", "2026-03-10"},
      {"seasonStartYear", 2025},
      {"seasonNumber", 3},
      {"manager", "Elric Marwood"},
      {"clubId", 1},
      {"club", "Ardmore"},
      {"leagueId", 13},
      {"league", "Premier League"},
      {"journal", nullptr},
      {"seasons",
       {season(1, 2023, false, 5, "Claymoor", {38, 20, 10, 8, 60, 40, 70, 4, 0, 0, 0}, nullptr,
               {{"player", "Mason Mount"}, {"fee", 55000000}}),
        season(2, 2024, false, 1, "Ardmore", {38, 28, 6, 4, 88, 30, 90, 1, 1, 0, 1}, {{"player", "Tobin Hale"}, {"fee", -1}},
               {{"player", "Corwin Ashby"}, {"fee", 25000000}}),
        season(3, 2025, true, 1, "Ardmore", {20, 12, 5, 3, 40, 20, 41, 2, 0, 1, 0},
               {{"player", "Declan Rice"}, {"fee", 105000000}}, nullptr)}},
      {"record",
       {{"played", 96}, {"wins", 60}, {"draws", 21}, {"losses", 15}, {"goalsFor", 188}, {"goalsAgainst", 90}, {"trophies", 3}}},
      {"biggestWin", {{"opponentId", 9}, {"opponent", "Lakeport"}, {"scored", 5}, {"conceded", 0}, {"date", "2025-09-20"}}},
      {"biggestLoss", {{"opponentId", 30}, {"opponent", "Real Marisol"}, {"scored", 0}, {"conceded", 4}, {"date", "2008-01-01"}}},
      {"earnings", {{"total", 12500000}, {"wage", 85000}}},
      {"tables",
       {{{"leagueId", 13},
         {"name", "Premier League"},
         {"countryId", 14},
         {"level", 1},
         {"user", true},
         {"started", true},
         {"rows",
          {table_row(1, "Ardmore", {1, 2, 3, 3, 0, 0, 7, 1, 9}, true), table_row(11, "Eastwick", {1, 4, 2, 0, 0, 2, 0, 5, 0}),
           table_row(9, "Lakeport", {2, 1, 3, 2, 1, 0, 5, 2, 7}), table_row(5, "Claymoor", {3, 3, 3, 1, 1, 1, 3, 3, 4})}}},
        {{"leagueId", 53},
         {"name", "LaLiga"},
         {"countryId", 45},
         {"level", 1},
         {"user", false},
         {"started", false},
         {"rows", {zero_row(31, "FC Bellmare", 2, 1), zero_row(30, "Real Marisol", 1, 2)}}},
        {{"leagueId", 14},
         {"name", "Championship"},
         {"countryId", 14},
         {"level", 2},
         {"user", false},
         {"started", false},
         {"rows", {zero_row(22, "Bramwick", 1, 1), zero_row(21, "Lowmarsh United", 1, 1), zero_row(23, "bramwick reserves", 3, 3)}}}}},
      {"champions",
       {{{"competitionId", 223}, {"kind", "uefa"}, {"name", "UEFA Champions League"}, {"teamId", 30}, {"team", "Real Marisol"}},
        {{"competitionId", 226}, {"kind", "uefa"}, {"name", "UEFA Conference League"}, {"teamId", 40}, {"team", "Juvera"}},
        {{"competitionId", 53}, {"kind", "league"}, {"name", "LaLiga"}, {"teamId", 31}, {"team", "FC Bellmare"}},
        {{"competitionId", 13}, {"kind", "league"}, {"name", "Premier League"}, {"teamId", 1}, {"team", "Ardmore"}},
        {{"competitionId", 14}, {"kind", "league"}, {"name", "Championship"}, {"teamId", 77}, {"team", nullptr}}}},
  };
}

TEST(CareerOverview, DescribesTheWholeCareer) {
  LocalAppData home;
  // The date 10 March 2026 falls in the season that began in 2025, which is why the expected start
  // year is 2025 and the third season is the current one.
  std::string bytes = testing::career_save(synthetic_career(), 20260310);
  test::write_save_file(home.saves(), kSave, bytes, 1'773'170'000, 42);
  auto overview = read_career_overview(kSave);
  ASSERT_TRUE(overview) << overview.error();
  // The stamp of 1'773'170'000 seconds and 42 milliseconds comes back as one count of
  // milliseconds: 1'773'170'000 * 1000 + 42. The size is that of the bytes just written.
  json expected = expected_overview(1'773'170'000'042ull, bytes.size());
  // Whole-object equality also fails on a key too many or too few, so a new field in the overview
  // has to be added to expected_overview as well. The indented dump is printed on failure only.
  EXPECT_EQ(*overview, expected) << overview->dump(1);
  // Keys come in byte order, so the compact text is stable.
  EXPECT_TRUE(overview->dump().starts_with(R"({"biggestLoss":{"conceded":4,"date":"2008-01-01",)"));
}

TEST(CareerOverview, FailuresCarryTheirMessages) {
  LocalAppData home;
  // The header announces 100 but just 40 zero bytes follow, so this file starts like a save and
  // then breaks off. That has to give the message for a damaged save, not the one for a foreign
  // file.
  test::write_save_file(home.saves(), "CmMgrC20260310201500001",
                        "HFCHUNKS" + std::string(2, '\0') + test::le32(100) + std::string(40, '\0'), 1);
  // Text without the expected beginning: the reader must tell a file that is no save at all from a
  // save that is broken.
  test::write_save_file(home.saves(), "CmMgrC20260310201500002", "not a save", 1);
  // The first part is a well-formed save without tables. A second database signature is appended
  // with 12 and twenty zero bytes behind it, so the failure arises while tables are read and has
  // its own message.
  test::write_save_file(home.saves(), "CmMgrC20260310201500003",
                        testing::career_save({}) + test::database_signature() + test::le32(12) + std::string(20, '\0'), 1);
  // A directory may bear a perfectly valid save name. It must be reported like a file that is
  // gone, not opened.
  fs::create_directories(home.saves() / "CmMgrC20260310201500004");
  struct Case {
    std::string id, message;
  };
  // The short "not found" message is for ids that do not have the form of a save name: empty, with
  // a trailing space, with a path in front, or another file's name. The longer one, saying it may
  // have been deleted, is for well-formed ids with no file behind them, such as the one ending in
  // 000, which this test never writes. The lower-case id differs from an existing file in case
  // alone and is still refused, so the answer does not depend on whether the file system ignores
  // case.
  const Case cases[] = {
      {"", "Сохранение карьеры не найдено."},
      {"CmMgrC20260310201500000 ", "Сохранение карьеры не найдено."},
      {"../CmMgrC20260310201500000", "Сохранение карьеры не найдено."},
      {"Settings.ini", "Сохранение карьеры не найдено."},
      {"CmMgrC20260310201500000", "Сохранение карьеры не найдено. Возможно, оно удалено."},
      {"cmmgrc20260310201500001", "Сохранение карьеры не найдено."},
      {"CmMgrC20260310201500004", "Сохранение карьеры не найдено. Возможно, оно удалено."},
      {"CmMgrC20260310201500001", "Сохранение повреждено."},
      {"CmMgrC20260310201500002", "Это не сохранение ZARO."},
      {"CmMgrC20260310201500003", "Повреждённая таблица в сохранении."},
  };
  // The id is added to both messages because the cases share one loop and several expect the same
  // text.
  for (const Case& c : cases) {
    auto overview = read_career_overview(c.id);
    ASSERT_FALSE(overview) << c.id;
    EXPECT_EQ(overview.error(), c.message) << c.id;
  }
  // With the folder gone, the two calls show the order of the checks: a well-formed id gets as far
  // as the missing LOCALAPPDATA, while "x" is turned down by its form before the folder is looked
  // for.
  NoLocalAppData none;
  EXPECT_THAT(read_career_overview(kSave), FailsWith("Не найдена папка LOCALAPPDATA."));
  EXPECT_THAT(read_career_overview("x"), FailsWith("Сохранение карьеры не найдено."));
}

// The overview of a save built from the given tables.
json overview_of(const std::vector<test::TablePlan>& tables, std::optional<std::uint32_t> date) {
  // Nothing is written to disk here. The tables are packed into save bytes and go through the same
  // check as a real save, so a badly built table plan shows up as a refused save and not as an odd
  // overview.
  std::string bytes = testing::career_save(tables, date);
  auto save = check_career_save(bytes);
  EXPECT_TRUE(save) << save.error();
  // value() throws when the save was refused: the test stops there.
  return build_career_overview(SaveFileEntry{kSave, "unused", 1, bytes.size()}, save.value());
}

TEST(CareerOverview, StartYearsFollowTheDateAndSeasonNumber) {
  // The history rows are out of order on purpose, include a season 0 and hold season 2 twice. The
  // second copy has 7 wins so that the two can be told apart after sorting.
  std::vector<test::TablePlan> tables = {
      table("career_users", {{{"seasoncount", 3}}}),
      table("career_managerhistory", {{{"season", 3}}, {{"season", 1}}, {{"season", 2}}, {{"season", 0}}, {{"season", 2}, {"wins", 7}}}),
  };
  // Collects json values and not integers, because a start year may be null and must still be
  // comparable.
  auto start_years = [](const json& overview) {
    std::vector<json> out;
    for (const json& s : overview["seasons"]) out.push_back(s["startYear"]);
    return out;
  };
  auto currents = [](const json& overview) {
    std::vector<bool> out;
    for (const json& s : overview["seasons"]) out.push_back(s["current"].get<bool>());
    return out;
  };
  json march = overview_of(tables, 20260310);
  // Season 3 is the current one and began in 2025, so season n began in 2025 - (3 - n): season 0
  // gives 2022, both rows of season 2 give 2024.
  EXPECT_EQ(start_years(march), (std::vector<json>{2022, 2023, 2024, 2024, 2025}));
  // Current means that the row's season equals the season count of 3. The date plays no part in
  // it, as the undated case below shows.
  EXPECT_EQ(currents(march), (std::vector<bool>{false, false, false, false, true}));
  // Equal numbers keep the save's order.
  EXPECT_EQ(march["seasons"][2]["wins"], 0);
  EXPECT_EQ(march["seasons"][3]["wins"], 7);
  // By 10 August 2026 the next season has begun, so season 3 now starts in 2026 and each year
  // moves up by one.
  EXPECT_EQ(start_years(overview_of(tables, 20260810)), (std::vector<json>{2023, 2024, 2025, 2025, 2026}));

  json undated = overview_of(tables, std::nullopt);
  // Parentheses matter here: they make five null values, whereas braces would make a list of the
  // two elements 5 and null. Without a date there is nothing to count back from.
  EXPECT_EQ(start_years(undated), (std::vector<json>(5, nullptr)));
  EXPECT_EQ(currents(undated), (std::vector<bool>{false, false, false, false, true}));

  // A season count of 0 means the number is unknown. It must not be matched with the history row
  // that has season 0, so no row is current and no year can be derived, even though the save has a
  // date.
  tables[0] = table("career_users", {{{"seasoncount", 0}}});
  json unnumbered = overview_of(tables, 20260310);
  EXPECT_TRUE(unnumbered["seasonNumber"].is_null());
  EXPECT_EQ(start_years(unnumbered), (std::vector<json>(5, nullptr)));
  EXPECT_EQ(currents(unnumbered), (std::vector<bool>(5, false)));
}

TEST(CareerOverview, EmptyOrMissingTablesGiveEmptyParts) {
  json bare = overview_of({}, 20250814);
  // Parts that are lists come out as empty arrays and the record as zeros, so a reader of the
  // overview can loop and add without testing for null first.
  EXPECT_EQ(bare["seasons"], json::array());
  EXPECT_EQ(bare["record"], (json{{"played", 0}, {"wins", 0}, {"draws", 0}, {"losses", 0}, {"goalsFor", 0},
                                  {"goalsAgainst", 0}, {"trophies", 0}}));
  // With no manager table these keys are left out altogether. That differs from the case below,
  // where the table has a row and the key is present with null.
  EXPECT_FALSE(bare.contains("biggestWin"));
  EXPECT_FALSE(bare.contains("biggestLoss"));
  EXPECT_FALSE(bare.contains("earnings"));
  EXPECT_EQ(bare["tables"], json::array());
  EXPECT_EQ(bare["champions"], json::array());
  EXPECT_TRUE(bare["manager"].is_null());
  EXPECT_TRUE(bare["clubId"].is_null());

  // A stored 0 opponent (-1 after the offset) means no result; the date
  // field missing gives null, a month of 13 too.
  json info = overview_of({table("career_managerinfo", {{{"bigwinoppteamid", -1}, {"biglossoppteamid", 3},
                                                          {"biglossdate", 20251301}}})},
                          20250814);
  EXPECT_TRUE(info["biggestWin"].is_null());
  // The opponent's id 3 is kept although there is no teams table to name it, and the scores, which
  // the row lacks, read 0. The date 20251301 is no calendar date and turns into null without
  // spoiling the rest of the result.
  EXPECT_EQ(info["biggestLoss"], (json{{"opponentId", 3}, {"opponent", nullptr}, {"scored", 0}, {"conceded", 0}, {"date", nullptr}}));
  // One manager row is enough for the earnings to appear; fields it does not have count as 0.
  EXPECT_EQ(info["earnings"], (json{{"total", 0}, {"wage", 0}}));
  json no_date_field = overview_of({table("career_managerinfo", {{{"bigwinoppteamid", 3}}})}, 20250814);
  EXPECT_TRUE(no_date_field["biggestWin"]["date"].is_null());
}

TEST(CareerOverview, SeasonsWithoutClubOrWithUnknownOnes) {
  json overview = overview_of({table("teams", {{{"teamid", 1}, {"teamname", "Ardmore"}}}),
                               table("career_managerhistory", {{{"teamid", 4}, {"leagueid", 77}, {"bigbuyplayername", "X"}}})},
                              20250814);
  // An id the save cannot name is still reported: team 4 is not in the teams table, which holds
  // team 1 alone, and league 77 has no leagues table at all. The names become null and the season
  // is kept.
  EXPECT_EQ(overview["seasons"][0]["clubId"], 4);
  EXPECT_TRUE(overview["seasons"][0]["club"].is_null());
  EXPECT_TRUE(overview["seasons"][0]["league"].is_null());
  // A player's name suffices for a transfer to be shown; the fee, absent from this row, reads 0.
  EXPECT_EQ(overview["seasons"][0]["bigBuy"], (json{{"player", "X"}, {"fee", 0}}));
  // Here the row has no team field, so even the id is null, unlike the unknown club above.
  json clubless = overview_of({table("career_managerhistory", {{{"season", 1}}})}, 20250814);
  EXPECT_TRUE(clubless["seasons"][0]["clubId"].is_null());
  EXPECT_TRUE(clubless["seasons"][0]["club"].is_null());
}

TEST(LeagueTables, RowOrderAndTableOrder) {
  // Builds the two members these comparisons turn on. Both are json so that null, text and
  // negative numbers can be passed in.
  auto row = [](json position, json team) { return json{{"position", position}, {"team", team}}; };
  EXPECT_TRUE(compare_table_rows("position", row(3, "Z"), row(0, "A")));   // ranked before unranked
  EXPECT_FALSE(compare_table_rows("position", row(0, "A"), row(3, "Z")));
  // The number outranks the name: 2 comes before 3 although Z comes after A.
  EXPECT_TRUE(compare_table_rows("position", row(2, "Z"), row(3, "A")));
  EXPECT_TRUE(compare_table_rows("position", row(3, nullptr), row(3, "A")));  // null is the empty text
  EXPECT_TRUE(compare_table_rows("position", row(3, "Ardmore"), row(3, "ardmore")));  // bytes
  EXPECT_TRUE(compare_table_rows("position", row(3, "Ard"), row(3, "Ardmore")));      // prefix first
  // Negative positions are compared as numbers before the names are looked at: -2 precedes -1 in
  // both checks, whichever team has the name A.
  EXPECT_TRUE(compare_table_rows("position", row(-1, "B"), row(-2, "A")) == false);
  EXPECT_TRUE(compare_table_rows("position", row(-2, "B"), row(-1, "A")));
  EXPECT_TRUE(compare_table_rows("position", row("7", "A"), row(0, "B")));  // not an integer: 0, then names

  // These keys are made from objects without a leagueId, so table_sort_key has to cope with its
  // absence.
  auto key = [](json user, json level, json name) { return table_sort_key(json{{"user", user}, {"level", level}, {"name", name}}); };
  // The user flag is the strongest part of the key: level 5 and the name Z still win over level 1
  // and A. Then the lower level wins, then the name.
  EXPECT_TRUE(compare_league_tables(key(true, 5, "Z"), key(false, 1, "A")));
  EXPECT_TRUE(compare_league_tables(key(false, 0, "Z"), key(false, 1, "A")));
  EXPECT_TRUE(compare_league_tables(key(false, 1, "A"), key(false, 1, "B")));
  EXPECT_FALSE(compare_league_tables(key("yes", 0, "A"), key(false, 1, "B")) == false);  // not boolean: not the user's
  // Tables equal in the other keys: the smaller league id first.
  auto with_id = [](json id) { return table_sort_key(json{{"user", false}, {"level", 1}, {"name", "Same"}, {"leagueId", id}}); };
  EXPECT_TRUE(compare_league_tables(with_id(3), with_id(9)));
  EXPECT_FALSE(compare_league_tables(with_id(9), with_id(3)));
  // A key must not come before itself. Standard sorting relies on this strict order, and a
  // comparison that answered true for equal keys would make its behaviour undefined.
  EXPECT_FALSE(compare_league_tables(with_id(3), with_id(3)));
}

// Leagues equal in user flag, level and name come out by league id whatever
// order the save lists their rows in.
TEST(LeagueTables, TablesEqualInEveryKeyByLeagueId) {
  // The last layout is already sorted. The first two would come out differently if equal keys were
  // left in the order of the save.
  const std::vector<std::vector<std::int64_t>> layouts = {{9, 3, 6}, {6, 9, 3}, {3, 6, 9}};
  for (const auto& layout : layouts) {
    std::vector<Row> links;
    // Each league gets one team of its own, 30, 60 or 90, so that it has a row and therefore a
    // table.
    for (std::int64_t league : layout) links.push_back({{"leagueid", league}, {"teamid", league * 10}});
    std::vector<test::TablePlan> tables = {
        table("leagues", {{{"leagueid", 3}, {"leaguename", "Twin"}, {"level", 2}},
                          {{"leagueid", 6}, {"leaguename", "Twin"}, {"level", 2}},
                          {{"leagueid", 9}, {"leaguename", "Twin"}, {"level", 2}}}),
        table("leagueteamlinks", links),
    };
    std::vector<std::int64_t> order;
    // The overview is kept in a variable because a range-for over overview_of(...)["tables"] would
    // refer into a temporary that, before C++23, is destroyed before the loop begins.
    json overview = overview_of(tables, 20250814);
    for (const json& t : overview["tables"]) order.push_back(t["leagueId"]);
    EXPECT_EQ(order, (std::vector<std::int64_t>{3, 6, 9})) << layout[0] << layout[1] << layout[2];
  }
}

TEST(LeagueTables, UserLeagueFirstAndUnknownLeaguesDropped) {
  std::vector<test::TablePlan> tables = {
      table("career_users", {{{"leagueid", 40}}}),
      table("leagues", {{{"leagueid", 40}, {"leaguename", "Lower"}, {"level", 4}},
                        {{"leagueid", 41}, {"leaguename", "Zeta"}, {"level", 1}},
                        {{"leagueid", 42}, {"leaguename", "Alpha"}, {"level", 1}},
                        {{"leagueid", 43}, {"leaguename", "Second"}, {"level", 2}}}),
      table("leagueteamlinks", {{{"leagueid", 43}, {"teamid", 1}}, {{"leagueid", 41}, {"teamid", 2}},
                                {{"leagueid", 42}, {"teamid", 3}}, {{"leagueid", 40}, {"teamid", 4}},
                                {{"leagueid", 44}, {"teamid", 5}}}),
  };
  auto order_of = [](const json& overview) {
    std::vector<std::int64_t> order;
    for (const json& t : overview["tables"]) order.push_back(t["leagueId"]);
    return order;
  };
  json overview = overview_of(tables, 20250814);
  // League 40 leads as the user's although its level is 4. Alpha (42) and Zeta (41) share level 1
  // and go by name, then comes Second (43) at level 2. League 44 has a team but no row in leagues,
  // so it is dropped.
  EXPECT_EQ(order_of(overview), (std::vector<std::int64_t>{40, 42, 41, 43}));
  EXPECT_EQ(overview["tables"][0]["user"], true);
  EXPECT_EQ(overview["tables"][1]["user"], false);

  // With no career league no table is the user's.
  tables[0] = table("career_users", {{{"leagueid", 0}}});
  // An id of 0 stands for no league. League 40 loses its privilege and falls to the end, where its
  // level 4 puts it.
  EXPECT_EQ(order_of(overview_of(tables, 20250814)), (std::vector<std::int64_t>{42, 41, 43, 40}));
  json userless = overview_of(tables, 20250814);
  for (const json& t : userless["tables"]) EXPECT_EQ(t["user"], false);

  // Leagues without a level field all read level 0: names decide.
  tables[1] = table("leagues", {{{"leagueid", 40}, {"leaguename", "Lower"}},
                                {{"leagueid", 41}, {"leaguename", "Zeta"}},
                                {{"leagueid", 42}, {"leaguename", "Alpha"}},
                                {{"leagueid", 43}, {"leaguename", "Second"}}});
  json levelless = overview_of(tables, 20250814);
  // With the levels equal the order is Alpha, Lower, Second, Zeta, that is 42, 40, 43, 41.
  EXPECT_EQ(order_of(levelless), (std::vector<std::int64_t>{42, 40, 43, 41}));
  EXPECT_EQ(levelless["tables"][0]["level"], 0);
}

TEST(LeagueTables, OneMatchPlayedStartsTheWholeTable) {
  std::vector<test::TablePlan> tables = {
      table("leagues", {{{"leagueid", 1}, {"leaguename", "L"}}}),
      table("teams", {{{"teamid", 1}, {"teamname", "B"}}, {{"teamid", 2}, {"teamname", "A"}}, {{"teamid", 3}, {"teamname", "C"}}}),
      table("leagueteamlinks", {{{"leagueid", 1}, {"teamid", 1}, {"currenttableposition", 1}, {"previousyeartableposition", 3}, {"nummatchesplayed", 0}},
                                {{"leagueid", 1}, {"teamid", 2}, {"currenttableposition", 3}, {"previousyeartableposition", 1}, {"nummatchesplayed", 1}},
                                {{"leagueid", 1}, {"teamid", 3}, {"currenttableposition", 2}, {"previousyeartableposition", 2}, {"nummatchesplayed", 0}}}),
  };
  // A single team with one match played is enough for the whole table to count as started. The
  // rows then follow the current positions: team 1, team 3, team 2.
  json started = overview_of(tables, 20250814)["tables"][0];
  EXPECT_EQ(started["started"], true);
  EXPECT_EQ(started["rows"][0]["teamId"], 1);
  EXPECT_EQ(started["rows"][2]["teamId"], 2);
  tables[2] = table("leagueteamlinks", {{{"leagueid", 1}, {"teamid", 1}, {"currenttableposition", 1}, {"previousyeartableposition", 3}},
                                        {{"leagueid", 1}, {"teamid", 2}, {"currenttableposition", 3}, {"previousyeartableposition", 1}}});
  // The same positions without any match count: last year's places now decide, so team 2, which
  // was first then, moves from the last row to the top.
  json waiting = overview_of(tables, 20250814)["tables"][0];
  EXPECT_EQ(waiting["started"], false);
  EXPECT_EQ(waiting["rows"][0]["teamId"], 2);
  EXPECT_EQ(waiting["rows"][0]["played"], 0);
}

TEST(Champions, EuropeanFirstThenLeaguesByLevelAndName) {
  std::vector<test::TablePlan> tables = {
      table("leagues", {{{"leagueid", 223}, {"leaguename", "Fake league"}, {"level", 1}},
                        {{"leagueid", 10}, {"leaguename", "Beta"}, {"level", 1}},
                        {{"leagueid", 11}, {"leaguename", "Alpha"}, {"level", 1}},
                        {{"leagueid", 12}, {"leaguename", "Second"}, {"level", 2}},
                        {{"leagueid", 13}, {"leaguename", "Top"}, {"level", 1}}}),
      table("competition", {{{"competitionid", 12}, {"competitionchampionid", 5}},
                            {{"competitionid", 226}, {"competitionchampionid", 6}},
                            {{"competitionid", 10}, {"competitionchampionid", 7}},
                            {{"competitionid", 223}, {"competitionchampionid", 8}},
                            {{"competitionid", 11}, {"competitionchampionid", -1}},
                            {{"competitionid", 11}, {"competitionchampionid", 9}},
                            {{"competitionid", 13}, {"competitionchampionid", 10}},
                            {{"competitionid", 10}, {"competitionchampionid", 11}},
                            {{"competitionid", 225}, {"competitionchampionid", 12}},
                            {{"competitionid", 224}, {"competitionchampionid", 0}}}),
  };
  // The competitions are listed out of order and include ones that must vanish: league 11 with
  // champion -1, 224 with champion 0, and 225, which is neither named by the code nor a league in
  // this save.
  json champions = overview_of(tables, 20250814)["champions"];
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  for (const json& c : champions) order.emplace_back(c["competitionId"], c["teamId"]);
  // European titles come first, 223 before 226 although the save lists them the other way round.
  // At level 1 Alpha (11) precedes Beta (10) and Top (13), and Second (12) follows at level 2.
  // Competition 10 appears twice with champions 7 and 11, and both entries stay.
  EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                       {223, 8}, {226, 6}, {11, 9}, {10, 7}, {10, 11}, {13, 10}, {12, 5}}));
  // 223 stays the Champions League although a league has that id.
  EXPECT_EQ(champions[0], (json{{"competitionId", 223}, {"kind", "uefa"}, {"name", "UEFA Champions League"},
                                {"teamId", 8}, {"team", nullptr}}));
  EXPECT_EQ(champions[5], (json{{"competitionId", 13}, {"kind", "league"}, {"name", "Top"}, {"teamId", 10}, {"team", nullptr}}));

  // Leagues without a level read 0 and come before levelled ones only by
  // name among themselves.
  std::vector<test::TablePlan> levelless = {
      table("leagues", {{{"leagueid", 10}, {"leaguename", "Beta"}}, {{"leagueid", 11}, {"leaguename", "Alpha"}}}),
      table("teams", {{{"teamid", 7}, {"teamname", "Seven"}}}),
      table("competition", {{{"competitionid", 10}, {"competitionchampionid", 7}},
                            {{"competitionid", 11}, {"competitionchampionid", 9}}}),
  };
  // The save lists Beta first, so Alpha in front shows that the names were sorted.
  json plain = overview_of(levelless, 20250814)["champions"];
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0]["name"], "Alpha");
  EXPECT_EQ(plain[1]["team"], "Seven");
}

// ---- the journal fill ----

// The synthetic career with the Premier League not started yet.
std::vector<test::TablePlan> unstarted_career() {
  // Works on its own copy and replaces one table in place, leaving the rest of the career as it
  // was. The new rows have no match counts and no current positions, which is what makes the
  // tables unstarted, yet they keep last year's places and Ardmore's champion flag for the fill to
  // carry over.
  std::vector<test::TablePlan> tables = synthetic_career();
  for (auto& t : tables)
    if (t.id == testing::schema().at("leagueteamlinks").id)
      t = table("leagueteamlinks", {{{"leagueid", 13}, {"teamid", 1}, {"previousyeartableposition", 2}, {"champion", 1}},
                                    {{"leagueid", 13}, {"teamid", 5}, {"previousyeartableposition", 3}},
                                    {{"leagueid", 13}, {"teamid", 9}, {"previousyeartableposition", 1}},
                                    {{"leagueid", 14}, {"teamid", 22}, {"previousyeartableposition", 1}}});
  return tables;
}

struct JournalHome {
  // Declared first, so the folder exists before the constructor body writes into it and is removed
  // last.
  LocalAppData home;
  std::string bytes;
  // The first argument dates the save, last is the journal's own latest date, and seasons is what
  // the index claims to have. They are separate so that a test can make them disagree.
  JournalHome(std::optional<std::uint32_t> date, std::int64_t last, std::vector<std::int64_t> seasons,
              std::vector<test::TablePlan> tables = unstarted_career()) {
    bytes = testing::career_save(tables, date);
    // The stamp is 100 seconds earlier than the one the index records for its save. The two are
    // still linked, so the times need not be equal.
    test::write_save_file(home.saves(), kSave, bytes, 1'773'170'000);
    test::write_json(home.journals() / "index.json",
                     {{"journals",
                       {{{"id", "marwood"}, {"club", 1}, {"manager", "Elric Marwood"}, {"seasons", seasons}, {"last", last},
                         {"saves", {{{"d", 20260301}, {"t", 1'773'170'100}, {"c", 1}}}}}}}});
    // Teams 77 and 404 are not in the save's league 13, and the save's team 5 is not in this list,
    // so a rebuilt table shows which side decides who gets a row.
    json standings = json::array({{{"i", 1}, {"t", 9}, {"w", 2}, {"d", 0}, {"l", 0}, {"gf", 5}, {"ga", 1}, {"p", 6}},
                                  {{"i", 2}, {"t", 77}, {"w", 1}, {"d", 1}, {"l", 0}, {"gf", 3}, {"ga", 2}, {"p", 4}},
                                  {{"i", 3}, {"t", 1}, {"w", 1}, {"d", 0}, {"l", 1}, {"gf", 2}, {"ga", 2}, {"p", 3}},
                                  {{"i", 4}, {"t", 404}, {"w", 0}, {"d", 0}, {"l", 2}, {"gf", 0}, {"ga", 5}, {"p", 0}}});
    // Both season files are written whatever the index lists. A test that expects no fill for an
    // unlisted season therefore proves that the index decides, not the presence of a file.
    for (std::int64_t s : {2025, 2026})
      test::write_json(home.journals() / ("marwood-" + std::to_string(s) + ".json"), test::journal_season_document(standings));
  }
};

TEST(JournalFill, RebuildsTheUnstartedUserTableFromTheStandings) {
  JournalHome j(20260310, 20260301, {2025});
  auto overview = read_career_overview(kSave);
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_EQ((*overview)["journal"], (json{{"id", "marwood"}, {"seasons", {2025}}, {"last", "2026-03-01"}}));
  // The save has a date of its own, so nothing is marked as borrowed from the journal.
  EXPECT_FALSE(overview->contains("dateFromJournal"));
  const json& filled = (*overview)["tables"][0];
  EXPECT_EQ(filled["leagueId"], 13);
  EXPECT_EQ(filled["started"], true);
  EXPECT_EQ(filled["source"], "journal");
  EXPECT_EQ(filled["recorded"], "2026-03-01");
  // The journal decides on the teams and figures: played is the sum of wins, draws and losses, and
  // team 5 disappears. The save still supplies last year's place and the champion flag, as for
  // Ardmore with 2 and true. Team 77 was not in the saved table, so its previous place is 0 and
  // its name comes from the journal; 404 has no name in either and stays null.
  EXPECT_EQ(filled["rows"], (json{table_row(9, "Lakeport", {1, 1, 2, 2, 0, 0, 5, 1, 6}),
                                  table_row(77, "Ironvale Town", {2, 0, 2, 1, 1, 0, 3, 2, 4}),
                                  table_row(1, "Ardmore", {3, 2, 2, 1, 0, 1, 2, 2, 3}, true),
                                  table_row(404, nullptr, {4, 0, 2, 0, 0, 2, 0, 5, 0})}));
  // Other tables stay as the save has them.
  EXPECT_FALSE((*overview)["tables"][1].contains("source"));
}

TEST(JournalFill, NeedsALinkADateAListedSeasonAndAnUnstartedTable) {
  {
    // June fills from the season before: 2025 is not listed.
    JournalHome j(20260610, 0, {2026});
    // The file for 2025 exists on disk, but the index lists 2026 alone, so it is not used.
    EXPECT_FALSE((*read_career_overview(kSave))["tables"][0].contains("source"));
  }
  {
    // By 10 July the season counts as 2026, which is listed. Together with the June case this puts
    // the change of season between these two dates.
    JournalHome j(20260710, 0, {2026});
    json table0 = (*read_career_overview(kSave))["tables"][0];
    EXPECT_EQ(table0["source"], "journal");
    // A journal date of 0 does not prevent the fill; it just leaves the time of recording unknown.
    EXPECT_TRUE(table0["recorded"].is_null());
  }
  {
    // Already started in the save: kept.
    JournalHome j(20260310, 20260301, {2025}, synthetic_career());
    json table0 = (*read_career_overview(kSave))["tables"][0];
    EXPECT_FALSE(table0.contains("source"));
    EXPECT_EQ(table0["rows"].size(), 4u);
  }
  {
    // No link: another club in the journal.
    JournalHome j(20260310, 20260301, {2025});
    // Replaces the index the constructor has just written. The recorded time now equals the file's
    // stamp exactly and there is still no link, so a matching time is not enough.
    test::write_json(j.home.journals() / "index.json",
                     {{"journals", {{{"id", "marwood"}, {"club", 2}, {"seasons", {2025}}, {"saves", {{{"d", 20260301}, {"t", 1'773'170'000}, {"c", 2}}}}}}}});
    json overview = *read_career_overview(kSave);
    EXPECT_TRUE(overview["journal"].is_null());
    EXPECT_FALSE(overview["tables"][0].contains("source"));
  }
  {
    // A season file that does not parse leaves the table alone.
    JournalHome j(20260310, 20260301, {2025});
    // The reader must still succeed here: a broken journal file costs the fill, not the overview.
    test::write_file(j.home.journals() / "marwood-2025.json", "{");
    EXPECT_FALSE((*read_career_overview(kSave))["tables"][0].contains("source"));
  }
  {
    // The user's league has no table: nothing is added.
    std::vector<test::TablePlan> tables = unstarted_career();
    // Takes the whole table of league rows out of the plan, while the user's league id remains
    // elsewhere in the save. The fill may replace a table but does not create one.
    tables.erase(std::remove_if(tables.begin(), tables.end(),
                                [](const test::TablePlan& t) { return t.id == testing::schema().at("leagueteamlinks").id; }),
                 tables.end());
    JournalHome j(20260310, 20260301, {2025}, tables);
    EXPECT_EQ((*read_career_overview(kSave))["tables"], json::array());
  }
}

TEST(JournalFill, AnUndatedSaveTakesTheJournalDateAndIsFilled) {
  JournalHome j(std::nullopt, 20260301, {2025});
  auto overview = read_career_overview(kSave);
  ASSERT_TRUE(overview) << overview.error();
  // The date has to be settled before the fill, because the start year derived from it, 2025,
  // selects the season file. The seasons gain their start years from it too; without a journal an
  // undated save leaves them null.
  EXPECT_EQ((*overview)["date"], "2026-03-01");
  EXPECT_EQ((*overview)["seasonStartYear"], 2025);
  EXPECT_EQ((*overview)["dateFromJournal"], true);
  EXPECT_EQ((*overview)["seasons"][2]["startYear"], 2025);
  EXPECT_EQ((*overview)["tables"][0]["source"], "journal");
}

TEST(JournalFill, RowsKeepSavedNamesPlacesAndChampionFlags) {
  // Each row is a team id, then wins, draws, losses, goals for, goals against and points. Their
  // order is the table order: the position is taken from the index, starting at 1.
  std::vector<StandingsRow> standings = {{5, 1, 0, 0, 2, 0, 3}, {6, 0, 0, 1, 0, 2, 0}, {7, 0, 1, 0, 1, 1, 1}};
  // Values of the wrong type are passed over, not converted: team 12 gives way to the name from
  // the season, the text "2" counts as 0 and the champion value 1 is not true. Team 5 is listed
  // twice, and the first copy must win.
  json saved = json::array({{{"teamId", 5}, {"team", "Saved"}, {"previous", 4}, {"champion", true}},
                            {{"teamId", 6}, {"team", 12}, {"previous", "2"}, {"champion", 1}},
                            {{"teamId", 5}, {"team", "Second copy"}, {"previous", 9}}});
  // The names are keyed by the team id as text. Team 7 has a number in place of a name and is in
  // no saved row, so its name ends up null.
  json season = {{"teams", {{"5", "Season five"}, {"6", "Season six"}, {"7", 7}}}};
  json rows = journal_table_rows(standings, saved, season);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["team"], "Saved");
  EXPECT_EQ(rows[0]["previous"], 4);
  EXPECT_EQ(rows[0]["champion"], true);
  EXPECT_EQ(rows[0]["position"], 1);
  EXPECT_EQ(rows[1]["team"], "Season six");
  EXPECT_EQ(rows[1]["previous"], 0);
  EXPECT_EQ(rows[1]["champion"], false);
  EXPECT_EQ(rows[1]["played"], 1);
  EXPECT_TRUE(rows[2]["team"].is_null());
  EXPECT_EQ(rows[2]["position"], 3);
}

// Sums of journal numbers stop at the ends of the range rather than wrapping
// to a number of the other sign.
TEST(JournalFill, PlayedSaturatesInsteadOfWrapping) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The first row would pass the maximum and stays there, the second would pass the minimum and
  // stays there. The third goes kMax + kMin = -1, then -1 + 5 = 4: it never leaves the range and
  // must come out exact, so a large operand alone is no reason to clamp.
  std::vector<StandingsRow> standings = {{5, kMax, 1, 1, 0, 0, 0}, {6, kMin, -1, 0, 0, 0, 0}, {7, kMax, kMin, 5, 0, 0, 0}};
  json rows = journal_table_rows(standings, json::array(), json::object());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["played"], kMax);
  EXPECT_EQ(rows[1]["played"], kMin);
  EXPECT_EQ(rows[2]["played"], 4);
}

}  // namespace
}  // namespace kvn::careers
