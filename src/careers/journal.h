// The career journal that a tool inside the game keeps in the product
// folder (%LOCALAPPDATA%\Vantrel\Career Journal): where it lives, how its
// files are read (regular files of at most 64 MiB, links refused), the index
// of the careers it follows, and the link from a checked career save to the
// one journal that follows the same career. Every operation is quiet: a
// missing folder, a damaged index or an ambiguous match give no journal.
//
//   std::vector<records::Journal> journals = read_journal_index();
//   JournalMatch link = link_save_to_journal(entry, save, journals);
//   attach_journal(item, link.link.journal, link.dateFromJournal);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "careers/save_container.h"
#include "careers/save_files.h"
#include "records/career_journal.h"

namespace kvn::careers {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kLargestJournalFile = 67'108'864;  // 64 MiB, accepted
inline constexpr std::int64_t kLinkWindowSeconds = 1800;

// %LOCALAPPDATA%\Vantrel and its Career Journal folder; nothing without LOCALAPPDATA.
std::optional<fs::path> product_folder();
std::optional<fs::path> career_journal_folder();

// Creates the journal folder with its parents; every failure is ignored.
void create_career_journal_folder();

// The file's text (invalid UTF-8 replaced, a byte-order mark kept), or
// nothing: missing, unreadable, a directory, a link, or over 64 MiB.
std::optional<std::string> read_journal_file(const fs::path& path);

// The journals of index.json with valid ids, in the index's order; empty
// when the file is missing or anything in it is malformed.
std::vector<records::Journal> read_journal_index();
// The same for a given journal folder.
std::vector<records::Journal> read_journal_index_in(const fs::path& folder);

// 1 to 64 characters, each "-", an ASCII digit or an ASCII letter.
bool is_journal_id(std::string_view id);

struct SaveLinkKey {
  std::optional<std::int64_t> nameTime;  // save_name_timestamp of the file name
  std::optional<std::int64_t> date;      // the save's own date, YYYYMMDD
  std::optional<std::int64_t> club;      // only above 0
  std::int64_t fileTime = 0;             // modifiedAt / 1000
  std::optional<std::string> manager;
};

struct JournalLink {
  const records::Journal* journal = nullptr;  // into the list that was searched
  std::optional<std::int64_t> date;           // the deciding save record's `d`
};

JournalLink match_save_to_journal(const std::vector<records::Journal>& journals, const SaveLinkKey& key);

struct JournalMatch {
  JournalLink link;
  bool dateFromJournal = false;
};

// Builds the key, matches, and gives a save without a date of its own the
// linked record's date when that is a date.
JournalMatch link_save_to_journal(const SaveFileEntry& entry, CareerSave& save,
                                  const std::vector<records::Journal>& journals);

// Sets `journal` ({id, seasons, last} or null) and, only when the date came
// from the journal, `dateFromJournal` true.
void attach_journal(nlohmann::json& item, const records::Journal* journal, bool dateFromJournal);

}  // namespace kvn::careers
