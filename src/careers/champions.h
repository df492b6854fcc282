// The reigning champions of a career overview: the three European club
// competitions (fixed ids 223, 224 and 226) and every league of the save's
// league directory, as the save's competition table names them; European
// competitions first, then leagues by level and name.
//
//   overview["champions"] = build_champions(save.tables, leagues, teams);
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "careers/save_database.h"

namespace kvn::careers {

struct ChampionRecord {
  std::int32_t group = 0;  // 0 European, 1 league
  std::int64_t rank = 0;   // fixed rank, or the league's level
  nlohmann::json entry;    // {competitionId, kind, name, teamId, team}
};

std::optional<ChampionRecord> competition_champion(const SaveRow& row, const Leagues& leagues, const TeamNames& teams);

bool compare_champions(const ChampionRecord& a, const ChampionRecord& b);

nlohmann::json build_champions(const SaveDatabase& db, const Leagues& leagues, const TeamNames& teams);

}  // namespace kvn::careers
