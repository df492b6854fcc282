// Resetting the game's settings and cache files into a backup folder: the
// name rules, the journal, the put-back after a failed move, the round trip
// and a process ended after each move.
#include "runtime/cache_reset.h"

#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "fixtures/package_fixtures.h"
#include "fixtures/release_fixtures.h"
#include "runtime/runtime_seams.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kvn::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the cache reset on real files in a temporary folder and checks what is left on disk and in
// the journal. A reset moves matching files into a new backup folder, and from there either an
// explicit restore, the put-back after a failed move or the recovery after an ended process
// returns them. Most tests share a fixture that lays out the game's folders, and several compare
// digests of that tree from before and after.
const std::string kBuild = "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283";
const std::string kSettings = "OLVO ZARO 26/settings";
const std::string kCache = "Temp/OLVO ZARO 26/cache0/data/loc";

// The assets rule ignores case and allows digits alone after the word, so "assets1a" and
// "assets.bak" fail. The other rule wants three letters, an underscore and two letters, which
// makes "en_us" too short and "eng_usa" too long.
TEST(CacheNames, FollowTheTwoFoldersRules) {
  for (const char* name : {"assets", "Assets7", "ASSETS20", "assets1"}) EXPECT_TRUE(is_settings_assets_name(name)) << name;
  for (const char* name : {"assets1a", "assets.bak", "myassets1", "asset"}) EXPECT_FALSE(is_settings_assets_name(name)) << name;
  for (const char* name : {"dynamiclocdb-eng_us.xml", "DynamicLocDb-ENG_US.XML"}) EXPECT_TRUE(is_dynamic_loc_name(name)) << name;
  for (const char* name : {"dynamiclocdb-en_us.xml", "dynamiclocdb-eng_usa.xml", "dynamiclocdb-eng-us.xml",
                           "dynamiclocdb-e1g_us.xml"})
    EXPECT_FALSE(is_dynamic_loc_name(name)) << name;
}

// Lays out six files, three of which match the name rules: assets, Assets7 and
// dynamiclocdb-eng_us.xml. The other three are there to show that a reset leaves them alone, so
// adding a matching file changes the counts and move numbers below.
class CacheResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_ / "AppData/Local";
    test::write_file(base_ / kSettings / "assets", "a0");
    test::write_file(base_ / kSettings / "Assets7", "a7");
    test::write_file(base_ / kSettings / "assets.bak", "keep");
    test::write_file(base_ / kSettings / "CmMgrC20240101000000000", "a career");
    test::write_file(base_ / kCache / "dynamiclocdb-eng_us.xml", "loc");
    test::write_file(base_ / kCache / "dynamiclocdb-en_us.xml", "keep");
  }
  test::Tree game_files() const {
    // The backup tree is left out, because a journal stays there after a put-back and would make
    // the digests differ.
    auto all = test::tree_digests(base_, {"Vantrel/"});
    return all;
  }
  // The host points at files_ of this fixture, so it must not outlive the test.
  RuntimeHost host() {
    RuntimeHost h = system_runtime_host();
    h.files = &files_;
    return h;
  }
  test::TempDir dir_;
  fs::path base_;
  // GoogleTest builds a new fixture for each test, so operation numbers start afresh every time.
  test::CountingFiles files_;
};

TEST_F(CacheResetTest, MovesTheFilesAndRestoresThemOnRequest) {
  const auto before = game_files();
  auto journal = reset_game_cache(base_, kBuild, "ZARO26");
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ((*journal)["status"], "prepared");
  EXPECT_EQ((*journal)["buildId"], kBuild);
  ASSERT_EQ((*journal)["files"].size(), 3u);
  // Uppercase sorts before lowercase in byte order, so Assets7 comes ahead of assets, and the
  // settings folder comes ahead of the cache folder. The tests that fail a chosen move rely on
  // this order.
  EXPECT_EQ((*journal)["files"][0]["path"], kSettings + "/Assets7");
  EXPECT_EQ((*journal)["files"][1]["path"], kSettings + "/assets");
  EXPECT_EQ((*journal)["files"][2]["path"], kCache + "/dynamiclocdb-eng_us.xml");
  EXPECT_EQ((*journal)["files"][1]["sha256"], test::sha256_hex("a0"));
  const fs::path backup = std::string((*journal)["backup"]);
  EXPECT_TRUE(std::regex_match(backup.filename().string(), std::regex("[0-9a-f-]{36}")));
  EXPECT_EQ(backup.parent_path(), base_ / "Vantrel/Cache Backups");
  EXPECT_EQ(test::read_file(backup / kSettings / "assets"), "a0");
  EXPECT_FALSE(fs::exists(base_ / kSettings / "assets"));
  EXPECT_TRUE(fs::exists(base_ / kSettings / "assets.bak"));
  // The returned journal and the one on disk must agree, since a later restore is given nothing
  // but the folder.
  EXPECT_EQ(json::parse(test::read_file(backup / "cache-reset.json")), *journal);

  auto restored = restore_cache_reset(base_, backup);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["status"], "rolledBack");
  EXPECT_EQ(game_files(), before);
}

// The backups go back into the game's folders: the folders that hold them
// carry no write access for group and others, whatever the umask.
TEST_F(CacheResetTest, BackupFoldersAreNotWritableByOthersUnderAnyUmask) {
  // With a umask of 0 the system strips no permission bits, so the folders show exactly the mode
  // the reset asked for. The umask belongs to the whole process and is put back before the first
  // assertion can leave the test.
  const mode_t before = ::umask(0);
  auto journal = reset_game_cache(base_, kBuild, "ZARO26");
  ::umask(before);
  ASSERT_TRUE(journal) << journal.error();
  const fs::path backups = base_ / "Vantrel/Cache Backups";
  std::vector<fs::path> folders = {base_ / "Vantrel", backups};
  for (const auto& entry : fs::recursive_directory_iterator(backups))
    if (entry.is_directory()) folders.push_back(entry.path());
  // Two folders are listed by hand, so a count above three proves the walk found nested ones to
  // check.
  EXPECT_GT(folders.size(), 3u);
  for (const fs::path& folder : folders) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    // Octal 022 is the write bit for group and others: 0755 & 022 is 0, while 0777 & 022 is 022.
    EXPECT_EQ(st.st_mode & 022, 0u) << folder;
  }
}

TEST_F(CacheResetTest, NothingToResetCreatesNothing) {
  test::TempDir empty;
  // Finding no files still counts as success, with a null backup, and not even the base folder
  // gets created.
  auto journal = reset_game_cache(empty / "Local", kBuild, "ZARO27");
  ASSERT_TRUE(journal);
  EXPECT_EQ(*journal, json::parse(R"({"backup": null, "files": [], "status": "prepared"})"));
  EXPECT_FALSE(fs::exists(empty / "Local"));
}

TEST_F(CacheResetTest, RefusesBadInputAndAFolderInPlaceOfAFile) {
  // Both the build and the edition are wrong here, so the message also shows that the build is
  // checked first.
  auto build = reset_game_cache(base_, "not a uuid", "ZARO25");
  ASSERT_FALSE(build);
  EXPECT_TRUE(build.error().starts_with("Invalid UUID")) << build.error();
  auto edition = reset_game_cache(base_, kBuild, "ZARO25");
  ASSERT_FALSE(edition);
  EXPECT_EQ(edition.error(), "Неизвестная версия игры: ZARO25.");
  fs::create_directories(base_ / kSettings / "assets1");
  auto folder = reset_game_cache(base_, kBuild, "ZARO26");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Вместо файла кэша обнаружена папка: " + (base_ / kSettings / "assets1").string());
  // None of the three refusals left a backup folder behind, so the checks have to run before
  // anything is written.
  EXPECT_FALSE(fs::exists(base_ / "Vantrel"));
}

// A FIFO named like a settings asset is not hashed (which would wait for a
// writer for good): the reset fails at once, naming it, and moves nothing.
TEST_F(CacheResetTest, AFifoNamedLikeAnAssetFailsAtOnce) {
  const fs::path fifo = base_ / kSettings / "assets9";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto result = reset_game_cache(base_, kBuild, "ZARO26");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fifo.string() + ": not a regular file");
  // In sorted order assets comes before assets9, so a reset that checked and moved one file at a
  // time would have taken it already.
  EXPECT_EQ(test::read_file(base_ / kSettings / "assets"), "a0");
}

TEST_F(CacheResetTest, AFailedMovePutsTheOthersBackLastFirst) {
  const auto before = game_files();
  files_.failing = {4};  // the journal, two files, then the third file
  auto result = reset_game_cache(base_, kBuild, "ZARO26", host());
  ASSERT_FALSE(result);
  const std::string tail = ". Игра не запущена. Резервная копия и журнал: ";
  const std::string source = (base_ / kCache / "dynamiclocdb-eng_us.xml").string();
  ASSERT_TRUE(result.error().starts_with("Не удалось сбросить кэш " + source + ": injected failure 4" + tail))
      << result.error();
  // A failed reset returns no journal, so the backup folder is read from the end of the message,
  // where the path must stay last.
  const fs::path backup = result.error().substr(result.error().find(tail) + tail.size());
  EXPECT_EQ(game_files(), before);
  // The log counts from zero: entry 3 is the failed fourth operation, and entries 4 and 5 are the
  // put-backs.
  ASSERT_GE(files_.log.size(), 6u);
  EXPECT_TRUE(files_.log[4].ends_with("/assets"));   // moved second, put back first
  EXPECT_TRUE(files_.log[5].ends_with("/Assets7"));
  const json journal = json::parse(test::read_file(backup / "cache-reset.json"));
  EXPECT_EQ(journal["status"], "rolledBack");
  EXPECT_EQ(journal["restoreErrors"], json::array());
  EXPECT_TRUE(std::string(journal["error"]).ends_with("injected failure 4"));
}

TEST_F(CacheResetTest, AFileCreatedAgainStaysInTheBackup) {
  // The game writes its assets file again while the reset moves on.
  class Recreating final : public runtime::FileOperations {
   public:
    fs::path recreate;
    int count = 0;
    Status write_new_file(const fs::path& p, std::string_view b) const override { return real.write_new_file(p, b); }
    platform::MoveOutcome move(const fs::path& from, const fs::path& to) const override {
      // Only moves are counted: the journal, Assets7, assets, then the localisation file, which
      // fails. Testing for exactly 4 lets the later put-back moves through. The cast is needed
      // because the interface declares move const.
      if (++const_cast<Recreating*>(this)->count == 4) return {platform::MoveOutcome::Result::failed, "busy"};
      auto outcome = real.move(from, to);
      if (from == recreate) test::write_file(recreate, "written again");
      return outcome;
    }
    Status copy_file(const fs::path& f, const fs::path& t) const override { return real.copy_file(f, t); }
    Status remove_file(const fs::path& p) const override { return real.remove_file(p); }
    void sync_folder(const fs::path& f) const override { real.sync_folder(f); }
    void discard(const fs::path& p) const override { real.discard(p); }
    runtime::SystemFileOperations real;
  } files;
  files.recreate = base_ / kSettings / "assets";
  RuntimeHost h = system_runtime_host();
  h.files = &files;
  auto result = reset_game_cache(base_, kBuild, "ZARO26", h);
  ASSERT_FALSE(result);
  const std::string tail = ". Игра не запущена. Резервная копия и журнал: ";
  const fs::path backup = result.error().substr(result.error().find(tail) + tail.size());
  const json journal = json::parse(test::read_file(backup / "cache-reset.json"));
  // One file that can't go back is enough for this status instead of "rolledBack". Its error
  // doesn't stop the put-back: assets is tried first and fails, yet Assets7 still returns to its
  // place below.
  EXPECT_EQ(journal["status"], "restoreRequired");
  EXPECT_EQ(journal["restoreErrors"], json::array({files.recreate.string() + " уже создан другим процессом"}));
  EXPECT_EQ(test::read_file(backup / kSettings / "assets"), "a0");
  EXPECT_EQ(test::read_file(base_ / kSettings / "Assets7"), "a7");
}

TEST_F(CacheResetTest, AProcessEndedAfterAnyMoveIsPutBackByTheNextRun) {
  const auto before = game_files();
  // The copy sits beside the base folder, not inside it, so it survives the wipe at the start of
  // each round.
  const fs::path pristine = dir_ / "pristine";
  fs::copy(base_, pristine, fs::copy_options::recursive);
  int k = 1;
  for (;; ++k) {
    fs::remove_all(base_);
    fs::copy(pristine, base_, fs::copy_options::recursive);
    // The helper runs the reset in its own process and ends it after move k. Exit code 0 means the
    // reset finished before reaching that move, which ends the loop.
    auto child = test::run_child(KVN_RUNTIME_HELPER, {"cache-reset", std::to_string(k), base_.string(), kBuild, "ZARO26"});
    if (child.exit_code == 0) break;
    // Any other code stops the test here; without this a helper that kept failing would loop
    // forever.
    ASSERT_EQ(child.exit_code, 70) << k << ": " << child.err;
    // Ended after the journal said "prepared": the reset is complete.
    bool prepared = false;
    // The base was rebuilt for this round, so the only backups present come from this child.
    for (const auto& e : fs::directory_iterator(base_ / "Vantrel/Cache Backups"))
      if (fs::exists(e.path() / "cache-reset.json"))
        prepared = json::parse(test::read_file(e.path() / "cache-reset.json"))["status"] == "prepared";
    ASSERT_TRUE(recover_interrupted_cache_resets(base_)) << k;
    // Recovery leaves a finished reset alone, so the files stay in the backup, but undoes one that
    // was cut short.
    if (prepared) {
      EXPECT_FALSE(fs::exists(base_ / kSettings / "assets")) << k;
    } else {
      EXPECT_EQ(game_files(), before) << k;
    }
    // The next reset itself finds the same files to move.
    auto next = reset_game_cache(base_, kBuild, "ZARO26");
    ASSERT_TRUE(next) << k << ": " << next.error();
    // After a finished reset nothing is left to move, hence 0; after a put-back all three files
    // are found again.
    EXPECT_EQ((*next)["files"].size(), prepared ? 0u : 3u) << k;
  }
  // Also proves the loop did real work, as a helper that never stopped early would leave k at 1. A
  // change in the number of moves changes this value.
  EXPECT_EQ(k, 6);  // the journal, three files and the journal again, then it ends on its own
}

}  // namespace
}  // namespace kvn::runtime
