// Competition champions of a career overview.
#include "careers/champions.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kvn::careers {

namespace {

// Lists the current champions found in the competition table as JSON entries in display order.
// competition_champion turns one row into an entry plus two sort numbers, compare_champions orders
// by those and then by name, and build_champions drops the sort numbers once the order is set. The
// fixed European list is searched before the save's leagues, so its ids keep their fixed names and
// ranks.
struct European {
  std::int64_t id;
  const char* name;
  std::int64_t rank;
};
constexpr European kEuropean[] = {
    {223, "UEFA Champions League", 0},
    {224, "UEFA Europa League", 1},
    {226, "UEFA Conference League", 2},
};

}  // namespace

std::optional<ChampionRecord> competition_champion(const SaveRow& row, const Leagues& leagues, const TeamNames& teams) {
  auto competition = read_save_int_field(row, "competitionid");
  if (!competition) return std::nullopt;
  auto champion = read_save_int_field(row, "competitionchampionid");
  if (!champion || *champion <= 0) return std::nullopt;
  ChampionRecord record;
  std::string kind, name;
  auto european = std::find_if(std::begin(kEuropean), std::end(kEuropean),
                               [&](const European& e) { return e.id == *competition; });
  if (european != std::end(kEuropean)) {
    kind = "uefa";
    name = european->name;
    record.group = 0;
    record.rank = european->rank;
  } else {
    auto league = leagues.find(*competition);
    // A competition that is neither in the European list nor in the league directory is left out,
    // even when the row names a champion.
    if (league == leagues.end()) return std::nullopt;
    kind = "league";
    name = league->second.name;
    record.group = 1;
    record.rank = league->second.level;
  }
  auto team = teams.find(*champion);
  record.entry = nlohmann::json{
      {"competitionId", *competition},
      {"kind", kind},
      {"name", name},
      {"teamId", *champion},
      {"team", team == teams.end() ? nlohmann::json(nullptr) : nlohmann::json(team->second)},
  };
  return record;
}

bool compare_champions(const ChampionRecord& a, const ChampionRecord& b) {
  // The group must be compared first because the two kinds of rank use different scales: a
  // European entry with rank 2 still comes before a league of level 1.
  if (a.group != b.group) return a.group < b.group;
  if (a.rank != b.rank) return a.rank < b.rank;
  // The view points into the record's own JSON string and copies nothing, so it is valid only
  // while that record is unchanged. A missing name sorts as empty text, before any other.
  auto name = [](const ChampionRecord& r) -> std::string_view {
    auto it = r.entry.find("name");
    if (it == r.entry.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
  };
  return name(a) < name(b);
}

nlohmann::json build_champions(const SaveDatabase& db, const Leagues& leagues, const TeamNames& teams) {
  std::vector<ChampionRecord> records;
  for (const SaveRow& row : save_table_rows(db, "competition"))
    if (auto record = competition_champion(row, leagues, teams)) records.push_back(std::move(*record));
  // Entries equal in group, rank and name keep their order from the table.
  std::stable_sort(records.begin(), records.end(), compare_champions);
  nlohmann::json out = nlohmann::json::array();
  for (ChampionRecord& record : records) out.push_back(std::move(record.entry));
  return out;
}

}  // namespace kvn::careers
