// Career save files: the name rule, the folder listing, the date and time
// in a save's name, and the whole-file read.
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "career_test_support.h"
#include "careers/journal.h"
#include "careers/save_files.h"

namespace kvn::careers {
namespace {

using testing::LocalAppData;
using testing::NoLocalAppData;

TEST(SaveName, FollowsTheStemDigitsAndPrefixRule) {
  struct Case {
    std::string name;
    bool ok;
  };
  // A name is an optional "_digits_" prefix, the stem in exact case and 17 digits, with nothing
  // after them. The prefix may occur once, needs at least one digit and must close with its own
  // underscore. 16 or 18 digits, a suffix or a trailing space make it some other file.
  const Case cases[] = {
      {"CmMgrC20250814193045123", true},
      {"_3_CmMgrC20250814193045123", true},
      {"_12_CmMgrC20250101100000000", true},
      {"__CmMgrC20250814193045123", false},
      {"_3a_CmMgrC20250814193045123", false},
      {"_3CmMgrC20250814193045123", false},
      {"_", false},
      {"", false},
      {"cmmgrc20250814193045123", false},
      {"CmMgrC2025081419304512", false},
      {"CmMgrC202508141930451234", false},
      {"CmMgrC20250814193045123.bak", false},
      {"CmMgrC2025081419304512x", false},
      {"CmMgrC20250814193045123 ", false},
      {"_1_2_CmMgrC20250814193045123", false},
      {"x_1_CmMgrC20250814193045123", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_career_save_name(c.name), c.ok) << c.name;
}

TEST(SaveFolder, IsTheGameSettingsFolderUnderLocalAppData) {
  {
    // The inner braces end this object's life before `none` below is made, so the two never hold
    // the variable at the same time.
    LocalAppData home;
    auto folder = career_saves_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, home.root() / "OLVO ZARO 26" / "settings");
  }
  NoLocalAppData none;
  auto folder = career_saves_folder();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Не найдена папка LOCALAPPDATA.");
}

TEST(SaveFolder, AnEmptyLocalAppDataCountsAsUnset) {
  // Once a relative path: saves were looked for, and the journal folder
  // made, under the working folder.
  test::TempDir data;
  // Made before the variables are set by hand, since its constructor would otherwise undo them.
  NoLocalAppData none;
  ::setenv("LOCALAPPDATA", "", 1);
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);  // where the platform maps an unset LOCALAPPDATA
  auto folder = career_saves_folder();
  ASSERT_TRUE(folder) << folder.error();
  // The path comes from XDG_DATA_HOME, so the empty value was passed over. Taken literally, it
  // would have left a path relative to the working folder.
  EXPECT_EQ(*folder, data.path() / "OLVO ZARO 26" / "settings");
  EXPECT_EQ(career_journal_folder(), data.path() / "Vantrel" / "Career Journal");
  create_career_journal_folder();
  EXPECT_TRUE(fs::is_directory(data.path() / "Vantrel" / "Career Journal"));
  // This relative path is where the journal folder would land if the empty value were used as the
  // root.
  EXPECT_FALSE(fs::exists("Vantrel"));
}

std::vector<std::string> names_of(const std::vector<SaveFileEntry>& entries) {
  std::vector<std::string> names;
  for (const SaveFileEntry& e : entries) names.push_back(e.name);
  return names;
}

TEST(SaveListing, KeepsOnlyRegularSaveFilesNewestFirst) {
  test::TempDir dir;
  // The last two arguments are the modification time, in seconds and extra milliseconds.
  test::write_save_file(dir.path(), "CmMgrC20250814193045123", "aaaa", 1'700'000'000, 250);
  test::write_save_file(dir.path(), "_12_CmMgrC20250101100000000", "bb", 1'700'000'500);
  test::write_save_file(dir.path(), "Settings.ini", "x", 1'700'000'900);
  // From here on the entries have valid names but the wrong type: a folder, a link to a good save
  // and a named pipe. The link is refused although its target is listed.
  fs::create_directories(dir / "CmMgrC20240101000000000");
  fs::create_symlink(dir / "CmMgrC20250814193045123", dir / "CmMgrC20230101000000000");
  ASSERT_EQ(::mkfifo((dir / "CmMgrC20220101000000000").c_str(), 0600), 0);  // a read would block
  test::write_save_file(dir.path(), "CmMgrC19690101000000000", "old", -10);
  // 16 digits and one byte that is not UTF-8, so the length is right and only the last character
  // breaks the rule. Listing it must not fail the whole folder.
  std::string bad_name = "CmMgrC2025081419304512\xff";
  test::write_save_file(dir.path(), bad_name, "z", 1'700'000'000);

  auto entries = list_career_save_files(dir.path());
  // The order comes from the modification time, not from the date in the name: the January save
  // was changed 500 seconds later than the August one and leads.
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"_12_CmMgrC20250101100000000", "CmMgrC20250814193045123"}));
  EXPECT_EQ(entries[0].modifiedAt, 1'700'000'500'000u);
  // modifiedAt is in milliseconds: 1,700,000,000 * 1000 + 250.
  EXPECT_EQ(entries[1].modifiedAt, 1'700'000'000'250u);
  EXPECT_EQ(entries[1].size, 4u);
  EXPECT_EQ(entries[1].path, dir / "CmMgrC20250814193045123");
}

TEST(SaveListing, EqualTimesKeepTheFolderOrder) {
  test::TempDir dir;
  for (int k = 0; k < 6; ++k)
    test::write_save_file(dir.path(), "CmMgrC2025081419304500" + std::to_string(k), "x", 1'700'000'000);
  // One second newer than the rest, so it must move to the front while the six equal ones keep
  // their places.
  test::write_save_file(dir.path(), "CmMgrC20250814193045999", "x", 1'700'000'001);
  // The folder's own order, as an enumeration gives it.
  std::vector<std::string> folder_order;
  // Directory order is unspecified, so it cannot be written down as a constant. It is read after
  // the last file is made, so the listing sees the same folder.
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename() != "CmMgrC20250814193045999") folder_order.push_back(e.path().filename());
  auto names = names_of(list_career_save_files(dir.path()));
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names.front(), "CmMgrC20250814193045999");
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()), folder_order);
}

TEST(SaveListing, AcceptsExactly512MiB) {
  test::TempDir dir;
  // Sparse files: the listing decides from the size alone.
  for (auto [name, size] : {std::pair{"CmMgrC20250814193045001", kLargestSave},
                            std::pair{"CmMgrC20250814193045002", kLargestSave + 1}}) {
    std::ofstream(dir / name).close();
    // Extends the empty file without writing data, so two files of about 512 MiB take hardly any
    // disk space. The limit is inclusive: one byte more and the save is not listed.
    fs::resize_file(dir / name, size);
  }
  auto entries = list_career_save_files(dir.path());
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"CmMgrC20250814193045001"}));
  EXPECT_EQ(entries[0].size, kLargestSave);
}

TEST(SaveListing, MissingOrEmptyFolderListsNothing) {
  test::TempDir dir;
  EXPECT_TRUE(list_career_save_files(dir / "missing").empty());
  EXPECT_TRUE(list_career_save_files(dir.path()).empty());
  test::write_file(dir / "file", "x");
  // A path that is a file cannot be enumerated. As with a missing folder, the error turns into an
  // empty list.
  EXPECT_TRUE(list_career_save_files(dir / "file").empty());
}

// Runs `body` with the process's time zone set to `zone`.
template <class F>
void in_zone(const char* zone, F body) {
  std::optional<std::string> old;
  // Copied into a string because setenv may invalidate the pointer getenv returned. An unset TZ is
  // remembered as no value and removed again afterwards, which is not the same as setting it to
  // "".
  if (const char* tz = std::getenv("TZ")) old = tz;
  ::setenv("TZ", zone, 1);
  ::tzset();
  body();
  if (old) ::setenv("TZ", old->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(SaveNameTimestamp, ReadsTheLocalTimeOfTheName) {
  const std::int64_t utc_time = 1'755'199'845;  // 2025-08-14 19:30:45 UTC
  in_zone("UTC0", [&] {
    EXPECT_EQ(save_name_timestamp("CmMgrC20250814193045123"), utc_time);
    EXPECT_EQ(save_name_timestamp("CmMgrC20250814193045999"), utc_time);  // milliseconds ignored
    EXPECT_EQ(save_name_timestamp("_5_CmMgrC20250814193045000"), utc_time);
    // Only the tail after the last stem counts; the prefix is not checked.
    EXPECT_EQ(save_name_timestamp("junk CmMgrC20250814193045000"), utc_time);
    EXPECT_EQ(save_name_timestamp("20250814193045000"), utc_time);
    // The epoch itself gives 0, a real time. Callers have to test for a value, not for zero.
    EXPECT_EQ(save_name_timestamp("CmMgrC19700101000000000"), 0);
  });
  // POSIX zones count west of UTC as positive, so "-3" is three hours ahead, and 19:30 there is
  // 16:30 UTC.
  in_zone("<+03>-3", [&] { EXPECT_EQ(save_name_timestamp("CmMgrC20250814193045123"), utc_time - 3 * 3600); });
  // Daylight saving is decided by the date in the name, not by today's: August is two hours ahead
  // of UTC and January one.
  in_zone("CET-1CEST,M3.5.0,M10.5.0/3", [&] {
    EXPECT_EQ(save_name_timestamp("CmMgrC20250814193045123"), utc_time - 2 * 3600);  // summer time
    EXPECT_EQ(save_name_timestamp("CmMgrC20250114193045123"), 1'736'883'045 - 3600);
  });
}

TEST(SaveNameTimestamp, ImpossibleOrMissingTimesGiveNothing) {
  // mktime would carry such values over, turning 30 February into 2 March, so the fields have to
  // be checked instead of trusting its result. In the name that ends with a second stem, the tail
  // after the last stem is empty.
  const char* names[] = {
      "_7_CmMgrC20251301000000000",  // month 13
      "CmMgrC20250001000000000",     // month 0
      "CmMgrC20250230000000000",     // 30 February
      "CmMgrC20250229000000000",     // not a leap year
      "CmMgrC20250814243045000",     // hour 24
      "CmMgrC20250814196045000",     // minute 60
      "CmMgrC20250814193060000",     // second 60
      "CmMgrC15000814193045000",     // before the Windows calendar
      "CmMgrC2025081419304512",      // 16 digits
      "CmMgrC20250814193045123.bak",
      "CmMgrC20250814193045123CmMgrC",
      "",
  };
  in_zone("UTC0", [&] {
    for (const char* name : names) EXPECT_FALSE(save_name_timestamp(name)) << name;
    EXPECT_TRUE(save_name_timestamp("CmMgrC20240229235959000"));  // leap day
  });
}

TEST(SaveRead, ReadsWholeFilesAndRefusesOversizeOrMissingOnes) {
  test::TempDir dir;
  std::string bytes(3000, 'q');
  bytes[17] = '\0';
  // The entry claims size 0, yet the whole file is expected back: the reader goes by the file
  // itself, not by what the listing noted.
  SaveFileEntry entry{"CmMgrC20250814193045123", test::write_save_file(dir.path(), "CmMgrC20250814193045123", bytes, 1), 0, 0};
  auto read = read_career_save_file(entry);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, bytes);

  // The second argument is the size limit, and it is inclusive: 3000 bytes pass at 3000 and are
  // refused at 2999.
  auto exact = read_career_save_file(entry, 3000);
  ASSERT_TRUE(exact) << exact.error();
  auto over = read_career_save_file(entry, 2999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Сохранение слишком большое.");

  SaveFileEntry gone{"CmMgrC20250814193045124", dir / "CmMgrC20250814193045124", 0, 0};
  auto missing = read_career_save_file(gone);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Не удалось прочитать сохранение: No such file or directory (os error 2)");

  fs::create_directories(dir / "folder");
  // A folder is reported with the system's own error 21, unlike a pipe, which gets a message
  // without a number.
  auto folder = read_career_save_file(SaveFileEntry{"folder", dir / "folder", 0, 0});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Не удалось прочитать сохранение: Is a directory (os error 21)");
}

// A save listed as a regular file and swapped before it is read: for a link
// to a named pipe (a read would block until killed) and for a link to
// /dev/zero (a read would take 512 MiB + 1 bytes), and for the pipe itself.
TEST(SaveRead, ASaveSwappedAfterTheListingIsRefusedAtOnce) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string name = "CmMgrC20250814193045123";
  test::write_save_file(dir.path(), name, std::string(100, 's'), 1);
  std::vector<SaveFileEntry> listed = list_career_save_files(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  // The entry stays as it was listed while the file behind its path is exchanged, as could happen
  // between listing and reading.
  const SaveFileEntry entry = listed[0];

  // Error 40 is ELOOP on Linux, given when a file is opened without following links and its last
  // part is one. The target is thus never opened, whatever it is.
  const std::string link_refused =
      "Не удалось прочитать сохранение: Too many levels of symbolic links (os error 40)";
  for (const fs::path& target : {dir / "pipe", fs::path("/dev/zero")}) {
    // create_symlink fails if the path exists, so the save, or the link from the round before, has
    // to go first.
    fs::remove(entry.path);
    fs::create_symlink(target, entry.path);
    auto read = read_career_save_file(entry);
    ASSERT_FALSE(read) << target;
    EXPECT_EQ(read.error(), link_refused);
  }
  fs::remove(entry.path);
  // Now the pipe is at the path itself, so refusing links does not help. Opening a pipe for
  // reading normally waits for a writer, so the type has to be found out without such a wait.
  ASSERT_EQ(::mkfifo(entry.path.c_str(), 0600), 0);
  auto pipe = read_career_save_file(entry);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), "Не удалось прочитать сохранение: not a regular file");
}

}  // namespace
}  // namespace kvn::careers
