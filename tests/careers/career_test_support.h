// Shared pieces of the career tests: the built-in schema in the fixture
// writer's form, a temporary LOCALAPPDATA with the game's settings folder
// and the product folder, and shorthands for rows and saves.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "careers/career_schema.h"
#include "fixtures/career_fixtures.h"
#include "json/value_reader.h"
#include "support/temp_dir.h"

namespace kvn::careers::testing {

namespace fs = std::filesystem;
using test::Row;

// The built-in document, read the way any test reads JSON.
inline const test::FixtureSchema& schema() {
  // The static local is built on the first call and shared by later ones, so the document is
  // parsed once per process and the returned reference stays valid for the rest of the run.
  static const test::FixtureSchema parsed = [] {
    auto document = json::parse_value(career_schema_document());
    // Throwing leaves the static uninitialised, so a bad document surfaces as an exception in the
    // calling test, and the next call tries the parse again.
    if (!document) throw std::runtime_error(document.error());
    return test::fixture_schema(*document);
  }();
  return parsed;
}

// Binds the shared schema to the fixture writer, so callers give only a table name, rows and,
// where needed, layout options. Rows may leave fields out, as the second career_managerinfo row
// below does.
inline test::TablePlan table(const std::string& name, const std::vector<Row>& rows,
                             const test::LayoutOptions& options = {}) {
  return test::table_plan(schema(), name, rows, options);
}

// A career save holding one database of the given tables.
inline std::string career_save(const std::vector<test::TablePlan>& tables, std::optional<std::uint32_t> date = 20250814,
                               const std::string& name = "Career Mode") {
  // Passing std::nullopt as the date leaves the plan without one, while omitting the argument
  // gives 20250814.
  test::SaveContainerPlan plan;
  plan.name = name;
  plan.date = date;
  plan.databases = {test::save_database(tables)};
  return test::career_save_container(plan);
}

// A career at Ardmore in its third season: teams and leagues of three
// countries, the manager's history stored out of order, biggest results,
// league standings (one league started, one not, one unknown to the leagues
// table) and champions of European competitions and leagues.
inline std::vector<test::TablePlan> synthetic_career() {
  std::vector<test::TablePlan> tables;
  // Ids have gaps, and other tables refer to them by number, so renaming or removing a team
  // changes what those rows resolve to. "bramwick reserves" starts in lower case on purpose of
  // contrast: compared byte by byte it sorts after every other name here, but ignoring case it
  // follows Bramwick.
  tables.push_back(table("teams", {{{"teamid", 1}, {"teamname", "Ardmore"}},
                                   {{"teamid", 5}, {"teamname", "Claymoor"}},
                                   {{"teamid", 9}, {"teamname", "Lakeport"}},
                                   {{"teamid", 11}, {"teamname", "Eastwick"}},
                                   {{"teamid", 21}, {"teamname", "Lowmarsh United"}},
                                   {{"teamid", 22}, {"teamname", "Bramwick"}},
                                   {{"teamid", 23}, {"teamname", "bramwick reserves"}},
                                   {{"teamid", 30}, {"teamname", "Real Marisol"}},
                                   {{"teamid", 31}, {"teamname", "FC Bellmare"}},
                                   {{"teamid", 40}, {"teamname", "Juvera"}}}));
  tables.push_back(table("leagues", {{{"leagueid", 13}, {"leaguename", "Premier League"}, {"countryid", 14}, {"level", 1}},
                                     {{"leagueid", 14}, {"leaguename", "Championship"}, {"countryid", 14}, {"level", 2}},
                                     {{"leagueid", 53}, {"leaguename", "LaLiga"}, {"countryid", 45}, {"level", 1}},
                                     {{"leagueid", 31}, {"leaguename", "Serie A"}, {"countryid", 27}, {"level", 1}}}));
  // The common name is empty, leaving first name and surname as the only name data. Club 1
  // resolves to Ardmore, and the season count of 3 agrees with the three history rows below.
  tables.push_back(table("career_users", {{{"clubteamid", 1}, {"leagueid", 13}, {"commonname", ""}, {"firstname", "Elric"},
                                           {"surname", "Marwood"}, {"seasoncount", 3}, {"userid", 0}}}));
  // Nearly all parameters are std::int64_t, so two swapped arguments still compile and only shift
  // values between columns. The league is not a parameter: each row gets league 13.
  auto history = [](std::int64_t season, std::int64_t team, std::int64_t played, std::int64_t wins, std::int64_t draws,
                    std::int64_t losses, std::int64_t gf, std::int64_t ga, std::int64_t points, std::int64_t position,
                    std::int64_t league_t, std::int64_t cup_t, std::int64_t cont_t, std::string buy, std::int64_t buy_fee,
                    std::string sell, std::int64_t sell_fee) {
    return Row{{"season", season},       {"teamid", team},          {"leagueid", 13},
               {"games_played", played}, {"wins", wins},            {"draws", draws},
               {"losses", losses},       {"goals_for", gf},         {"goals_against", ga},
               {"points", points},       {"tableposition", position}, {"leaguetrophies", league_t},
               {"domesticcuptrophies", cup_t}, {"continentalcuptrophies", cont_t},
               {"bigbuyplayername", buy}, {"bigbuyamount", buy_fee}, {"bigsellplayername", sell},
               {"bigsellamount", sell_fee}};
  };
  // Each row adds up, and edits should keep it so: in season 3, 12 + 5 + 3 gives 20 games and 12 *
  // 3 + 5 gives 41 points. The transfers cover the awkward pairs too: an empty name with fee -1, a
  // name of spaces with fee 9, and a real name with fee -1.
  tables.push_back(table("career_managerhistory",
                         {history(3, 1, 20, 12, 5, 3, 40, 20, 41, 2, 0, 1, 0, "Declan Rice", 105000000, "", -1),
                          history(1, 5, 38, 20, 10, 8, 60, 40, 70, 4, 0, 0, 0, "  ", 9, "Mason Mount", 55000000),
                          history(2, 1, 38, 28, 6, 4, 88, 30, 90, 1, 1, 0, 1, "Tobin Hale", -1, "Corwin Ashby", 25000000)}));
  // Two rows, where the second sets just an opponent and earnings of 1. Reading the wrong row
  // therefore shows up at once, as 1 instead of 12500000.
  tables.push_back(table("career_managerinfo",
                         {{{"bigwinoppteamid", 9}, {"bigwinuserscore", 5}, {"bigwinoppscore", 0}, {"bigwindate", 20250920},
                           {"biglossoppteamid", 30}, {"biglossuserscore", 0}, {"biglossoppscore", 4},
                           {"biglossdate", 20080101}, {"totalearnings", 12500000}, {"wage", 85000}},
                          {{"bigwinoppteamid", 5}, {"totalearnings", 1}}}));
  // Results come in home and away pairs: wins, draws, losses, then goals for home and away, then
  // goals against home and away. As with history, a swapped pair compiles silently.
  auto link = [](std::int64_t league, std::int64_t team, std::int64_t position, std::int64_t previous, std::int64_t played,
                 std::int64_t hw, std::int64_t aw, std::int64_t hd, std::int64_t ad, std::int64_t hl, std::int64_t al,
                 std::int64_t hgf, std::int64_t agf, std::int64_t hga, std::int64_t aga, std::int64_t points,
                 std::int64_t champion) {
    return Row{{"leagueid", league}, {"teamid", team}, {"currenttableposition", position},
               {"previousyeartableposition", previous}, {"nummatchesplayed", played},
               {"homewins", hw}, {"awaywins", aw}, {"homedraws", hd}, {"awaydraws", ad},
               {"homelosses", hl}, {"awaylosses", al}, {"homegf", hgf}, {"awaygf", agf},
               {"homega", hga}, {"awayga", aga}, {"points", points}, {"champion", champion}};
  };
  // Rows of different leagues are interleaved, so a reader has to group them. Played rows add up:
  // team 5 has 1 home win, 1 home draw and 1 away loss, making 3 matches and 4 points. Stored
  // positions do not settle the order alone: teams 1 and 11 both hold position 1 in league 13 with
  // 9 and 0 points, and teams 22 and 21 tie at 1 in league 14 without a match played.
  tables.push_back(table("leagueteamlinks",
                         {link(53, 30, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                          link(13, 5, 3, 3, 3, 1, 0, 1, 0, 0, 1, 2, 1, 1, 2, 4, 0),
                          link(13, 1, 1, 2, 3, 2, 1, 0, 0, 0, 0, 4, 3, 1, 0, 9, 1),
                          link(14, 22, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                          link(13, 9, 2, 1, 3, 1, 1, 1, 0, 0, 0, 3, 2, 1, 1, 7, 0),
                          link(53, 31, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                          link(13, 11, 1, 4, 2, 0, 0, 0, 0, 1, 1, 0, 0, 2, 3, 0, 0),
                          link(14, 21, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                          link(99, 40, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                          link(14, 23, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)}));
  // Ids are out of order, and 53, 13 and 14 are also ids in the leagues table. Champions 0 and 77
  // match no row in teams, while the other five do. Competition 223 sits near the end here, yet
  // the command-line test expects it first among the champions.
  tables.push_back(table("competition", {{{"competitionid", 226}, {"competitionchampionid", 40}},
                                         {{"competitionid", 53}, {"competitionchampionid", 31}},
                                         {{"competitionid", 225}, {"competitionchampionid", 5}},
                                         {{"competitionid", 13}, {"competitionchampionid", 1}},
                                         {{"competitionid", 224}, {"competitionchampionid", 0}},
                                         {{"competitionid", 223}, {"competitionchampionid", 30}},
                                         {{"competitionid", 14}, {"competitionchampionid", 77}}}));
  return tables;
}

// LOCALAPPDATA pointed at a fresh folder for the test's lifetime; the old
// value comes back afterwards.
class LocalAppData {
 public:
  // The environment belongs to the whole process, so objects of this kind must be destroyed in
  // reverse order of creation, as nested scopes do, or an older value is restored too early.
  LocalAppData() {
    // The text is copied before setenv runs, because that call may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("LOCALAPPDATA")) old_ = old;
    ::setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
    // Only the settings folder is created. The product and journal folders stay absent until a
    // test makes them.
    fs::create_directories(saves());
  }
  // The body runs before dir_ is destroyed, so the variable stops naming the temporary folder
  // before that member goes away.
  ~LocalAppData() {
    if (old_) ::setenv("LOCALAPPDATA", old_->c_str(), 1);
    else ::unsetenv("LOCALAPPDATA");
  }
  // A copy would restore the variable a second time, possibly over a value set since.
  LocalAppData(const LocalAppData&) = delete;
  LocalAppData& operator=(const LocalAppData&) = delete;

  fs::path root() const { return dir_.path(); }
  fs::path saves() const { return dir_.path() / "OLVO ZARO 26" / "settings"; }
  fs::path product() const { return dir_.path() / "Vantrel"; }
  fs::path journals() const { return product() / "Career Journal"; }

 private:
  // Members are built before the constructor body, so the folder path is ready when the variable
  // is set.
  test::TempDir dir_;
  // Empty means the variable was not set, which differs from set to an empty string: the first is
  // unset again, the second is put back as "".
  std::optional<std::string> old_;
};

// No local application-data folder at all for the test's lifetime:
// LOCALAPPDATA removed, and with it the variables the platform maps an
// unset LOCALAPPDATA to (XDG_DATA_HOME, HOME).
class NoLocalAppData {
 public:
  // Values are saved in the order of kNames, one entry per name even when unset, so index i in
  // old_ belongs to kNames[i] in the destructor.
  NoLocalAppData() {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      old_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~NoLocalAppData() {
    // A variable that was absent before is unset again here, so one set during the test does not
    // leak into later tests.
    for (std::size_t i = 0; i < old_.size(); ++i) {
      if (old_[i])
        ::setenv(kNames[i], old_[i]->c_str(), 1);
      else
        ::unsetenv(kNames[i]);
    }
  }
  NoLocalAppData(const NoLocalAppData&) = delete;
  NoLocalAppData& operator=(const NoLocalAppData&) = delete;

 private:
  // Both the constructor and destructor walk this list, so adding a name here is enough to have it
  // cleared and restored.
  static constexpr const char* kNames[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
  std::vector<std::optional<std::string>> old_;
};

}  // namespace kvn::careers::testing
