// Building and ordering the league tables of a career overview.
#include "careers/league_tables.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "careers/career_dates.h"

namespace kvn::careers {

namespace {

// A missing key and a value that is not a signed 64-bit integer both read as 0, which the row
// order treats as unranked.
std::int64_t int_or_zero(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  return json_int64(*it).value_or(0);
}

// The view points into the string held by the object, so it must not outlive that object or a
// change to it.
std::string_view text_or_empty(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// Sums of numbers read from outside stop at the ends of the range instead
// of wrapping to a number of the other sign.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum can overflow only when both numbers have the same sign, so the sign of b alone tells
  // which end was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A team without a directory entry gets a JSON null, not an empty string, and journal_table_rows
// then looks for a name in the season file.
nlohmann::json name_of(const TeamNames& teams, std::int64_t id) {
  auto it = teams.find(id);
  if (it == teams.end()) return nullptr;
  return it->second;
}

}  // namespace

// The stem "gf" reads homegf and awaygf. A half that can't be read counts as 0, so the other half
// still shows.
std::int64_t home_away_sum(const SaveRow& row, std::string_view stem) {
  std::string home = "home", away = "away";
  home += stem;
  away += stem;
  return saturating_add(read_save_int_field(row, home).value_or(0), read_save_int_field(row, away).value_or(0));
}

// The keys written here are read back by name in compare_table_rows, league_table and
// journal_table_rows, so renaming one means changing those readers too.
nlohmann::json table_row(const SaveRow& row, const TeamNames& teams) {
  const std::int64_t team = read_save_int_field(row, "teamid").value_or(0);
  return nlohmann::json{
      {"teamId", team},
      {"team", name_of(teams, team)},
      {"position", read_save_int_field(row, "currenttableposition").value_or(0)},
      {"previous", read_save_int_field(row, "previousyeartableposition").value_or(0)},
      {"played", read_save_int_field(row, "nummatchesplayed").value_or(0)},
      {"wins", home_away_sum(row, "wins")},
      {"draws", home_away_sum(row, "draws")},
      {"losses", home_away_sum(row, "losses")},
      {"goalsFor", home_away_sum(row, "gf")},
      {"goalsAgainst", home_away_sum(row, "ga")},
      {"points", read_save_int_field(row, "points").value_or(0)},
      {"champion", read_save_int_field(row, "champion") == 1},
  };
}

// Positions 3, 0, 1 come out as 1, 3, 0, since 0 stands for no rank and must not lead the table. A
// null team name compares as empty text and so precedes named teams of equal rank.
bool compare_table_rows(std::string_view key, const nlohmann::json& a, const nlohmann::json& b) {
  const std::int64_t x = int_or_zero(a, key), y = int_or_zero(b, key);
  if ((x > 0) != (y > 0)) return x > 0;
  if (x != y) return x < y;
  return text_or_empty(a, "team") < text_or_empty(b, "team");
}

std::optional<nlohmann::json> league_table(std::int64_t league_id, std::vector<nlohmann::json> rows,
                                           const Leagues& leagues, std::optional<std::int64_t> user_league) {
  auto league = leagues.find(league_id);
  if (league == leagues.end()) return std::nullopt;
  // One club with a played match switches the whole table to the current positions; until then
  // last year's places order it.
  bool started = std::any_of(rows.begin(), rows.end(), [](const nlohmann::json& r) { return int_or_zero(r, "played") > 0; });
  const std::string_view key = started ? "position" : "previous";
  // The sort must come before the result is built, because the rows are moved into it there.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const nlohmann::json& a, const nlohmann::json& b) { return compare_table_rows(key, a, b); });
  return nlohmann::json{
      {"leagueId", league_id},
      {"name", league->second.name},
      {"countryId", league->second.countryId},
      {"level", league->second.level},
      {"user", user_league.has_value() && *user_league == league_id},
      {"started", started},
      {"rows", std::move(rows)},
  };
}

// The sort fields are taken out of the JSON once per table, so the comparisons need no key
// lookups. A missing or non-boolean "user" counts as not the user's league.
TableSortKey table_sort_key(const nlohmann::json& table) {
  TableSortKey key;
  auto user = table.find("user");
  key.notUser = !(user != table.end() && user->is_boolean() && user->get<bool>());
  key.level = int_or_zero(table, "level");
  key.name = std::string(text_or_empty(table, "name"));
  key.leagueId = int_or_zero(table, "leagueId");
  return key;
}

bool compare_league_tables(const TableSortKey& a, const TableSortKey& b) {
  if (a.notUser != b.notUser) return !a.notUser;
  if (a.level != b.level) return a.level < b.level;
  if (a.name != b.name) return a.name < b.name;
  // Last the league id, so tables equal in every other key come out in one
  // order whatever the layout of the save.
  return a.leagueId < b.leagueId;
}

nlohmann::json build_league_tables(const SaveDatabase& db, const Leagues& leagues, const TeamNames& teams,
                                   std::optional<std::int64_t> user_league) {
  // Groups keep the order in which leagues first appear in the save. The map stores an index into
  // the vector, not a pointer, because the vector may reallocate as it grows.
  std::vector<std::pair<std::int64_t, std::vector<nlohmann::json>>> groups;
  std::unordered_map<std::int64_t, std::size_t> group_of;
  for (const SaveRow& row : save_table_rows(db, "leagueteamlinks")) {
    auto league = read_save_int_field(row, "leagueid");
    auto team = read_save_int_field(row, "teamid");
    if (!league || !team) continue;
    // The current size is the index the new group is about to get: with two groups present, a
    // third league is stored as 2. For a known league try_emplace leaves the old index alone.
    auto [it, fresh] = group_of.try_emplace(*league, groups.size());
    if (fresh) groups.emplace_back(*league, std::vector<nlohmann::json>{});
    groups[it->second].second.push_back(table_row(row, teams));
  }
  std::vector<nlohmann::json> tables;
  // A league unknown to the directory yields no table, and its rows are dropped with it.
  for (auto& [league, rows] : groups)
    if (auto table = league_table(league, std::move(rows), leagues, user_league)) tables.push_back(std::move(*table));
  std::vector<TableSortKey> keys;
  // Indexes are sorted in place of the tables, so keys[k] keeps belonging to tables[k] throughout
  // the sort. An order of 2, 0, 1 puts the third table first.
  std::vector<std::size_t> order(tables.size());
  for (std::size_t k = 0; k < tables.size(); ++k) {
    keys.push_back(table_sort_key(tables[k]));
    order[k] = k;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return compare_league_tables(keys[a], keys[b]); });
  nlohmann::json out = nlohmann::json::array();
  // Each index occurs once in the order, so no table is read after it has been moved from.
  for (std::size_t k : order) out.push_back(std::move(tables[k]));
  return out;
}

// The standings must already be sorted, because a row's position is simply its index plus one.
nlohmann::json journal_table_rows(const std::vector<StandingsRow>& standings, const nlohmann::json& saved_rows,
                                  const nlohmann::json& season) {
  const nlohmann::json* season_teams = nullptr;
  if (season.is_object()) {
    auto it = season.find("teams");
    if (it != season.end() && it->is_object()) season_teams = &*it;
  }
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < standings.size(); ++i) {
    const StandingsRow& s = standings[i];
    const nlohmann::json* saved = nullptr;
    if (saved_rows.is_array()) {
      for (const nlohmann::json& row : saved_rows) {
        if (!row.is_object()) continue;
        auto id = row.find("teamId");
        // An id that is no integer gives an empty optional, which equals no team id. The first
        // saved row with the id wins.
        if (id != row.end() && json_int64(*id) == s.t) {
          saved = &row;
          break;
        }
      }
    }
    nlohmann::json team = nullptr;
    // The saved name has priority. Otherwise the season's "teams" object is asked under the id as
    // decimal text, such as "241", and a team found in neither place stays null.
    if (saved && saved->contains("team") && (*saved)["team"].is_string()) {
      team = (*saved)["team"];
    } else if (season_teams) {
      auto named = season_teams->find(std::to_string(s.t));
      if (named != season_teams->end() && named->is_string()) team = *named;
    }
    std::int64_t previous = saved ? int_or_zero(*saved, "previous") : 0;
    bool champion = false;
    if (saved) {
      auto flag = saved->find("champion");
      if (flag != saved->end() && flag->is_boolean()) champion = flag->get<bool>();
    }
    out.push_back(nlohmann::json{
        {"teamId", s.t},
        {"team", std::move(team)},
        {"position", static_cast<std::int64_t>(i + 1)},
        {"previous", previous},
        {"played", saturating_add(saturating_add(s.w, s.d), s.l)},
        {"wins", s.w},
        {"draws", s.d},
        {"losses", s.l},
        {"goalsFor", s.gf},
        {"goalsAgainst", s.ga},
        {"points", s.p},
        {"champion", champion},
    });
  }
  return out;
}

// All checks and reads come before the first write, so each early return leaves the overview as it
// was. The target points into the overview's array, which must not grow or shrink while it is in
// use.
void journal_fill(nlohmann::json& overview, const records::Journal& journal, std::int64_t season) {
  auto league_it = overview.find("leagueId");
  if (league_it == overview.end()) return;
  auto league = json_int64(*league_it);
  if (!league) return;
  auto tables = overview.find("tables");
  if (tables == overview.end() || !tables->is_array() || tables->empty()) return;
  nlohmann::json* target = nullptr;
  for (nlohmann::json& table : *tables) {
    if (!table.is_object()) continue;
    auto id = table.find("leagueId");
    auto started = table.find("started");
    if (id == table.end() || json_int64(*id) != league) continue;
    // A table that has started, or whose flag is missing or not a boolean, is passed over, so the
    // save's own running standings are not replaced.
    if (started == table.end() || !started->is_boolean() || started->get<bool>()) continue;
    target = &table;
    break;
  }
  // The season file is opened only once there is a table to fill.
  if (!target) return;
  auto document = read_journal_season(journal, season);
  if (!document) return;
  if (*league < 0) return;
  auto standings = journal_standings(*document, *league);
  if (!standings) return;
  // The old rows are copied before they are replaced. Without a usable array the copy stays empty,
  // and the names come from the season file alone.
  nlohmann::json saved = nlohmann::json::array();
  if (auto rows = target->find("rows"); rows != target->end() && rows->is_array()) saved = *rows;
  (*target)["rows"] = journal_table_rows(*standings, saved, *document);
  (*target)["started"] = true;
  (*target)["source"] = "journal";
  (*target)["recorded"] = date_value(journal.last);
}

}  // namespace kvn::careers
