// library.sqlite as a real file in a temporary folder: creation, the move to
// schema 2, listings newest first, corrupt rows, a file that is not a
// database, and a second connection holding the write lock past the busy
// timeout.
#include "store/library_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "installed_fixture.h"
#include "store/path_guards.h"
#include "store/system_texts.h"
#include "support/full_disk.h"
#include "support/result_matchers.h"
#include "support/special_folders.h"

namespace kvn::store {
namespace {

using test::run_sql;
using test::sql_value;

// Puts n in the first and last groups, so uuid_n(1) is 00000001-0000-4000-8000-000000000001. The
// text takes 36 characters and its terminator, which the buffer of 40 holds.
std::string uuid_n(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08x-0000-4000-8000-%012x", n, n);
  return buffer;
}

// Keeps the order of the listing, so comparing the result checks the order as well as the content.
std::vector<std::string> ids(const std::vector<distribution::Installed>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.release.id);
  return out;
}

// A payload of the older layout's rows: enough keys for the migration's
// json_extract, whatever else they hold.
std::string old_payload(const std::string& key, const std::string& project, const std::string& game) {
  // An empty key leaves publicKey out of the object altogether instead of storing an empty string;
  // the migration has to cope with the absent key.
  nlohmann::json p = {{"release", {{"projectId", project}, {"game", game}}}};
  if (!key.empty()) p["publicKey"] = key;
  return p.dump();
}

TEST(LibraryDb, FirstOpeningCreatesFolderFileAndTable) {
  test::TempDir dir;
  // None of the three nested folders exists yet, so opening must create the whole chain.
  const fs::path library = dir / "a/b/Library";
  ASSERT_TRUE(open_library_db(library).has_value());
  const fs::path file = library / "library.sqlite";
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(sql_value(file, "PRAGMA user_version"), "2");
  EXPECT_EQ(sql_value(file, "SELECT group_concat(name, ',') FROM pragma_table_info('installed_releases')"),
            "id,payload,superseded");
}

TEST(LibraryDb, UpToDateLibraryIsOpenedWithoutWriting) {
  test::TempDir dir;
  ASSERT_TRUE(open_library_db(dir.path()).has_value());
  const fs::path file = dir / "library.sqlite";
  // A version above the current 2 must be left alone, neither migrated nor set back. It is written
  // before the snapshot because the version is stored in the database file and would change its
  // bytes.
  run_sql(file, "PRAGMA user_version=7");
  std::string before = test::read_file(file);
  ASSERT_TRUE(open_library_db(dir.path()).has_value());
  ASSERT_TRUE(list_installed_releases(dir.path()).has_value());
  EXPECT_EQ(test::read_file(file), before);
  EXPECT_EQ(sql_value(file, "PRAGMA user_version"), "7");
}

TEST(LibraryDb, MigrationMarksOlderRowsOfTheSameKey) {
  test::TempDir dir;
  const fs::path file = dir / "library.sqlite";
  // The older layout, without the superseded column. The migration has to add that column and work
  // out its value for the rows already there.
  run_sql(file, "CREATE TABLE installed_releases(id TEXT PRIMARY KEY, payload TEXT NOT NULL)");
  const std::string insert = "INSERT INTO installed_releases(id,payload) VALUES(?1,?2)";
  // The order of these inserts matters: each row gets a higher rowid than the one before, and the
  // later row counts as the newer build.
  run_sql(file, insert, {"A", old_payload("k1", "p", "ZARO26")});
  run_sql(file, insert, {"B", old_payload("k1", "p", "ZARO27")});
  run_sql(file, insert, {"C", old_payload("k1", "p", "ZARO26")});
  run_sql(file, insert, {"D", old_payload("k2", "p", "ZARO26")});  // another publisher
  run_sql(file, insert, {"E", old_payload("", "q", "ZARO26")});    // no key at all
  run_sql(file, insert, {"F", old_payload("", "q", "ZARO26")});
  run_sql(file, "PRAGMA user_version=1");

  ASSERT_TRUE(open_library_db(dir.path()).has_value());
  // Only A is marked, because C repeats its key, project and game later. B differs in game and D
  // in key. E and F match in project and game but have no key, so neither supersedes the other.
  // The inner ORDER BY hands the rows to group_concat oldest first.
  EXPECT_EQ(sql_value(file, "SELECT group_concat(id || superseded, ',') FROM (SELECT * FROM installed_releases ORDER BY rowid)"),
            "A1,B0,C0,D0,E0,F0");
  EXPECT_EQ(sql_value(file, "PRAGMA user_version"), "2");
}

TEST(LibraryDb, ListingsNewestFirstAndReinstallMovesToTheHead) {
  test::TempDir dir;
  test::TestPublisher publisher;
  test::TempDir packages;
  // a and a2 share project p1, b has its own. The packages lie in a separate temporary folder,
  // since these tests look only at rows and never check the release folders.
  auto a = test::make_installed_release(packages.path(), publisher, {.id = uuid_n(1), .project_id = "p1"});
  auto b = test::make_installed_release(packages.path(), publisher, {.id = uuid_n(2), .project_id = "p2"});
  auto a2 = test::make_installed_release(packages.path(), publisher, {.id = uuid_n(3), .project_id = "p1"});
  ASSERT_TRUE(record_installed_release(dir.path(), a.installed).has_value());
  ASSERT_TRUE(record_installed_release(dir.path(), b.installed).has_value());
  ASSERT_TRUE(record_installed_release(dir.path(), a2.installed).has_value());  // supersedes a

  // The default listing leaves out a, which a2 superseded; passing true below brings it back in
  // its place by age.
  EXPECT_EQ(ids(list_installed_releases(dir.path()).value()), (std::vector<std::string>{uuid_n(3), uuid_n(2)}));
  EXPECT_EQ(ids(query_installed_releases(dir.path(), true).value()),
            (std::vector<std::string>{uuid_n(3), uuid_n(2), uuid_n(1)}));

  // b installed again takes a new rowid.
  ASSERT_TRUE(record_installed_release(dir.path(), b.installed).has_value());
  // Recording b again moves it from second place to the head, while the other two keep their
  // order.
  EXPECT_EQ(ids(query_installed_releases(dir.path(), true).value()),
            (std::vector<std::string>{uuid_n(2), uuid_n(3), uuid_n(1)}));
  EXPECT_EQ(list_installed_releases(dir.path()).value().front(), b.installed);
}

TEST(LibraryDb, SameProjectUnderAnotherKeyOrGameIsNotSuperseded) {
  test::TempDir dir;
  test::TempDir packages;
  test::TestPublisher one, two;
  // a and b differ only in publisher; a and c share the publisher and project but differ in game.
  // Each pair would count as one project if that part of the key were ignored.
  auto a = test::make_installed_release(packages.path(), one, {.id = uuid_n(1)});
  auto b = test::make_installed_release(packages.path(), two, {.id = uuid_n(2)});
  auto c = test::make_installed_release(packages.path(), one, {.id = uuid_n(3), .game = "ZARO27"});
  for (const auto* r : {&a, &b, &c}) ASSERT_TRUE(record_installed_release(dir.path(), r->installed).has_value());
  EXPECT_EQ(list_installed_releases(dir.path()).value().size(), 3u);
}

TEST(LibraryDb, OneBadRowFailsEveryListing) {
  test::TempDir dir;
  test::TempDir packages;
  test::TestPublisher publisher;
  auto a = test::make_installed_release(packages.path(), publisher, {.id = uuid_n(1)});
  ASSERT_TRUE(record_installed_release(dir.path(), a.installed).has_value());
  const fs::path file = dir / "library.sqlite";
  // The bad row is the oldest, so it would come last.
  run_sql(file, "INSERT INTO installed_releases(rowid,id,payload) VALUES(0,'bad','{\"release\":')");
  // Both listings read the bad row, because it is not marked superseded, and one unreadable
  // payload turns the whole result into an error.
  for (bool all : {false, true}) {
    auto listing = query_installed_releases(dir.path(), all);
    ASSERT_FALSE(listing.has_value());
    EXPECT_TRUE(listing.error().find(" at line 1 column ") != std::string::npos) << listing.error();
  }
  // SQLite keeps a blob as a blob even in a TEXT column, so the row is now refused for its column
  // type before any JSON is read.
  run_sql(file, "UPDATE installed_releases SET payload=X'7B7D' WHERE id='bad'");
  auto blob = list_installed_releases(dir.path());
  ASSERT_FALSE(blob.has_value());
  EXPECT_EQ(blob.error(), damaged_row_message("bad", "Invalid column type Blob at index: 0, name: payload"));
  EXPECT_EQ(blob.error(),
            "Запись мода «bad» в библиотеке повреждена (Invalid column type Blob at index: 0, name: payload). "
            "Установите этот мод заново.");
  // The rows one by one: the damaged one stands beside the intact one.
  auto rows = query_library_rows(dir.path(), true);
  // Unlike the listings above, this query succeeds as a whole and carries the error inside the row
  // concerned.
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  ASSERT_TRUE((*rows)[0].record.has_value());
  EXPECT_EQ(*(*rows)[0].record, a.installed);
  EXPECT_EQ((*rows)[1].id, "bad");
  EXPECT_FALSE((*rows)[1].record.has_value());
}

// The listing that proves nothing reads each payload only as far as its
// release and folder. A payload whose head is damaged gives the whole
// reader's text, as the full listing does; one damaged only after its head
// (the signed catalog, which a lookup proves) lists, and the full listing
// still refuses it.
TEST(LibraryDb, HeadListingReadsReleaseAndFolderOnly) {
  test::TempDir dir;
  test::TempDir packages;
  test::TestPublisher publisher;
  auto a = test::make_installed_release(packages.path(), publisher, {.id = uuid_n(1)});
  ASSERT_TRUE(record_installed_release(dir.path(), a.installed).has_value());
  const fs::path file = dir / "library.sqlite";
  const std::string written = distribution::write_installed_json(a.installed);
  // Ends just before the publicKey member, so it holds the release and the folder but no closing
  // brace; the case that uses it adds one. This relies on the writer putting both ahead of
  // publicKey.
  const std::string head_text = written.substr(0, written.find(",\"publicKey\""));
  const nlohmann::json whole = nlohmann::json::parse(written);
  // ordered_json keeps the order of insertion, where nlohmann::json would sort the keys. The
  // release and folder therefore come last, and the head reader must get past the signed catalog
  // to find them.
  auto reordered = nlohmann::ordered_json::object();
  for (const char* key : {"signedCatalog", "publicKey", "directory", "release"}) reordered[key] = whole[key];
  distribution::Installed long_release = a.installed;
  long_release.release.description = std::string(40000, 'd');  // a head longer than the first read
  // The same two values as a JSON array without keys: the release first, then the folder.
  const std::string positional = "[" + distribution::write_release_json(a.installed.release).dump() + "," +
                                 nlohmann::json(a.installed.directory).dump() + "]";

  // Each case is one payload and the verdict of both readers on it. When only head_reads is true,
  // the damage or the gap lies beyond the release and folder.
  struct Case {
    const char* name;
    std::string payload;  // bound as text; empty: the SQL value below
    const char* sql_value;
    bool head_reads;      // else: the error is the whole reader's
    bool whole_reads;
    const distribution::Installed* expected = nullptr;  // the head read, when not `a`'s
  };
  // The first three payloads are complete records, so both readers accept them. The next three
  // lack a sound remainder but have a full head. In the last five the head itself is broken,
  // missing, given twice or not a readable record, and both readers refuse them.
  const std::vector<Case> cases = {
      {"as written", written, nullptr, true, true},
      {"keys in another order", reordered.dump(), nullptr, true, true},
      {"a release longer than the first read", distribution::write_installed_json(long_release), nullptr, true, true,
       &long_release},
      {"positional, head only", positional, nullptr, true, false},
      {"signed catalog cut short", written.substr(0, written.size() - 40), nullptr, true, false},
      {"nothing after the head", head_text + "}", nullptr, true, false},
      {"head cut short", written.substr(0, 60), nullptr, false, false},
      {"folder missing", "{\"release\":" + distribution::write_release_json(a.installed.release).dump() + "}", nullptr,
       false, false},
      {"release twice", "{\"release\":" + distribution::write_release_json(a.installed.release).dump() + ",\"release\":{}}",
       nullptr, false, false},
      {"a blob", "", "X'7B7D'", false, false},
      {"a number", "", "12", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting and inserting, rather than updating, gives the row a fresh rowid above that of the
    // intact release. It is therefore the newest in each turn and stands at index 0.
    run_sql(file, "DELETE FROM installed_releases WHERE id='row'");
    // A literal is spliced into the statement because a bound parameter would arrive as text. The
    // blob stays a blob, while the TEXT column turns the number into its text form.
    if (c.sql_value)
      run_sql(file, std::string("INSERT INTO installed_releases(id,payload) VALUES('row',") + c.sql_value + ")");
    else
      run_sql(file, "INSERT INTO installed_releases(id,payload) VALUES('row',?1)", {c.payload});
    auto heads = query_library_heads(dir.path(), false);
    auto rows = query_library_rows(dir.path(), false);
    // The outer results hold even when the payload is damaged; the failure belongs to the single
    // row.
    ASSERT_TRUE(heads.has_value()) << heads.error();
    ASSERT_TRUE(rows.has_value()) << rows.error();
    ASSERT_EQ(heads->size(), 2u);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*heads)[0].id, "row");
    EXPECT_EQ((*heads)[1].id, a.installed.release.id);
    // The intact release has to be readable in each turn, whatever stands beside it.
    ASSERT_TRUE((*heads)[1].head.has_value());
    EXPECT_EQ(*(*heads)[1].head, (distribution::InstalledHead{a.installed.release, a.installed.directory}));
    const auto& head = (*heads)[0].head;
    const auto& record = (*rows)[0].record;
    EXPECT_EQ(record.has_value(), c.whole_reads) << (record ? "" : record.error());
    // An assertion, not an expectation, because the branch below chooses what to compare by
    // whether the head was read.
    ASSERT_EQ(head.has_value(), c.head_reads) << (head ? "" : head.error());
    if (head) {
      const distribution::Installed& expected = c.expected ? *c.expected : a.installed;
      EXPECT_EQ(head->release, expected.release);
      EXPECT_EQ(head->directory, expected.directory);
    } else {
      // Each case expected to fail here also expects the whole reader to fail, so both sides
      // should hold an error, and the texts must be the same.
      EXPECT_EQ(head.error(), record.error());
    }
  }
}

// Payloads that are not JSON (text cut short, a blob, a number) are passed
// over by the statements that read inside payloads: the migration and the
// install's superseding update neither fail nor mark them.
TEST(LibraryDb, StatementsOverPayloadsPassOverDamagedRows) {
  // These are SQL literals, quotes included, which are spliced into the INSERT below.
  const std::vector<std::string> damaged = {"'{\"publicKey\":\"k1\",\"release\":{'", "X'7B7D'", "12"};
  for (const auto& value : damaged) {
    SCOPED_TRACE(value);
    test::TempDir dir;
    const fs::path file = dir / "library.sqlite";
    // No user_version is set, so it stays at SQLite's default of 0, and opening must still migrate
    // this layout.
    run_sql(file, "CREATE TABLE installed_releases(id TEXT PRIMARY KEY, payload TEXT NOT NULL)");
    run_sql(file, "INSERT INTO installed_releases(id,payload) VALUES('A',?1)", {old_payload("k1", "p", "ZARO26")});
    run_sql(file, "INSERT INTO installed_releases(id,payload) VALUES('D'," + value + ")");
    // Inserted after the damaged row, so the migration has to get past that row to see that C
    // replaces A.
    run_sql(file, "INSERT INTO installed_releases(id,payload) VALUES('C',?1)", {old_payload("k1", "p", "ZARO26")});
    auto opened = open_library_db(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // A is marked because of C. The damaged D neither gets a mark nor stops the statement.
    EXPECT_EQ(sql_value(file, "SELECT group_concat(id || superseded, ',') FROM (SELECT * FROM installed_releases ORDER BY rowid)"),
              "A1,D0,C0");

    test::TempDir packages;
    test::TestPublisher publisher;
    auto b = test::make_installed_release(packages.path(), publisher, {.id = uuid_n(1)});
    // The install's own update now runs over the table with the damaged row still in it.
    auto recorded = record_installed_release(dir.path(), b.installed);
    ASSERT_TRUE(recorded.has_value()) << recorded.error();
  }
}

TEST(LibraryDb, AFileThatIsNotADatabase) {
  test::TempDir dir;
  // A file of this size without SQLite's header is refused as foreign. An empty one would not do
  // here, because SQLite takes an empty file for a new database.
  test::write_file(dir / "library.sqlite", std::string(4096, 'x'));
  auto opened = open_library_db(dir.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "file is not a database");
  // The foreign file must keep its content: opening may not replace it with a fresh library.
  EXPECT_EQ(test::read_file(dir / "library.sqlite"), std::string(4096, 'x'));
}

TEST(LibraryDb, LinksAreRefusedBeforeSqliteOpensAnything) {
  test::TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // First the library folder itself is a link, then, below, a real folder holds a database file
  // that is a link. Both must give the same refusal.
  EXPECT_THAT(open_library_db(dir / "link"), FailsWith(kLinkRefusedMessage));
  test::write_file(dir / "elsewhere.sqlite", "");
  fs::create_directory(dir / "lib");
  fs::create_symlink(dir / "elsewhere.sqlite", dir / "lib/library.sqlite");
  EXPECT_THAT(open_library_db(dir / "lib"), FailsWith(kLinkRefusedMessage));
  // Had the folder link been followed, library.sqlite would have been created here.
  EXPECT_TRUE(fs::is_empty(dir / "real"));
}

// A drive that refuses the write, which SQLite reports in its own words:
// told as a full or a read-only drive, SQLite's text (and the system's,
// where the system refused) after it. Nothing changes in the file.
TEST(LibraryDb, AFullOrReadOnlyDriveIsToldAsSuch) {
  test::TempDir dir;
  std::string why_not;
  {
    // A full NTFS drive without a file record left: no file can be made.
    auto ntfs = test::SpecialFolder::ntfs(dir / "ntfs", 8 << 20, "", &why_not);
    // Where such a drive cannot be set up, the test is skipped with the reason. GTEST_SKIP returns
    // from the whole test, so the read-only half below does not run either.
    if (!ntfs) GTEST_SKIP() << why_not;
    // The folder has to exist before the drive is filled, since no file or folder can be made
    // afterwards.
    fs::create_directories(dir / "ntfs/Mods");
    ASSERT_EQ(test::fill_drive(dir / "ntfs", /*records=*/true), "");
    auto opened = open_library_db(dir / "ntfs/Mods");
    ASSERT_FALSE(opened.has_value());
    // The parts stand in a fixed order: the library's sentence on the full drive, SQLite's text,
    // then the system's error in brackets.
    EXPECT_EQ(opened.error(), std::string(kLibraryDriveFull) +
                                  "unable to open database file (No space left on device (os error 28))");
  }
  // A read-only drive under a library that needs the move to schema 2.
  const fs::path library = dir / "old";
  fs::create_directories(library);
  // The old table is written while the folder still accepts writes. Its missing column is what
  // forces the later opening to write; an up-to-date library would open without one.
  run_sql(library / "library.sqlite", "CREATE TABLE installed_releases(id TEXT PRIMARY KEY, payload TEXT NOT NULL)");
  auto read_only = test::SpecialFolder::read_only(library, &why_not);
  if (!read_only) GTEST_SKIP() << why_not;
  auto opened = open_library_db(library);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), std::string(kLibraryDriveReadOnly) + "attempt to write a readonly database");
  // Reading still works on the read-only drive, and the old pair of columns shows that no part of
  // the migration took hold.
  EXPECT_EQ(sql_value(library / "library.sqlite",
                      "SELECT group_concat(name, ',') FROM pragma_table_info('installed_releases')"),
            "id,payload");
}

// A second connection holds the write lock on a library in the old layout, so opening it has to
// migrate and meets the lock. The tests differ in whether release() comes before the busy timeout
// runs out.
class LibraryDbLocked : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "library.sqlite";
    run_sql(file_, "CREATE TABLE installed_releases(id TEXT PRIMARY KEY, payload TEXT NOT NULL)");
    ASSERT_EQ(sqlite3_open(file_.c_str(), &holder_), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write
    // and block nobody.
    ASSERT_EQ(sqlite3_exec(holder_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // Closing the connection rolls back a transaction still open, so a test that ended early leaves
  // no lock behind.
  void TearDown() override { sqlite3_close(holder_); }
  // The transaction wrote nothing, so COMMIT does no more than give up the lock.
  void release() { sqlite3_exec(holder_, "COMMIT", nullptr, nullptr, nullptr); }

  test::TempDir dir_;
  fs::path file_;
  sqlite3* holder_ = nullptr;
};

TEST_F(LibraryDbLocked, MigrationPastTheBusyTimeoutFailsAndChangesNothing) {
  auto start = std::chrono::steady_clock::now();
  auto opened = open_library_db(dir_.path(), {.busy_timeout_ms = 150});
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "database is locked");
  // The bound lies below the timeout of 150 ms to leave slack in the timing, yet high enough to
  // show that the opening waited instead of failing at once.
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  release();
  // The superseded column is absent, so the failed migration left no half-made change.
  EXPECT_EQ(sql_value(file_, "SELECT group_concat(name, ',') FROM pragma_table_info('installed_releases')"), "id,payload");
}

TEST_F(LibraryDbLocked, MigrationWaitsForALockReleasedInTime) {
  // The lock is given up from another thread because the opening below blocks this one while it
  // waits.
  std::thread releaser([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    release();
  });
  // The release comes after 150 ms; the wait allows a minute, for a loaded machine.
  auto opened = open_library_db(dir_.path(), {.busy_timeout_ms = 60000});
  // Joined before the assertion, which returns from the test on failure: destroying a thread that
  // is still joinable ends the whole program.
  releaser.join();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(sql_value(file_, "PRAGMA user_version"), "2");
}

}  // namespace
}  // namespace kvn::store
