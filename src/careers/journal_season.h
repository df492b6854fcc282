// One season of a career journal: the file <id>-<season>.json in the
// journal folder, with the season's competitions, teams, fixtures, tables
// and player statistics as the in-game writer recorded them. The
// "career-journal" action answers the whole document; `journal_standings`
// takes one league's standings out of it for the overview's league table.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json season, read_journal_season(journal, 2025));
//   if (auto rows = journal_standings(season, league_id)) ...   // standings order
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "records/career_journal.h"

namespace kvn::careers {

// The "career-journal" action: the season document of the index's journal
// with that id, exactly as parsed.
Result<nlohmann::json> read_career_journal_season(const std::string& journal, std::int64_t season);

// The season document of one journal of the index.
Result<nlohmann::json> read_journal_season(const records::Journal& journal, std::int64_t season);

struct StandingsRow {
  std::int64_t t = 0;  // team id
  std::int64_t w = 0, d = 0, l = 0, gf = 0, ga = 0, p = 0;
  std::int64_t i = 0;  // the writer's row number; breaks the last tie
  bool operator==(const StandingsRow&) const = default;
};

// One element of a standings array; nothing without an integer `t`.
std::optional<StandingsRow> read_standings_row(const nlohmann::json& element);

// The standings of league `league_id` (through its competition's `code`):
// the longest matching table (the last in key order on equal lengths),
// sorted by points, goal difference, goals for and row number; nothing when
// no table matches or nobody has played yet.
std::optional<std::vector<StandingsRow>> journal_standings(const nlohmann::json& season, std::int64_t league_id);

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> json_int64(const nlohmann::json& value);

}  // namespace kvn::careers
