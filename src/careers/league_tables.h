// The league tables of a career overview: one table per league that the
// save's leagueteamlinks rows name and its leagues table knows, the user's
// league first, then by level and name. A table whose clubs have played no
// match yet is "not started" and ordered by last season's finish; for the
// user's league such a table can be rebuilt from the career journal's
// standings of the running season (the journal fill).
//
//   overview["tables"] = build_league_tables(save.tables, leagues, teams, user.leagueId);
//   journal_fill(overview, *link.journal, season_start_year(save.year, save.month));
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "careers/journal_season.h"
#include "careers/save_database.h"
#include "records/career_journal.h"

namespace kvn::careers {

// The home and away fields of a stem added ("wins": homewins + awaywins).
std::int64_t home_away_sum(const SaveRow& row, std::string_view stem);

// One row object of leagueteamlinks.
nlohmann::json table_row(const SaveRow& row, const TeamNames& teams);

// A table object, or nothing when the league is not in the directory.
std::optional<nlohmann::json> league_table(std::int64_t league_id, std::vector<nlohmann::json> rows,
                                           const Leagues& leagues, std::optional<std::int64_t> user_league);

// Row order under "position" or "previous": ranked rows (above 0) first,
// then the smaller value, then the team name by bytes.
bool compare_table_rows(std::string_view key, const nlohmann::json& a, const nlohmann::json& b);

struct TableSortKey {
  bool notUser = true;
  std::int64_t level = 0;
  std::string name;
  std::int64_t leagueId = 0;  // the last key: tables equal in the others
};
TableSortKey table_sort_key(const nlohmann::json& table);
bool compare_league_tables(const TableSortKey& a, const TableSortKey& b);

// The whole `tables` array.
nlohmann::json build_league_tables(const SaveDatabase& db, const Leagues& leagues, const TeamNames& teams,
                                   std::optional<std::int64_t> user_league);

// New rows from the journal's standings, keeping names, last season's place
// and the champion flag from the saved rows.
nlohmann::json journal_table_rows(const std::vector<StandingsRow>& standings, const nlohmann::json& saved_rows,
                                  const nlohmann::json& season);

// Rebuilds the first not-started table of the overview's league from the
// journal's season; leaves the overview untouched on any failure.
void journal_fill(nlohmann::json& overview, const records::Journal& journal, std::int64_t season);

}  // namespace kvn::careers
