// The "career" action: for one career save named by the page, the whole
// career in one object: the list item's keys, the manager's seasons in
// order with their totals, the biggest win and loss, the earnings, the
// league tables of the running season, the competition champions and the
// journal link; the user's league table is filled from the journal when the
// save has not started that season.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json overview, read_career_overview("CmMgrC20250814193045123"));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "careers/save_container.h"
#include "careers/save_files.h"
#include "core/result.h"

namespace kvn::careers {

Result<nlohmann::json> read_career_overview(const std::string& id);

// The overview without the journal link; never fails.
nlohmann::json build_career_overview(const SaveFileEntry& entry, const CareerSave& save);

// One season object per row of career_managerhistory, in row order. S is
// the running season's start year and N its number, when known.
std::vector<nlohmann::json> career_seasons(const std::vector<SaveRow>& rows, std::optional<std::int64_t> start_year,
                                           std::optional<std::int64_t> season_number, const TeamNames& teams,
                                           const Leagues& leagues);

// {player, fee}, or nothing when the player's name is missing or blank.
std::optional<nlohmann::json> career_transfer(const SaveRow& row, std::string_view player_field,
                                              std::string_view amount_field);

// The biggest win ("bigwin") or loss ("bigloss"), or nothing without an opponent.
std::optional<nlohmann::json> career_biggest_result(const SaveRow& row, const TeamNames& teams, std::string_view prefix);

}  // namespace kvn::careers
