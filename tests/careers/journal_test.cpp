// The career journal: its folder, file reads, the index and the link from
// a save to its journal.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "career_test_support.h"
#include "careers/journal.h"

namespace kvn::careers {
namespace {

using records::Journal;
using records::SaveRecord;
using testing::LocalAppData;
using testing::NoLocalAppData;
using testing::table;

TEST(JournalFolder, LivesInTheProductFolderAndIsCreatedQuietly) {
  {
    LocalAppData home;
    EXPECT_EQ(career_journal_folder(), home.root() / "Vantrel" / "Career Journal");
    create_career_journal_folder();
    EXPECT_TRUE(fs::is_directory(home.journals()));
    create_career_journal_folder();  // already there
  }
  {
    LocalAppData home;
    // A regular file where the product folder belongs makes it impossible to create the journal
    // folder beneath it.
    test::write_file(home.product(), "a file in the way");
    create_career_journal_folder();  // fails, says nothing
    EXPECT_FALSE(fs::is_directory(home.journals()));
  }
  NoLocalAppData none;
  // Without LOCALAPPDATA there is no path at all: creating the folder does nothing visible and the
  // index reads as empty.
  EXPECT_FALSE(career_journal_folder());
  create_career_journal_folder();
  EXPECT_TRUE(read_journal_index().empty());
}

// The product folder holds what the runner later runs and restores: the
// folders made here carry no write access for group and others, whatever
// the umask.
TEST(JournalFolder, IsNotWritableByOthersUnderAnyUmask) {
  LocalAppData home;
  // With a umask of 0 the system removes no permission bits, so the modes seen below are the ones
  // the code asked for. The umask belongs to the whole process, so it is put back before any
  // assertion can leave the test.
  const mode_t before = ::umask(0);
  create_career_journal_folder();
  ::umask(before);
  // The product folder is created on the way to the journal folder, so its mode has to be checked
  // as well.
  for (const fs::path& folder : {home.product(), home.journals()}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    // Octal 022 selects the write bits of group and others.
    EXPECT_EQ(st.st_mode & 022, 0u) << folder;
  }
}

TEST(JournalFile, ReadsRegularFilesUpTo64MiB) {
  test::TempDir dir;
  test::write_file(dir / "a.json", "{\"x\":\"\xff\"}");
  // The invalid byte is replaced by U+FFFD, so the caller gets valid UTF-8 and the text grows by
  // two bytes.
  EXPECT_EQ(read_journal_file(dir / "a.json"), "{\"x\":\"\xef\xbf\xbd\"}");
  test::write_file(dir / "bom.json", "\xef\xbb\xbf{}");
  // The byte-order mark is kept as it stands; it is the later parsing that fails on it.
  EXPECT_EQ(read_journal_file(dir / "bom.json"), "\xef\xbb\xbf{}");
  EXPECT_FALSE(read_journal_file(dir / "missing.json"));
  fs::create_directories(dir / "folder.json");
  EXPECT_FALSE(read_journal_file(dir / "folder.json"));
  fs::create_symlink(dir / "a.json", dir / "link.json");
  // The target is the readable a.json from above, so the refusal is due to the link alone.
  EXPECT_FALSE(read_journal_file(dir / "link.json"));
  fs::create_symlink(dir / "gone.json", dir / "broken.json");
  EXPECT_FALSE(read_journal_file(dir / "broken.json"));
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  EXPECT_FALSE(read_journal_file(dir / "pipe.json"));  // refused, not waited on
  // Sparse files of exactly and just over the cap.
  std::ofstream(dir / "exact.json").close();
  // The cap itself is still allowed, and all of its bytes must come back.
  fs::resize_file(dir / "exact.json", kLargestJournalFile);
  auto exact = read_journal_file(dir / "exact.json");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kLargestJournalFile);
  std::ofstream(dir / "over.json").close();
  fs::resize_file(dir / "over.json", kLargestJournalFile + 1);
  // One byte more gives no text at all rather than a shortened one.
  EXPECT_FALSE(read_journal_file(dir / "over.json"));
}

TEST(JournalIndex, KeepsJournalsWithValidIdsInOrder) {
  test::TempDir dir;
  const std::string sixty_four(64, 'a'), sixty_five(65, 'b');
  // The accepted ids show the rule: letters of either case, digits and hyphens, 1 to 64
  // characters. An entry with any other id is skipped while its neighbours stay, and the unknown
  // "writer" key is ignored.
  test::write_file(dir / "index.json", R"({"journals":[
      {"id":"career-1","club":111,"manager":"Ned","seasons":[2025,2024,2025],"last":20260115,
       "saves":[{"d":20250815,"t":1000,"c":111,"m":"Ned"}]},
      {"id":"has_underscore"},{"id":"has space"},{"id":""},{"id":")" + sixty_five + R"("},
      {"id":")" + sixty_four + R"("},{"id":"AbC-09","club":0}],"writer":{"version":3}})");
  auto journals = read_journal_index_in(dir.path());
  ASSERT_EQ(journals.size(), 3u);
  EXPECT_EQ(journals[0].id, "career-1");
  // Seasons keep their order and their duplicates; nothing is sorted or merged here.
  EXPECT_EQ(journals[0].seasons, (std::vector<std::int64_t>{2025, 2024, 2025}));
  EXPECT_EQ(journals[0].saves[0], (SaveRecord{20250815, 1000, 111, "Ned"}));
  EXPECT_EQ(journals[1].id, sixty_four);
  // Fields missing from the entry become zero, empty or no value instead of an error.
  EXPECT_EQ(journals[2], (Journal{"AbC-09", 0, std::nullopt, {}, 0, {}}));
}

TEST(JournalIndex, AnyFaultReadsAsNoJournals) {
  // Unlike an invalid id, each of these faults discards the whole index, including the good
  // journal "a" in the first text. Numbers must be written as integers: 1.0 and 1e3 fail despite
  // their whole values, and 9223372036854775808 is one too many for 64 signed bits. A repeated key
  // is a fault too.
  const char* texts[] = {
      R"({"journals":[{"id":"a"},{"club":1}]})",
      R"({"journals":[{"id":"a","saves":[{"t":1}]}]})",
      R"({"journals":[{"id":"a","club":1.0}]})",
      R"({"journals":[{"id":"a","club":1e3}]})",
      R"({"journals":[{"id":"a","last":9223372036854775808}]})",
      R"({"journals":[{"id":"a","id":"b"}]})",
      R"({"journals":[{"id":"a","seasons":["2025"]}]})",
      "\xef\xbb\xbf{\"journals\":[{\"id\":\"a\"}]}",
      R"({"journals":[{"id":"a"})",
      "",
  };
  for (const char* text : texts) {
    test::TempDir dir;
    test::write_file(dir / "index.json", text);
    EXPECT_TRUE(read_journal_index_in(dir.path()).empty()) << text;
  }
  test::TempDir dir;
  EXPECT_TRUE(read_journal_index_in(dir.path()).empty());
  // A folder under the index's name gives the same empty answer as the missing file just before.
  fs::create_directories(dir / "index.json");
  EXPECT_TRUE(read_journal_index_in(dir.path()).empty());
}

TEST(JournalIndex, ReadsFromTheJournalFolderUnderLocalAppData) {
  LocalAppData home;
  test::write_json(home.journals() / "index.json", {{"journals", {{{"id", "x1"}}}}});
  auto journals = read_journal_index();
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_EQ(journals[0].id, "x1");
}

// `club` is the journal's own club. Each record in `saves` carries a club of its own, which may
// differ; some tests below depend on that.
Journal journal(std::string id, std::int64_t club, std::vector<SaveRecord> saves,
                std::optional<std::string> manager = std::nullopt) {
  Journal j;
  j.id = std::move(id);
  j.club = club;
  j.saves = std::move(saves);
  j.manager = std::move(manager);
  return j;
}

TEST(JournalMatch, PassOnePicksTheSameDateNearestInTime) {
  SaveLinkKey key{.date = 20250815, .club = 111, .fileTime = 1500};
  // Both records are 500 seconds from the file time, and on a tie the journal listed first wins.
  std::vector<Journal> tie = {journal("A", 111, {{20250815, 1000, 111, {}}}), journal("B", 111, {{20250815, 1000, 111, {}}})};
  JournalLink link = match_save_to_journal(tie, key);
  ASSERT_TRUE(link.journal);
  EXPECT_EQ(link.journal->id, "A");
  EXPECT_EQ(link.date, 20250815);

  std::vector<Journal> nearer = {journal("A", 111, {{20250815, 1000, 111, {}}}), journal("B", 111, {{20250815, 1400, 111, {}}})};
  // Record B is 100 seconds away and A 500, so B wins although it is listed later.
  EXPECT_EQ(match_save_to_journal(nearer, key).journal->id, "B");

  // No limit on the distance in this pass; other clubs and dates are no candidates.
  std::vector<Journal> far = {journal("A", 111, {{20250815, 1500, 222, {}}, {20250816, 1500, 111, {}}}),
                              journal("B", 111, {{20250815, -9'000'000'000'000'000'000, 111, {}}})};
  // Journal A fails twice: its first record has the right date but club 222, its second the right
  // club but the next day. B wins from about 9 * 10^18 seconds away.
  EXPECT_EQ(match_save_to_journal(far, key).journal->id, "B");
}

TEST(JournalMatch, PassTwoNeedsHalfAnHourOfTheFileOrNameTime) {
  std::vector<Journal> journals = {journal("A", 111, {{20250901, 1700, 111, {}}})};
  // Without a date the first pass is skipped. The record is at 1700 and the file at 3500, exactly
  // 1800 seconds apart, which is still accepted; 3501 is not.
  SaveLinkKey key{.club = 111, .fileTime = 3500};
  JournalLink link = match_save_to_journal(journals, key);
  ASSERT_TRUE(link.journal);
  EXPECT_EQ(link.date, 20250901);
  key.fileTime = 3501;
  EXPECT_FALSE(match_save_to_journal(journals, key).journal);
  // The file time stays at 3501, out of reach, so this link rests on the name time alone. Either
  // of the two times is enough.
  key.nameTime = 1700 + 1800;
  EXPECT_TRUE(match_save_to_journal(journals, key).journal);
  // The limit works in both directions: 1801 seconds before the record is also too far.
  key.nameTime = 1700 - 1801;
  EXPECT_FALSE(match_save_to_journal(journals, key).journal);

  // A dated save whose date no record has falls through to this pass.
  key = SaveLinkKey{.date = 20250101, .club = 111, .fileTime = 1700};
  link = match_save_to_journal(journals, key);
  ASSERT_TRUE(link.journal);
  EXPECT_EQ(link.date, 20250901);

  // The nearest pair decides; too far means no link even if another pass could.
  std::vector<Journal> two = {journal("A", 111, {{1, 100, 111, {}}, {2, 5000, 111, {}}}), journal("B", 111, {{3, 5001, 111, {}}})};
  // The distances are 4900, 0 and 1, so the second record of journal A wins and supplies its date.
  // Records are compared one by one, not journal by journal.
  EXPECT_EQ(match_save_to_journal(two, {.club = 111, .fileTime = 5000}).date, 2);
}

TEST(JournalMatch, PassThreeNeedsExactlyOneJournalOfTheManager) {
  // No save record lies near this file time, so the first two passes find nothing and the
  // manager's name has to decide.
  SaveLinkKey key{.club = 111, .fileTime = 1'000'000, .manager = "Ned"};
  // Only A qualifies: B has another club, and C spells the name in lower case, which does not
  // match.
  std::vector<Journal> one = {journal("A", 111, {}, "Ned"), journal("B", 222, {}, "Ned"), journal("C", 111, {}, "ned")};
  JournalLink link = match_save_to_journal(one, key);
  ASSERT_TRUE(link.journal);
  EXPECT_EQ(link.journal->id, "A");
  // No save record was matched in this pass, so there is no date to hand on.
  EXPECT_FALSE(link.date);

  std::vector<Journal> by_record = {journal("A", 111, {{20250101, 0, 999, "Ned"}})};
  // The journal names no manager itself, but one of its records does, and that is enough. That
  // record's club 999 does not matter; the journal's own club 111 does.
  EXPECT_EQ(match_save_to_journal(by_record, key).journal->id, "A");

  std::vector<Journal> two = {journal("A", 111, {}, "Ned"), journal("B", 111, {}, "Ned")};
  // With two equally good journals the link is left out instead of guessed.
  EXPECT_FALSE(match_save_to_journal(two, key).journal);

  key.manager.reset();
  EXPECT_FALSE(match_save_to_journal(one, key).journal);
  EXPECT_FALSE(match_save_to_journal(one, SaveLinkKey{.fileTime = 0, .manager = "Ned"}).journal);
}

// A checked save with the given date and user.
struct Checked {
  // Stored next to the save decoded from them, so that both live equally long.
  std::string bytes;
  CareerSave save;
};
// Passing no date builds an undated save. The rows become the career_users table, from which the
// club and manager are taken.
Checked checked(std::optional<std::uint32_t> date, std::vector<test::Row> users) {
  Checked c{testing::career_save({table("career_users", users)}, date), {}};
  auto save = check_career_save(c.bytes);
  EXPECT_TRUE(save) << save.error();
  c.save = std::move(save).value();  // throws when refused: the test stops there
  return c;
}

TEST(JournalLinkSave, GivesAnUndatedSaveTheRecordsDate) {
  // The time is in milliseconds and is cut down to whole seconds: 3'500'999 becomes 3500, just
  // 1800 from the record at 1700. Rounded up it would miss the limit. The time in the name is far
  // away and does not help.
  SaveFileEntry entry{"CmMgrC20250814193045123", "unused", 3'500'999, 10};
  std::vector<Journal> journals = {journal("A", 111, {{20250901, 1700, 111, {}}})};

  Checked undated = checked(std::nullopt, {{{"clubteamid", 111}}});
  JournalMatch match = link_save_to_journal(entry, undated.save, journals);
  ASSERT_TRUE(match.link.journal);
  EXPECT_TRUE(match.dateFromJournal);
  // Linking changes the save passed in: the record's date is written into it, so code reading the
  // save afterwards sees it as dated.
  EXPECT_TRUE(undated.save.hasDate);
  EXPECT_EQ(save_date_value(undated.save), 20250901);

  Checked dated = checked(20250814, {{{"clubteamid", 111}}});
  // No record has this date, so the link comes from the time pass. The save's own date still wins
  // over the record's 20250901.
  match = link_save_to_journal(entry, dated.save, journals);
  ASSERT_TRUE(match.link.journal);
  EXPECT_FALSE(match.dateFromJournal);
  EXPECT_EQ(save_date_value(dated.save), 20250814);

  std::vector<Journal> zero_date = {journal("A", 111, {{0, 1700, 111, {}}})};
  Checked undated_again = checked(std::nullopt, {{{"clubteamid", 111}}});
  match = link_save_to_journal(entry, undated_again.save, zero_date);
  ASSERT_TRUE(match.link.journal);
  // The link stands, but a record date of 0 is no date, so the save remains undated and the flag
  // stays off.
  EXPECT_FALSE(match.dateFromJournal);
  EXPECT_FALSE(undated_again.save.hasDate);

  // A save without a club (raw 0 reads -1) is never linked, even by manager.
  std::vector<Journal> managed = {journal("A", 0, {{20250901, 1700, 0, "Ned"}}, "Ned")};
  Checked clubless = checked(std::nullopt, {{{"clubteamid", -1}, {"commonname", "Ned"}}});
  EXPECT_FALSE(link_save_to_journal(entry, clubless.save, managed).link.journal);
}

TEST(JournalAttach, AddsTheJournalObjectAndTheDateFlag) {
  // The old flag value is there to show that it gets replaced.
  nlohmann::json item{{"id", "x"}, {"dateFromJournal", "old"}};
  Journal j = journal("A", 1, {});
  j.seasons = {2025, 2024, 2025};
  j.last = 20250231;
  attach_journal(item, &j, true);
  // The integer is only split into its digit groups, without a calendar check, so 20250231 becomes
  // "2025-02-31".
  EXPECT_EQ(item["journal"], (nlohmann::json{{"id", "A"}, {"seasons", {2025, 2024, 2025}}, {"last", "2025-02-31"}}));
  EXPECT_EQ(item["dateFromJournal"], true);

  nlohmann::json plain{{"id", "x"}};
  Journal empty = journal("B", 0, {});
  empty.last = 19891231;
  attach_journal(plain, &empty, false);
  // Without seasons the list is an empty array, not null, while a `last` of 19891231 is not
  // accepted as a date and becomes null.
  EXPECT_EQ(plain["journal"], (nlohmann::json{{"id", "B"}, {"seasons", nlohmann::json::array()}, {"last", nullptr}}));
  // A false flag is expressed by leaving the key out, not by storing false.
  EXPECT_FALSE(plain.contains("dateFromJournal"));

  nlohmann::json none{{"id", "x"}};
  attach_journal(none, nullptr, false);
  // A save without a journal shows null under "journal" rather than an empty object.
  EXPECT_TRUE(none["journal"].is_null());
  EXPECT_FALSE(none.contains("dateFromJournal"));
}

}  // namespace
}  // namespace kvn::careers
