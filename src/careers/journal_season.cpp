// Reading a journal season file and its league standings.
#include "careers/journal_season.h"

#include <algorithm>
#include <limits>

#include "careers/journal.h"
#include "json/value_reader.h"

namespace kvn::careers {

namespace {
// Sums and differences of the writer's numbers, exact: they are outside data
// and may sit anywhere in the 64-bit range.
__extension__ typedef __int128 Wide;
}  // namespace

Result<nlohmann::json> read_career_journal_season(const std::string& journal, std::int64_t season) {
  std::vector<records::Journal> journals = read_journal_index();
  // The requested id is only compared; the path is built from the index's
  // own id, which passed the id rule.
  auto found = std::find_if(journals.begin(), journals.end(),
                            [&](const records::Journal& j) { return j.id == journal; });
  if (found == journals.end()) return fail("Дневник карьеры не найден.");
  return read_journal_season(*found, season);
}

// The season must stand in the journal's own list before a path is built, so the file name holds
// index values only: id "a1" and season 2025 give a1-2025.json.
Result<nlohmann::json> read_journal_season(const records::Journal& journal, std::int64_t season) {
  if (std::find(journal.seasons.begin(), journal.seasons.end(), season) == journal.seasons.end())
    return fail("В дневнике нет этого сезона.");
  auto folder = career_journal_folder();
  if (!folder) return fail("Не найдена папка LOCALAPPDATA.");
  auto text = read_journal_file(*folder / (journal.id + "-" + std::to_string(season) + ".json"));
  if (!text)
    return fail("Не удалось прочитать сезон дневника. Если игра сейчас записывает его, повторите через пару секунд.");
  auto value = json::parse_value(*text);
  if (!value) return fail("Файл сезона дневника повреждён или ещё записывается.");
  return std::move(*value);
}

std::optional<std::int64_t> json_int64(const nlohmann::json& value) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values.
  // 9223372036854775808 is one above the signed maximum and gives nothing here; in the branch
  // below it would turn negative.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<StandingsRow> read_standings_row(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  auto t = element.find("t");
  if (t == element.end()) return std::nullopt;
  auto team = json_int64(*t);
  if (!team) return std::nullopt;
  // Only the team id can reject a row. A missing or non-integer count is read as 0, so {"t": 5,
  // "w": 2} gives a row with two wins and zeros elsewhere.
  auto number = [&](const char* key) -> std::int64_t {
    auto it = element.find(key);
    if (it == element.end()) return 0;
    return json_int64(*it).value_or(0);
  };
  return StandingsRow{*team, number("w"), number("d"), number("l"), number("gf"), number("ga"), number("p"), number("i")};
}

std::optional<std::vector<StandingsRow>> journal_standings(const nlohmann::json& season, std::int64_t league_id) {
  if (!season.is_object()) return std::nullopt;
  auto competitions = season.find("competitions");
  auto tables = season.find("tables");
  if (competitions == season.end() || tables == season.end() || !competitions->is_object() || !tables->is_object())
    return std::nullopt;
  // Codes are compared as text, so league 13 matches "13" but not "013" or the number 13.
  const std::string code = std::to_string(league_id);
  const nlohmann::json* chosen = nullptr;
  // The object's keys come in ascending byte order, so "10" before "9".
  for (auto it = tables->begin(); it != tables->end(); ++it) {
    if (!it->is_array()) continue;
    auto competition = competitions->find(it.key());
    if (competition == competitions->end() || !competition->is_object()) continue;
    auto entry_code = competition->find("code");
    if (entry_code == competition->end() || !entry_code->is_string() || entry_code->get_ref<const std::string&>() != code)
      continue;
    // With >= a later table of equal length replaces the earlier one: lengths 18, 20, 20 choose
    // the third. The length counts raw elements, including those the row reader drops afterwards.
    if (!chosen || it->size() >= chosen->size()) chosen = &*it;
  }
  if (!chosen) return std::nullopt;
  std::vector<StandingsRow> rows;
  bool played = false;
  for (const nlohmann::json& element : *chosen) {
    auto row = read_standings_row(element);
    if (!row) continue;
    // Widening the first operand makes the whole sum 128-bit, so huge values can't overflow. One
    // row with a positive total is enough.
    if (static_cast<Wide>(row->w) + row->d + row->l > 0) played = true;
    rows.push_back(*row);
  }
  // This also covers a table without a usable row, so a returned list is never empty.
  if (!played) return std::nullopt;
  // Two teams on 10 points with goals 9:4 and 8:3 are both at +5, so the one with 9 goals leads.
  // Rows equal in the row number too keep their table order.
  std::stable_sort(rows.begin(), rows.end(), [](const StandingsRow& a, const StandingsRow& b) {
    if (a.p != b.p) return a.p > b.p;
    Wide diff_a = static_cast<Wide>(a.gf) - a.ga, diff_b = static_cast<Wide>(b.gf) - b.ga;
    if (diff_a != diff_b) return diff_a > diff_b;
    if (a.gf != b.gf) return a.gf > b.gf;
    return a.i < b.i;
  });
  return rows;
}

}  // namespace kvn::careers
