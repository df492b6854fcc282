// The deep drive scan: games found only by the walk, folders it leaves out,
// drives it does not enter, links it does not follow, and its limits (the
// deadline, the folder budget, the 16 unreadable places) honoured on trees
// too large to finish.
#include "discovery/deep_scan.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "discovery/game_discovery.h"
#include "fake_host.h"
#include "fixtures/game_folder_fixtures.h"
#include "support/temp_dir.h"
#include "unprivileged.h"

namespace kvn::discovery {
namespace {

namespace fs = std::filesystem;

class DeepScan : public ::testing::Test {
 protected:
  fs::path drive(const std::string& name, platform::DriveType type = platform::DriveType::fixed) {
    fs::path root = tmp_ / name;
    fs::create_directories(root);
    fake_.add_drive(root.string(), type);
    return root;
  }
  GameDiscoveryResult run(int edition = 2) { return discover_game_installations({}, edition, fake_.host); }

  test::TempDir tmp_;
  test::FakeHost fake_;
};

TEST_F(DeepScan, GameFolderFoundOnlyByTheWalk) {
  fs::path c = drive("c");
  fs::path game = test::make_game_folder(c / "Stuff" / "Deep" / "ZARO 26", {});  // check 95
  GameDiscoveryResult r = run();
  EXPECT_TRUE(r.deep_scan_performed);
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.checked_sources.back(), "Глубокий поиск OLVO ZARO по локальным дискам");
  ASSERT_EQ(r.candidates.size(), 1u);
  const GameCandidate& found = r.candidates[0];
  EXPECT_EQ(found.sources, (std::vector<std::string>{"Глубокий поиск"}));
  // The folder sighting (bonus 3) comes first, the executable inside it (bonus 5) raises the score.
  EXPECT_EQ(found.confidence, 100);
  ASSERT_GE(found.evidence.size(), 2u);
  EXPECT_EQ(found.evidence[found.evidence.size() - 2], "Игровая папка найдена при проверке локального диска.");
  EXPECT_EQ(found.evidence.back(), "Исполняемый файл игры найден при проверке локального диска.");
}

TEST_F(DeepScan, ExecutableSightingScoresItsBonus) {
  fs::path c = drive("c");
  test::make_game_folder(c / "x" / "Misc", {.markers = std::vector<std::string>{"Patch", "Core"}});  // check 78
  test::make_game_folder(c / "y" / "ZARO 26", {.markers = std::vector<std::string>{"Patch", "Core"}});  // check 83
  GameDiscoveryResult r = run();
  ASSERT_EQ(r.candidates.size(), 2u);
  EXPECT_EQ(r.candidates[0].confidence, 88);  // 83 + 5: the executable's score, not the folder's 86
  EXPECT_EQ(r.candidates[1].confidence, 83);  // 78 + 5
  EXPECT_EQ(r.candidates[1].evidence.back(), "Исполняемый файл игры найден при проверке локального диска.");
}

TEST_F(DeepScan, SystemAndCacheFoldersAreNotEntered) {
  fs::path c = drive("c");
  for (const char* skipped : {"Windows", "TEMP", "AppData", "node_modules", ".git", "x/y/Cache", "$Recycle.Bin",
                              "System Volume Information", "a/RECOVERY", "tmp", ".cache"})
    test::make_game_folder(c / skipped / "ZARO 26", {});
  GameDiscoveryResult r = run();
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_FALSE(r.truncated);

  test::make_game_folder(c / "Windows Games" / "ZARO 26", {});  // not a skipped name
  EXPECT_EQ(run().candidates.size(), 1u);
}

TEST(DeepScanSkips, OnlyFoldersBelowTheRoot) {
  auto entry = [](std::string_view name, std::size_t depth, bool dir, bool link = false) {
    return platform::WalkEntry{name, name, depth, dir, link};
  };
  EXPECT_TRUE(deep_scan_skips_dir(entry("WINDOWS", 1, true)));
  EXPECT_TRUE(deep_scan_skips_dir(entry("Node_Modules", 7, true)));
  EXPECT_FALSE(deep_scan_skips_dir(entry("Windows", 0, true)));          // the root is never skipped
  EXPECT_FALSE(deep_scan_skips_dir(entry("temp", 1, false)));            // a file
  EXPECT_FALSE(deep_scan_skips_dir(entry("temp", 1, false, true)));      // a link
  EXPECT_FALSE(deep_scan_skips_dir(entry("temps", 1, true)));
  EXPECT_TRUE(deep_scan_skips_dir(entry("TEMP", 1, true)));
}

TEST_F(DeepScan, NetworkDrivesAreNotWalked) {
  fs::path n = drive("n", platform::DriveType::network);
  test::make_game_folder(n / "deep" / "ZARO 26", {});
  GameDiscoveryResult r = run();
  EXPECT_TRUE(r.deep_scan_performed);
  EXPECT_TRUE(r.candidates.empty());
  // The typical-folder probe looks at network drives all the same.
  test::make_game_folder(n / "Games" / "ZARO 26", {});
  EXPECT_EQ(run().candidates.size(), 1u);
}

TEST_F(DeepScan, LinksAreNeverFollowed) {
  fs::path c = drive("c");
  fs::path d = drive("d");
  fs::path outside = test::make_game_folder(tmp_ / "outside" / "ZARO 26", {});
  fs::create_directory_symlink(tmp_ / "outside", c / "junction");
  fs::create_symlink(outside / "ZARO26.exe", c / "ZARO26.exe");
  fs::create_directory_symlink(c, c / "loop");  // a loop back to the drive root
  GameDiscoveryResult r = run();
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_FALSE(r.truncated);

  // Through its real path on another drive it is found.
  fs::rename(tmp_ / "outside", d / "outside");
  GameDiscoveryResult again = run();
  ASSERT_EQ(again.candidates.size(), 1u);
  EXPECT_EQ(again.candidates[0].path, fs::canonical(d / "outside" / "ZARO 26").string());
}

TEST_F(DeepScan, FolderBudgetCoversAllDrivesTogether) {
  fs::path c = drive("c");
  for (int i = 0; i < 9; ++i) fs::create_directory(c / ("f" + std::to_string(i)));  // 10 folders with the root
  fs::path d = drive("d");
  test::make_game_folder(d / "x" / "ZARO 26", {.markers = std::vector<std::string>{"Patch", "Core"}});
  // On d the root and "x" come before the game's folder: it is the 13th folder.
  for (std::size_t budget : {10u, 11u, 12u}) {
    fake_.host.deep_scan.folder_budget = budget;
    GameDiscoveryResult r = run();
    EXPECT_TRUE(r.candidates.empty()) << budget;
    EXPECT_TRUE(r.truncated) << budget;
  }
  fake_.host.deep_scan.folder_budget = 13;
  GameDiscoveryResult r = run();
  ASSERT_EQ(r.candidates.size(), 1u);
  EXPECT_EQ(r.candidates[0].evidence.back(), "Игровая папка найдена при проверке локального диска.");
  EXPECT_TRUE(r.truncated);  // the executable inside was not reached
  fake_.host.deep_scan.folder_budget = 80000;
  GameDiscoveryResult all = run();
  EXPECT_FALSE(all.truncated);
  EXPECT_EQ(all.candidates.at(0).evidence.back(), "Исполняемый файл игры найден при проверке локального диска.");
}

TEST_F(DeepScan, DeadlineEndsTheWholeScan) {
  fs::path c = drive("c");
  for (int i = 0; i < 200; ++i) fs::create_directories(c / ("d" + std::to_string(i)) / "sub");
  fs::path d = drive("d");
  test::make_game_folder(d / "x" / "ZARO 26", {});
  // Every clock reading is a millisecond later: the 50 ms deadline passes on the first drive.
  std::int64_t ticks = 0;
  fake_.host.monotonic_now = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(++ticks)); };
  fake_.host.deep_scan.deadline = std::chrono::milliseconds(50);
  GameDiscoveryResult r = run();
  EXPECT_TRUE(r.truncated);
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_LT(ticks, 200);

  fake_.host.deep_scan.deadline = std::chrono::milliseconds(100000);
  GameDiscoveryResult enough = run();
  EXPECT_FALSE(enough.truncated);
  EXPECT_EQ(enough.candidates.size(), 1u);
}

TEST_F(DeepScan, UnreadableFoldersAreReportedUpToSixteen) {
  test::open_for_everyone(tmp_.path());
  fs::path c = drive("c");
  test::open_for_everyone(c);
  for (int i = 0; i < 20; ++i) {
    fs::path locked = c / ("locked" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    fs::create_directory(locked);
    fs::create_directory(locked / "inside");
    fs::permissions(locked, fs::perms::none);
  }
  int code = test::run_unprivileged([&] {
    GameDiscoveryResult r = run();
    if (r.inaccessible_locations.size() != 16) return 1;
    if (!r.truncated) return 2;
    for (const auto& place : r.inaccessible_locations)
      if (place.find((c / "locked").string()) != 0) return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(DeepScan, UnreadableSpellingsDifferingInCaseCountOnce) {
  test::open_for_everyone(tmp_.path());
  fs::path c = drive("c");
  test::open_for_everyone(c);
  for (const char* name : {"X", "x"}) {
    fs::create_directory(c / name);
    fs::permissions(c / name, fs::perms::none);
  }
  int code = test::run_unprivileged([&] {
    GameDiscoveryResult r = run();
    if (r.inaccessible_locations.size() != 1) return 1;
    if (r.truncated) return 2;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kvn::discovery
