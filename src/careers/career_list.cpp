// The career list and the summary of one career save.
#include "careers/career_list.h"

#include "careers/career_dates.h"
#include "careers/journal.h"
#include "core/path_text.h"

namespace kvn::careers {

namespace {

// Turns listed save files into the JSON objects of the career list. For one file the path is read,
// decode, link to a journal, summarise, attach the journal; a failed read or decode leaves early
// with an error item that carries the same file keys. Linking has to come before the summary,
// because it can write the journal's date into a save that has none, and the summary reads that
// date.
nlohmann::json error_item(const SaveFileEntry& entry, const std::string& message) {
  return nlohmann::json{{"id", entry.name},
                        {"name", entry.name},
                        {"modifiedAt", entry.modifiedAt},
                        {"sizeBytes", entry.size},
                        {"error", message}};
}

// An empty optional becomes JSON null, so the key stays in the item and readers need not test
// whether it exists.
template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

nlohmann::json career_summary(const SaveFileEntry& entry, const CareerSave& save, const TeamNames& teams,
                              const Leagues& leagues) {
  CareerUser user = read_career_user(save.tables);
  // Only the first career_users row is read, and a count of 0 or less is treated as unknown, so
  // seasonNumber is null rather than 0.
  std::optional<std::int64_t> season_number;
  auto users = save_table_rows(save.tables, "career_users");
  if (!users.empty()) {
    auto count = read_save_int_field(users.front(), "seasoncount");
    if (count && *count > 0) season_number = count;
  }
  nlohmann::json item{{"id", entry.name},
                      {"name", save.name},
                      {"modifiedAt", entry.modifiedAt},
                      {"sizeBytes", entry.size}};
  if (auto date = save_date_value(save)) {
    item["date"] = date_value(*date);
    item["seasonStartYear"] = season_start_year(save.year, save.month);
  } else {
    item["date"] = nullptr;
    item["seasonStartYear"] = nullptr;
  }
  item["seasonNumber"] = or_null(season_number);
  item["manager"] = or_null(user.manager);
  item["clubId"] = or_null(user.clubId);
  // The name starts as null and is replaced only when the directory knows the id. A club id
  // without a directory entry therefore keeps its clubId beside a null club; the league below
  // works the same way.
  item["club"] = nullptr;
  if (user.clubId)
    if (auto team = teams.find(*user.clubId); team != teams.end()) item["club"] = team->second;
  item["leagueId"] = or_null(user.leagueId);
  item["league"] = nullptr;
  if (user.leagueId)
    if (auto league = leagues.find(*user.leagueId); league != leagues.end()) item["league"] = league->second.name;
  return item;
}

nlohmann::json career_list_item(const SaveFileEntry& entry, const std::vector<records::Journal>& journals) {
  auto bytes = read_career_save_file(entry);
  if (!bytes) return error_item(entry, bytes.error());
  auto save = check_career_save(*bytes);
  if (!save) return error_item(entry, save.error());
  JournalMatch match = link_save_to_journal(entry, *save, journals);
  TeamNames teams = team_name_directory(save->tables);
  Leagues leagues = league_directory(save->tables);
  nlohmann::json item = career_summary(entry, *save, teams, leagues);
  attach_journal(item, match.link.journal, match.dateFromJournal);
  return item;
}

Result<nlohmann::json> list_careers() {
  // This call returns nothing, so a folder that could not be created does not stop the list.
  create_career_journal_folder();
  KVN_ASSIGN_OR_RETURN(fs::path folder, career_saves_folder());
  // The index is read once for the whole list. The links made for each item point into this
  // vector, so it must stay unchanged while the items are built.
  std::vector<records::Journal> journals = read_journal_index();
  nlohmann::json careers = nlohmann::json::array();
  for (const SaveFileEntry& entry : list_career_save_files(folder)) careers.push_back(career_list_item(entry, journals));
  // A folder name that is not UTF-8 is shown with its bad bytes replaced.
  return nlohmann::json{{"directory", core::lossy_utf8(folder.native())}, {"careers", std::move(careers)}};
}

}  // namespace kvn::careers
