// The overview of one career save.
#include "careers/career_overview.h"

#include <algorithm>
#include <limits>

#include "careers/career_dates.h"
#include "careers/career_list.h"
#include "careers/champions.h"
#include "careers/journal.h"
#include "careers/journal_season.h"
#include "careers/league_tables.h"

namespace kvn::careers {

namespace {

// Builds the JSON object of one career on top of the list summary, adding seasons, totals,
// results, earnings, tables and champions. read_career_overview goes from an id to a listed file,
// decodes it, links it to a journal and passes the save to build_career_overview. The link must
// come before the build, since it may give an undated save the journal's date, from which the
// start years are derived. Journal data is attached to the finished object last. Missing numbers
// mostly become 0 here, while missing names and objects become null.
std::int64_t int_or_zero(const SaveRow& row, std::string_view field) { return read_save_int_field(row, field).value_or(0); }

// Sums of numbers read from outside stop at the ends of the range instead
// of wrapping to a number of the other sign.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // An addition can overflow only when both numbers have the same sign, so the sign of b alone
  // tells which end was passed: the maximum plus 1 stays at the maximum.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // A subtraction overflows upwards only when b is negative, so the test is the reverse of the one
  // for addition: 0 minus the lowest value gives the maximum.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Adds the given keys over all seasons. A missing key or a value that gives no integer counts as
// 0. With several keys they go into one total, so a season with 1 league, 2 cup and 0 continental
// trophies adds 3.
std::int64_t sum_of(const std::vector<nlohmann::json>& seasons, std::initializer_list<const char*> keys) {
  std::int64_t total = 0;
  for (const nlohmann::json& season : seasons)
    for (const char* key : keys) {
      auto it = season.find(key);
      if (it != season.end()) total = saturating_add(total, json_int64(*it).value_or(0));
    }
  return total;
}

nlohmann::json transfer_or_null(std::optional<nlohmann::json> transfer) {
  if (!transfer) return nullptr;
  return std::move(*transfer);
}

}  // namespace

std::optional<nlohmann::json> career_transfer(const SaveRow& row, std::string_view player_field,
                                              std::string_view amount_field) {
  auto player = read_save_string_field(row, player_field);
  if (!player || player->empty()) return std::nullopt;
  // The name decides whether there is a transfer at all; a missing amount still gives one, with a
  // fee of 0.
  return nlohmann::json{{"player", std::move(*player)}, {"fee", int_or_zero(row, amount_field)}};
}

std::optional<nlohmann::json> career_biggest_result(const SaveRow& row, const TeamNames& teams, std::string_view prefix) {
  // The prefix is joined to fixed endings to form the field names: "bigwin" reads bigwinoppteamid,
  // bigwinuserscore, bigwinoppscore and bigwindate.
  const std::string p(prefix);
  auto opponent = read_save_int_field(row, p + "oppteamid");
  if (!opponent || *opponent <= 0) return std::nullopt;
  // An opponent missing from the directory keeps its id with a null name. A missing date is read
  // as 0, which is no game date and so becomes null as well.
  auto name = teams.find(*opponent);
  return nlohmann::json{
      {"opponentId", *opponent},
      {"opponent", name == teams.end() ? nlohmann::json(nullptr) : nlohmann::json(name->second)},
      {"scored", int_or_zero(row, p + "userscore")},
      {"conceded", int_or_zero(row, p + "oppscore")},
      {"date", date_value(int_or_zero(row, p + "date"))},
  };
}

std::vector<nlohmann::json> career_seasons(const std::vector<SaveRow>& rows, std::optional<std::int64_t> start_year,
                                           std::optional<std::int64_t> season_number, const TeamNames& teams,
                                           const Leagues& leagues) {
  std::vector<nlohmann::json> seasons;
  seasons.reserve(rows.size());
  for (const SaveRow& row : rows) {
    const std::int64_t number = int_or_zero(row, "season");
    // Keys that depend on a lookup start as null and are filled in below, so each season object
    // has the same keys. Without a known running season number no row is marked current.
    nlohmann::json season{
        {"number", number},
        {"startYear", nullptr},
        {"current", season_number.has_value() && number == *season_number},
        {"clubId", nullptr},
        {"club", nullptr},
        {"league", nullptr},
        {"played", int_or_zero(row, "games_played")},
        {"wins", int_or_zero(row, "wins")},
        {"draws", int_or_zero(row, "draws")},
        {"losses", int_or_zero(row, "losses")},
        {"goalsFor", int_or_zero(row, "goals_for")},
        {"goalsAgainst", int_or_zero(row, "goals_against")},
        {"points", int_or_zero(row, "points")},
        {"position", int_or_zero(row, "tableposition")},
        {"leagueTrophies", int_or_zero(row, "leaguetrophies")},
        {"cupTrophies", int_or_zero(row, "domesticcuptrophies")},
        {"continentalTrophies", int_or_zero(row, "continentalcuptrophies")},
        {"bigBuy", transfer_or_null(career_transfer(row, "bigbuyplayername", "bigbuyamount"))},
        {"bigSell", transfer_or_null(career_transfer(row, "bigsellplayername", "bigsellamount"))},
    };
    // Counts back from the running season: with start year 2025 and running number 3, row number 1
    // gives 2025 + (1 - 3) = 2023. Both values must be known; otherwise startYear stays null. The
    // saturating helpers keep extreme row numbers from overflowing.
    if (start_year && season_number)
      season["startYear"] = saturating_add(*start_year, saturating_sub(number, *season_number));
    // The club id is kept even when its name is unknown. For the league below only the name is
    // stored, so an unknown league leaves no trace in the season.
    if (auto team = read_save_int_field(row, "teamid")) {
      season["clubId"] = *team;
      if (auto name = teams.find(*team); name != teams.end()) season["club"] = name->second;
    }
    if (auto league = read_save_int_field(row, "leagueid"))
      if (auto info = leagues.find(*league); info != leagues.end()) season["league"] = info->second.name;
    seasons.push_back(std::move(season));
  }
  return seasons;
}

nlohmann::json build_career_overview(const SaveFileEntry& entry, const CareerSave& save) {
  TeamNames teams = team_name_directory(save.tables);
  Leagues leagues = league_directory(save.tables);
  nlohmann::json overview = career_summary(entry, save, teams, leagues);

  std::optional<std::int64_t> season_number;
  // The summary stores an unknown season number as null, which fails this test and leaves the
  // optional empty instead of turning it into season 0.
  if (overview["seasonNumber"].is_number_integer()) season_number = json_int64(overview["seasonNumber"]);
  std::optional<std::int64_t> start_year;
  if (save.hasDate) start_year = season_start_year(save.year, save.month);

  std::vector<nlohmann::json> seasons =
      career_seasons(save_table_rows(save.tables, "career_managerhistory"), start_year, season_number, teams, leagues);
  auto number_of = [](const nlohmann::json& s) {
    auto it = s.find("number");
    return it == s.end() ? 0 : json_int64(*it).value_or(0);
  };
  // Rows come in table order, so they are sorted by number here. The stable sort keeps rows with
  // equal numbers in their table order, and a row whose number was missing counts as 0.
  std::stable_sort(seasons.begin(), seasons.end(),
                   [&](const nlohmann::json& a, const nlohmann::json& b) { return number_of(a) < number_of(b); });
  // The totals have to be taken before the seasons are moved into the overview below; afterwards
  // the vector can no longer be relied on to hold them.
  overview["record"] = nlohmann::json{
      {"played", sum_of(seasons, {"played"})},
      {"wins", sum_of(seasons, {"wins"})},
      {"draws", sum_of(seasons, {"draws"})},
      {"losses", sum_of(seasons, {"losses"})},
      {"goalsFor", sum_of(seasons, {"goalsFor"})},
      {"goalsAgainst", sum_of(seasons, {"goalsAgainst"})},
      {"trophies", sum_of(seasons, {"leagueTrophies", "cupTrophies", "continentalTrophies"})},
  };
  overview["seasons"] = std::move(seasons);

  auto info = save_table_rows(save.tables, "career_managerinfo");
  // Without a career_managerinfo row the keys biggestWin, biggestLoss and earnings are absent, not
  // null. With a row, a result that has no opponent is present as null.
  if (!info.empty()) {
    const SaveRow& first = info.front();
    overview["biggestWin"] = transfer_or_null(career_biggest_result(first, teams, "bigwin"));
    overview["biggestLoss"] = transfer_or_null(career_biggest_result(first, teams, "bigloss"));
    overview["earnings"] = nlohmann::json{{"total", int_or_zero(first, "totalearnings")}, {"wage", int_or_zero(first, "wage")}};
  }

  std::optional<std::int64_t> user_league;
  if (overview["leagueId"].is_number_integer()) user_league = json_int64(overview["leagueId"]);
  overview["tables"] = build_league_tables(save.tables, leagues, teams, user_league);
  overview["champions"] = build_champions(save.tables, leagues, teams);
  return overview;
}

Result<nlohmann::json> read_career_overview(const std::string& id) {
  // The name check comes before any folder access. The id is then only compared with the names of
  // listed files, and the path that gets read comes from the matching entry, not from the id.
  if (!is_career_save_name(id)) return fail("Сохранение карьеры не найдено.");
  KVN_ASSIGN_OR_RETURN(fs::path folder, career_saves_folder());
  std::vector<SaveFileEntry> entries = list_career_save_files(folder);
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const SaveFileEntry& e) { return e.name == id; });
  if (entry == entries.end()) return fail("Сохранение карьеры не найдено. Возможно, оно удалено.");
  KVN_ASSIGN_OR_RETURN(std::string bytes, read_career_save_file(*entry));
  KVN_ASSIGN_OR_RETURN(CareerSave save, check_career_save(bytes));
  std::vector<records::Journal> journals = read_journal_index();
  // The link holds a pointer into journals, so that vector has to outlive the attach and fill
  // steps below. This call may also set the date of save.
  JournalMatch match = link_save_to_journal(*entry, save, journals);
  nlohmann::json overview = build_career_overview(*entry, save);
  attach_journal(overview, match.link.journal, match.dateFromJournal);
  // hasDate is tested after linking, so a date taken over from the journal counts too. The fill
  // works on the tables already in the overview and needs the start year to pick the season.
  if (save.hasDate && match.link.journal)
    journal_fill(overview, *match.link.journal, season_start_year(save.year, save.month));
  return overview;
}

}  // namespace kvn::careers
