// Journal seasons: the "career-journal" reading and a league's standings.
#include <gtest/gtest.h>

#include "career_test_support.h"
#include "careers/journal_season.h"
#include "support/result_matchers.h"

namespace kvn::careers {
namespace {

namespace fs = std::filesystem;
using testing::LocalAppData;
using testing::NoLocalAppData;

// The first journal lists a negative season to exercise file names with two hyphens. The second
// has a space in its id, so it is dropped when the index is read and its season cannot be reached.
const nlohmann::json kIndex = {
    {"journals", {{{"id", "career-1"}, {"club", 1}, {"seasons", {2024, 2025, -3}}, {"last", 20260301}},
                  {{"id", "bad id"}, {"seasons", {2025}}}}}};

TEST(JournalSeason, AnswersTheSeasonDocumentAsParsed) {
  LocalAppData home;
  test::write_json(home.journals() / "index.json", kIndex);
  nlohmann::json season = test::journal_season_document(nlohmann::json::array({{{"i", 1}, {"t", 1}, {"w", 1}, {"p", 3}}}));
  // A key the reader has no use for must survive, as the document is passed on whole.
  season["extra"] = {{"kept", true}};
  test::write_json(home.journals() / "career-1-2025.json", season);
  // The name is the id, a hyphen and the season, so season -3 gives "career-1--3.json". Its
  // content is an array with spaces around it: the top level need not be an object.
  test::write_file(home.journals() / "career-1--3.json", " [] ");
  // A byte that is not valid UTF-8 does not fail the read. It comes back as U+FFFD, the three
  // bytes EF BF BD expected below.
  test::write_file(home.journals() / "career-1-2024.json", "{\"name\":\"\xff\"}");

  auto read = read_career_journal_season("career-1", 2025);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, season);
  auto negative = read_career_journal_season("career-1", -3);
  ASSERT_TRUE(negative) << negative.error();
  EXPECT_EQ(*negative, nlohmann::json::array());
  auto replaced = read_career_journal_season("career-1", 2024);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ((*replaced)["name"], "\xef\xbf\xbd");
}

TEST(JournalSeason, FailuresCarryTheirMessages) {
  LocalAppData home;
  test::write_json(home.journals() / "index.json", kIndex);
  test::write_file(home.journals() / "career-1-2024.json", "{\"fixtures\":[");
  // A byte-order mark is not stripped, so even an otherwise valid empty object is reported as
  // damaged.
  test::write_file(home.journals() / "career-1--3.json", "\xef\xbb\xbf{}");
  const std::string unreadable =
      "Не удалось прочитать сезон дневника. Если игра сейчас записывает его, повторите через пару секунд.";
  struct Case {
    std::string journal;
    std::int64_t season;
    std::string message;
  };
  // The cases follow the order of the checks: the journal id, the season in the journal's list,
  // reading the file, parsing it. Ids must match exactly, including case and trailing space.
  // Season 2025 is listed but has no file here, hence the "unreadable" message.
  const Case cases[] = {
      {"career-2", 2025, "Дневник карьеры не найден."},
      {"Career-1", 2025, "Дневник карьеры не найден."},
      {"career-1 ", 2025, "Дневник карьеры не найден."},
      {"bad id", 2025, "Дневник карьеры не найден."},
      {"career-1", 2023, "В дневнике нет этого сезона."},
      {"career-1", 2025, unreadable},
      {"career-1", 2024, "Файл сезона дневника повреждён или ещё записывается."},
      {"career-1", -3, "Файл сезона дневника повреждён или ещё записывается."},
  };
  for (const Case& c : cases) {
    auto read = read_career_journal_season(c.journal, c.season);
    ASSERT_FALSE(read) << c.journal << " " << c.season;
    EXPECT_EQ(read.error(), c.message) << c.journal << " " << c.season;
  }
  fs::create_directories(home.journals() / "career-1-2025.json");
  EXPECT_THAT(read_career_journal_season("career-1", 2025), FailsWith(unreadable));
  fs::remove(home.journals() / "career-1-2025.json");
  // The link's target holds broken JSON. Following the link would give the "damaged" message, so
  // getting the "unreadable" one shows that the link itself is refused.
  fs::create_symlink(home.journals() / "career-1-2024.json", home.journals() / "career-1-2025.json");
  EXPECT_THAT(read_career_journal_season("career-1", 2025), FailsWith(unreadable));
}

TEST(JournalSeason, UnreadableIndexFindsNoJournal) {
  LocalAppData home;
  // The club is text instead of a number, which voids the whole index, so even the valid id
  // "career-1" is not found.
  test::write_file(home.journals() / "index.json", "{\"journals\":[{\"id\":\"career-1\",\"club\":\"1\"}]}");
  EXPECT_THAT(read_career_journal_season("career-1", 2025), FailsWith("Дневник карьеры не найден."));
}

TEST(JournalSeason, WithoutLocalAppDataThereIsNoFolder) {
  records::Journal j;
  j.id = "career-1";
  j.seasons = {2025};
  NoLocalAppData none;
  // The journal is passed in directly, so the missing folder is what fails. Season 2026 below
  // still gets the season message, because the list is checked before the folder is looked up.
  EXPECT_THAT(read_journal_season(j, 2025), FailsWith("Не найдена папка LOCALAPPDATA."));
  EXPECT_THAT(read_journal_season(j, 2026), FailsWith("В дневнике нет этого сезона."));
  // Here the index has to be read first. Without a folder it is empty, so the same condition shows
  // up as a missing journal.
  EXPECT_THAT(read_career_journal_season("career-1", 2025), FailsWith("Дневник карьеры не найден."));
}

TEST(StandingsRow, ReadsIntegersAndNeedsATeam) {
  using nlohmann::json;
  // The expected values stand in the order t, w, d, l, gf, ga, p, i, with the row number last.
  EXPECT_EQ(read_standings_row(json{{"t", 5}, {"w", 2}, {"d", 1}, {"l", 0}, {"gf", 6}, {"ga", 2}, {"p", 7}, {"i", 3}}),
            (StandingsRow{5, 2, 1, 0, 6, 2, 7, 3}));
  EXPECT_EQ(read_standings_row(json{{"t", -4}}), (StandingsRow{-4}));
  // A fraction, a text and 2^63, one more than a signed 64-bit integer holds, are treated like
  // absent fields. Only a bad "t" rejects the row.
  EXPECT_EQ(read_standings_row(json{{"t", 5}, {"w", 1.5}, {"d", "2"}, {"p", 9223372036854775808ull}}), (StandingsRow{5}));
  EXPECT_FALSE(read_standings_row(json{{"t", "5"}}));
  // Written as a floating-point number, so it is no integer even though its value is whole.
  EXPECT_FALSE(read_standings_row(json{{"t", 5.0}}));
  EXPECT_FALSE(read_standings_row(json{{"t", 9223372036854775808ull}}));
  EXPECT_FALSE(read_standings_row(json{{"w", 1}}));
  EXPECT_FALSE(read_standings_row(json::array({5})));
}

// The row number comes first here but last in StandingsRow, so take care when comparing the two.
nlohmann::json row(int i, int t, int w, int d, int l, int gf, int ga, int p) {
  return {{"i", i}, {"t", t}, {"w", w}, {"d", d}, {"l", l}, {"gf", gf}, {"ga", ga}, {"p", p}};
}

std::vector<std::int64_t> teams_of(const std::vector<StandingsRow>& rows) {
  std::vector<std::int64_t> out;
  for (const StandingsRow& r : rows) out.push_back(r.t);
  return out;
}

TEST(JournalStandings, SortsByPointsDifferenceGoalsAndRowNumber) {
  nlohmann::json rows = nlohmann::json::array({
      row(2, 10, 3, 1, 0, 5, 3, 10),   // +2, 5 goals
      row(1, 11, 3, 1, 0, 7, 5, 10),   // +2, 7 goals: ahead
      row(0, 12, 1, 0, 0, 1, 0, 3),
      row(5, 13, 0, 0, 1, 0, 1, 0),
      row(4, 14, 0, 0, 1, 0, 1, 0),    // same as 13, smaller i
      {{"t", 15}, {"l", 1}, {"ga", 1}},        // no i: counts 0
      {{"t", 16}, {"l", 1}, {"ga", 1}},
      {{"t", "17"}, {"w", 9}, {"p", 27}},      // no usable team: left out
      row(3, 18, 2, 0, 1, 9, 1, 6),
  });
  auto standings = journal_standings(test::journal_season_document(rows), 13);
  ASSERT_TRUE(standings);
  // Teams 11 and 10 tie on 10 points and a difference of +2, so 7 goals beat 5. The last four have
  // 0 points, -1 and no goals; their row numbers 0, 0, 4, 5 decide. Teams 15 and 16 tie completely
  // and keep their order in the file. Team 17 would lead with 27 points but has no integer "t".
  EXPECT_EQ(teams_of(*standings), (std::vector<std::int64_t>{11, 10, 18, 12, 15, 16, 14, 13}));
  EXPECT_EQ((*standings)[0], (StandingsRow{11, 3, 1, 0, 7, 5, 10, 1}));
}

TEST(JournalStandings, ChoosesTheLongestMatchingTableLastInKeyOrder) {
  // All rows have the same win, goals and points, so the row number alone orders them and
  // `first_team` always ends up in front. That makes the first row tell which table was chosen.
  auto rows_of = [](int count, int first_team) {
    nlohmann::json rows = nlohmann::json::array();
    for (int k = 0; k < count; ++k) rows.push_back(row(k, first_team + k, 1, 0, 0, 1, 0, 3));
    return rows;
  };
  nlohmann::json season = test::journal_season_document(rows_of(20, 100));
  // A table matches through the code of its competition, not through its own key: "55" carries
  // code "13" and so competes with table "13".
  season["competitions"]["55"] = {{"name", "Premier League, group"}, {"code", "13"}};
  season["tables"]["55"] = rows_of(4, 500);
  auto longest = journal_standings(season, 13);
  ASSERT_TRUE(longest);
  // Both tables match league 13, and 20 rows beat 4.
  EXPECT_EQ(longest->size(), 20u);
  EXPECT_EQ(longest->front().t, 100);

  // Now both have 20 rows, so length no longer decides and the later key wins.
  season["tables"]["55"] = rows_of(20, 500);
  auto last = journal_standings(season, 13);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->front().t, 500);  // "55" comes after "13"

  // Keys compare as bytes: "100" sorts before "13".
  season["competitions"]["100"] = {{"code", "13"}};
  // Added last and just as long, yet it does not win: what counts is key order, not the order of
  // insertion.
  season["tables"]["100"] = rows_of(20, 900);
  auto still = journal_standings(season, 13);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->front().t, 500);
}

TEST(JournalStandings, GivesNothingWithoutAPlayedMatchingTable) {
  // Rows exist, but wins, draws and losses are all 0, which counts as not played.
  nlohmann::json unplayed = nlohmann::json::array({row(1, 1, 0, 0, 0, 0, 0, 0), row(2, 2, 0, 0, 0, 0, 0, 0)});
  nlohmann::json played = nlohmann::json::array({row(1, 1, 1, 0, 0, 1, 0, 3)});
  nlohmann::json season = test::journal_season_document(played);
  struct Case {
    const char* what;
    nlohmann::json season;
    std::int64_t league;
  };
  nlohmann::json code_number = season;
  // Each variant is a copy of the good season with one thing changed. Here the code is the number
  // 13, which does not match the text "13".
  code_number["competitions"]["13"]["code"] = 13;
  nlohmann::json not_array = season;
  not_array["tables"]["13"] = {{"rows", played}};
  nlohmann::json no_competition = season;
  no_competition["competitions"].erase("13");
  nlohmann::json tables_array = season;
  tables_array["tables"] = nlohmann::json::array({played});
  const Case cases[] = {
      {"nobody has played", test::journal_season_document(unplayed), 13},
      {"another league", season, 14},
      {"code as a number", code_number, 13},
      {"table not an array", not_array, 13},
      {"no competition entry", no_competition, 13},
      {"tables not an object", tables_array, 13},
      {"document is an array", nlohmann::json::array(), 13},
      {"empty object", nlohmann::json::object(), 13},
  };
  for (const Case& c : cases) EXPECT_FALSE(journal_standings(c.season, c.league)) << c.what;
  // The unchanged season gives a table, so each refusal above comes from its one change and not
  // from the shared base.
  EXPECT_TRUE(journal_standings(season, 13));
}

// The differences for teams 1 and 2 are -(2^64 - 1) and 2^64 - 1, far outside 64-bit signed range,
// and the games of team 3 add up to three times the maximum. Wrapped arithmetic could reverse the
// order. With true values and equal points it is 2, 3 (difference 0), 1.
TEST(JournalStandings, HugeNumbersDoNotOverflowTheOrder) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max(), min = std::numeric_limits<std::int64_t>::min();
  nlohmann::json rows = nlohmann::json::array({
      {{"t", 1}, {"w", 1}, {"gf", min}, {"ga", max}},  // the smallest difference there is
      {{"t", 2}, {"w", 1}, {"gf", max}, {"ga", min}},  // the largest
      {{"t", 3}, {"w", max}, {"d", max}, {"l", max}},
  });
  auto standings = journal_standings(test::journal_season_document(rows), 13);
  ASSERT_TRUE(standings);
  EXPECT_EQ(teams_of(*standings), (std::vector<std::int64_t>{2, 3, 1}));
}

}  // namespace
}  // namespace kvn::careers
