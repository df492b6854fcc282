// Locating and reading the career journal, and linking saves to it.
#include "careers/journal.h"

#include <system_error>

#include "careers/career_dates.h"
#include "careers/file_access.h"
#include "core/path_text.h"
#include "platform/files.h"
#include "platform/windows_folders.h"

namespace kvn::careers {

// Finds the journal folder, reads its index and decides which journal belongs to a save. Problems
// while locating or reading end in empty results, so callers carry on without a journal.
// link_save_to_journal gathers the club, date, times and manager of a save, match_save_to_journal
// tries three rules from strict to loose, and attach_journal writes the outcome into the JSON
// item. The links are pointers into the caller's journal vector, which must outlive them
// unchanged.
std::optional<fs::path> product_folder() {
  auto local = platform::windows_folder_var("LOCALAPPDATA");
  if (!local) return std::nullopt;
  return fs::path(*local) / "Vantrel";
}

std::optional<fs::path> career_journal_folder() {
  auto product = product_folder();
  if (!product) return std::nullopt;
  return *product / "Career Journal";
}

void create_career_journal_folder() {
  auto folder = career_journal_folder();
  if (!folder) return;
  (void)platform::create_owned_folders(*folder);
}

std::optional<std::string> read_journal_file(const fs::path& path) {
  auto attrs = file_attributes(path);
  // file_attributes follows links, so the type and size here are those of the target; a link
  // therefore has to be refused by its own flag.
  if (!attrs || attrs->is_directory || attrs->is_pipe_or_device || attrs->is_link || attrs->size > kLargestJournalFile) return std::nullopt;
  // The cap holds on the read itself too: the tool may grow the file after
  // its size was looked at.
  auto read = read_file_bytes(path, kLargestJournalFile);
  if (!read || read->over_cap) return std::nullopt;
  return core::lossy_utf8(read->bytes);
}

bool is_journal_id(std::string_view id) {
  // An id has 1 to 64 characters, and the loop below admits only ASCII letters, digits and
  // hyphens, which rules out dots and path separators.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

std::vector<records::Journal> read_journal_index_in(const fs::path& folder) {
  auto text = read_journal_file(folder / "index.json");
  if (!text) return {};
  auto index = records::journal_index_from_json(*text);
  if (!index) return {};
  std::vector<records::Journal> kept;
  kept.reserve(index->journals.size());
  // An entry with an unusable id is dropped on its own; the rest of the index is kept in its
  // order.
  for (records::Journal& journal : index->journals)
    if (is_journal_id(journal.id)) kept.push_back(std::move(journal));
  return kept;
}

std::vector<records::Journal> read_journal_index() {
  auto folder = career_journal_folder();
  if (!folder) return {};
  return read_journal_index_in(*folder);
}

JournalLink match_save_to_journal(const std::vector<records::Journal>& journals, const SaveLinkKey& key) {
  // All three passes compare the club, so a save without one can never be linked.
  if (!key.club) return {};
  const std::int64_t club = *key.club;

  // Pass 1: the same club on the same date, nearest in time, without limit.
  if (key.date) {
    const records::Journal* best = nullptr;
    const records::SaveRecord* best_record = nullptr;
    std::uint64_t best_distance = 0;
    for (const records::Journal& journal : journals)
      for (const records::SaveRecord& record : journal.saves) {
        if (record.c != club || record.d != *key.date) continue;
        std::uint64_t d = distance(record.t, key.fileTime);
        // The strict comparison keeps the first record found when two are equally near, so the
        // order of the journals decides a tie.
        if (!best || d < best_distance) {
          best = &journal;
          best_record = &record;
          best_distance = d;
        }
      }
    if (best) return {best, best_record->d};
  }

  // Pass 2: the same club at any date, within half an hour of the file's
  // time or of the time in its name.
  {
    const records::Journal* best = nullptr;
    const records::SaveRecord* best_record = nullptr;
    std::uint64_t best_distance = 0;
    for (const records::Journal& journal : journals)
      for (const records::SaveRecord& record : journal.saves) {
        if (record.c != club) continue;
        std::uint64_t d = distance(record.t, key.fileTime);
        // The nearer of the two times counts. For a record at 1000, a file time of 5000 and a name
        // time of 1200, the distances are 4000 and 200 seconds, so 200 is used and a file copied
        // later can still match.
        if (key.nameTime) d = std::min(d, distance(record.t, *key.nameTime));
        if (!best || d < best_distance) {
          best = &journal;
          best_record = &record;
          best_distance = d;
        }
      }
    // Checking the window after the search is enough: if the nearest record lies outside it, the
    // others do too. A distance equal to the window still matches.
    if (best && best_distance <= static_cast<std::uint64_t>(kLinkWindowSeconds)) return {best, best_record->d};
  }

  // Pass 3: the only journal of this club that names the same manager.
  if (key.manager) {
    const records::Journal* found = nullptr;
    int candidates = 0;
    for (const records::Journal& journal : journals) {
      if (journal.club != club) continue;
      // The manager may be named by the journal itself or by one of its save records.
      bool named = journal.manager == key.manager;
      for (const records::SaveRecord& record : journal.saves) named = named || record.m == key.manager;
      if (!named) continue;
      found = &journal;
      ++candidates;
    }
    // Two or more matching journals give no link, since nothing here tells them apart. A match by
    // manager carries no date, so it cannot date the save later on.
    if (candidates == 1) return {found, std::nullopt};
  }
  return {};
}

JournalMatch link_save_to_journal(const SaveFileEntry& entry, CareerSave& save,
                                  const std::vector<records::Journal>& journals) {
  CareerUser user = read_career_user(save.tables);
  SaveLinkKey key;
  key.nameTime = save_name_timestamp(entry.name);
  key.date = save_date_value(save);
  key.club = user.clubId;
  // modifiedAt is in milliseconds and the matching works in seconds, so the remainder is cut off:
  // 5999 becomes 5.
  key.fileTime = static_cast<std::int64_t>(entry.modifiedAt / 1000);
  key.manager = user.manager;
  JournalMatch match;
  match.link = match_save_to_journal(journals, key);
  // A date of the save's own is never overwritten. The journal's date is used only when the match
  // came with one and it passes the range check, which also ensures that the parts fit the
  // narrower unsigned fields below.
  if (save.hasDate || !match.link.journal || !match.link.date || !is_game_date(*match.link.date)) return match;
  const std::int64_t d = *match.link.date;
  save.hasDate = true;
  save.year = static_cast<std::uint32_t>(d / 10'000);
  save.month = static_cast<std::uint32_t>(d / 100 % 100);
  save.day = static_cast<std::uint32_t>(d % 100);
  match.dateFromJournal = true;
  return match;
}

void attach_journal(nlohmann::json& item, const records::Journal* journal, bool dateFromJournal) {
  if (!journal) {
    item["journal"] = nullptr;
  } else {
    item["journal"] = nlohmann::json{{"id", journal->id}, {"seasons", journal->seasons}, {"last", date_value(journal->last)}};
  }
  // The key is added only when true; its absence means that the date did not come from the
  // journal.
  if (dateFromJournal) item["dateFromJournal"] = true;
}

}  // namespace kvn::careers
