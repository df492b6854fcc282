// In-game dates and seasons.
#include "careers/career_dates.h"

#include <fmt/format.h>

namespace kvn::careers {

// Takes YYYYMMDD integers apart by division and remainder. The range check in is_game_date comes
// first in date_text, and date_value builds on that text, so 0 or a negative number ends as JSON
// null instead of odd text.
bool is_game_date(std::int64_t value) {
  if (value < 19'900'000) return false;
  std::int64_t year = value / 10'000;
  std::int64_t month = value / 100 % 100;
  std::int64_t day = value % 100;
  return year <= 2200 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::optional<std::string> date_text(std::int64_t value) {
  if (!is_game_date(value)) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", value / 10'000, value / 100 % 100, value % 100);
}

nlohmann::json date_value(std::int64_t value) {
  auto text = date_text(value);
  if (!text) return nullptr;
  return *text;
}

std::int64_t season_start_year(std::int64_t year, std::int64_t month) { return month < 7 ? year - 1 : year; }

// Both operands become unsigned before the subtraction, so the gap between the lowest and highest
// 64-bit values still fits the result.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace kvn::careers
