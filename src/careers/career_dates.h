// The in-game dates that saves, journals and the European places file carry
// as integers YYYYMMDD, and the football season a date falls in. One rule
// for every place: a value is a date when it is at least 19900000, its year
// is at most 2200, its month 1 to 12 and its day 1 to 31 (the day is not
// checked against the month, so 20250231 stays a date).
//
//   nlohmann::json text = date_value(journal.last);  // "2025-07-01" or null
//   std::int64_t season = season_start_year(2026, 3); // 2025
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kvn::careers {

bool is_game_date(std::int64_t value);

// "2025-08-14"; nothing when the value is no date.
std::optional<std::string> date_text(std::int64_t value);

// The date text as a JSON value, null when the value is no date.
nlohmann::json date_value(std::int64_t value);

// The year the running season starts in: the date's year from July on, the
// year before until June.
std::int64_t season_start_year(std::int64_t year, std::int64_t month);

// |a - b| without overflow, for distances between outside numbers.
std::uint64_t distance(std::int64_t a, std::int64_t b);

}  // namespace kvn::careers
