// The drive walk shared by lookups of the installed game. The drive is a
// real folder holding a pile of plain folders; the walk asks the discovery
// clock before each folder it enters, so every walk costs at least
// kFolders clock readings while a run without one costs a handful: the
// count of walks is the readings divided by kFolders. A game put on the
// drive after a walk is seen only once a lookup walks again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "discovery/test_feeds.h"
#include "app/catalog_dispatcher.h"
#include "app/catalog_state.h"
#include "app/library_folder.h"
#include "discovery/deep_scan_memo.h"
#include "discovery/fake_host.h"
#include "discovery/title_update_feed.h"
#include "fixtures/game_folder_fixtures.h"
#include "records/json_files.h"
#include "records/launcher_settings.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace kvn::app {
namespace {

using Json = nlohmann::json;
using std::chrono::minutes;

// Has to stay well above the few clock readings of a lookup that walks nothing, or walks_during()
// would count those as a walk.
constexpr int kFolders = 150;

// No version lookup of this program may reach the internet.
const bool kDriveWalkOfflineFeed = test::configure_offline_default_feed();

// The fixture ties one fake host, one clock and one memo together: fake_.host holds a pointer to
// memo_ and a clock callback that captures the fixture. drive_ and data_ are built from root_, so
// root_ must stay declared before them.
class DriveWalkReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDriveWalkOfflineFeed || true);
    // The old values are saved before the lines below overwrite them. An unset variable is kept as
    // nullopt, so TearDown() unsets it again instead of leaving it empty.
    for (const char* name : {"LOCALAPPDATA", "ProgramFiles(x86)"}) {
      if (const char* v = std::getenv(name)) saved_env_.emplace_back(name, v);
      else saved_env_.emplace_back(name, std::nullopt);
    }
    setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    unsetenv("ProgramFiles(x86)");  // no default Steam folder to try
    for (int k = 0; k < kFolders; ++k) fs::create_directories(drive_ / "pile" / std::to_string(k));
    fake_.add_drive(drive_.string());
    // Time stands still unless a test adds to elapsed_, so the age of a kept walk is exact, while
    // each reading still raises the counter that walks_during() depends on.
    fake_.host.monotonic_now = [this] {
      ++clock_readings_;
      return std::chrono::steady_clock::time_point(elapsed_);
    };
    fake_.host.deep_scan_memo = &memo_;
    // No game folder saved; the library in the test's folder.
    test::write_file(data_ / "launcher-settings.json", Json({{"modsLibraryPath", (root_ / "library").string()}}).dump());
    ASSERT_TRUE(records::write_json_bool_atomic(data_ / records::kCloudCatalogFile, false));
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

  // Integer division drops the readings made outside the folders: 3 readings give 0 walks, 153
  // give 1, 310 give 2. The count is right only while those extra readings stay below kFolders.
  template <typename Step>
  int walks_during(Step step) {
    const long before = clock_readings_;
    step();
    return static_cast<int>((clock_readings_ - before) / kFolders);
  }
  // Looks both editions up, as one "state" does.
  int walks_of_lookups(bool* found26 = nullptr) {
    // ZARO 27 is never put on the drive, so its lookup must fail with the same text whether the
    // walk is new or reused.
    return walks_during([&] {
      auto zaro26 = game_exe_for(data_, "ZARO26", &fake_.host);
      auto zaro27 = game_exe_for(data_, "ZARO27", &fake_.host);
      EXPECT_THAT(zaro27, FailsWith("Выберите папку ZARO 27 в настройках."));
      if (found26) *found26 = zaro26.has_value();
    });
  }
  void install_game_deep_on_the_drive() { test::make_game_folder(drive_ / "pile" / "7" / "ZARO 26", {}); }

  test::TempDir root_;
  fs::path drive_ = root_ / "c";
  fs::path data_ = root_ / "local" / std::string(kAppIdentifier);
  test::FakeHost fake_;
  discovery::DeepScanMemo memo_{minutes(5)};
  long clock_readings_ = 0;
  std::chrono::steady_clock::duration elapsed_{};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(DriveWalkReuse, BothEditionsShareOneWalkAndLaterLookupsReuseIt) {
  // Starts as true so that the false expected below can only come from the lookup.
  bool found = true;
  EXPECT_EQ(walks_of_lookups(&found), 1);
  EXPECT_FALSE(found);
  EXPECT_EQ(walks_of_lookups(), 0);
  // Four minutes is still inside the memo's five.
  elapsed_ += minutes(4);
  EXPECT_EQ(walks_of_lookups(), 0);
}

TEST_F(DriveWalkReuse, AGameInstalledAfterTheWalkIsSeenOnceTheWalkIsOldOrForgotten) {
  bool found = true;
  EXPECT_EQ(walks_of_lookups(&found), 1);
  install_game_deep_on_the_drive();
  EXPECT_EQ(walks_of_lookups(&found), 0);
  EXPECT_FALSE(found);  // the kept walk did not see it
  // The kept walk is now exactly five minutes old, which already counts as too old.
  elapsed_ += minutes(5);
  EXPECT_EQ(walks_of_lookups(&found), 1);
  EXPECT_TRUE(found);

  fs::remove_all(drive_ / "pile" / "7" / "ZARO 26");
  // The clock has not moved since the last walk, so only forget() can cause the next one. Without
  // it the removed game would still be reported as found.
  memo_.forget();
  EXPECT_EQ(walks_of_lookups(&found), 1);
  EXPECT_FALSE(found);
}

TEST_F(DriveWalkReuse, ASearchWalksAfreshAndTheLookupsAfterItUseItsWalk) {
  EXPECT_EQ(walks_of_lookups(), 1);
  install_game_deep_on_the_drive();
  // The copy shares the clock counter and the memo with fake_.host, but deep_scan_fresh is set on
  // the copy alone, so the later lookups may still reuse a walk.
  discovery::DiscoveryHost search = fake_.host;
  search.deep_scan_fresh = true;
  discovery::GameDiscoveryResult searched;
  EXPECT_EQ(walks_during([&] { searched = discovery::discover_game_installations({}, core::kAnyEdition, search); }), 1);
  ASSERT_EQ(searched.candidates.size(), 1u);
  EXPECT_TRUE(searched.deep_scan_performed);
  bool found = false;
  // No walk and yet the game is found: the search's findings have replaced the older ones, which
  // lacked it.
  EXPECT_EQ(walks_of_lookups(&found), 0);
  EXPECT_TRUE(found);
}

TEST_F(DriveWalkReuse, AnotherDriveListIsWalked) {
  EXPECT_EQ(walks_of_lookups(), 1);
  // The new drive is empty and adds only a few readings, so the one walk counted below comes from
  // going through the pile again.
  fs::create_directories(root_ / "d");
  fake_.add_drive((root_ / "d").string());
  EXPECT_EQ(walks_of_lookups(), 1);
  EXPECT_EQ(walks_of_lookups(), 0);
}

TEST_F(DriveWalkReuse, AReusedWalkReportsWhatTheWalkReported) {
  // With a budget of 75 a walk may not reach 150 readings, so walks_during() could not count it;
  // the two results are compared instead.
  fake_.host.deep_scan.folder_budget = kFolders / 2;  // the walk ends early
  discovery::GameDiscoveryResult first = discovery::discover_game_installations({}, 2, fake_.host);
  discovery::GameDiscoveryResult again = discovery::discover_game_installations({}, 2, fake_.host);
  EXPECT_TRUE(first.truncated);
  EXPECT_EQ(again.truncated, first.truncated);
  EXPECT_EQ(again.deep_scan_performed, first.deep_scan_performed);
  EXPECT_EQ(again.checked_sources, first.checked_sources);
  EXPECT_EQ(again.inaccessible_locations, first.inaccessible_locations);
}

TEST_F(DriveWalkReuse, OneStateReplyWalksOnceAndTheNextNone) {
  CatalogStateConfig config;
  config.discovery = &fake_.host;
  Json state;
  EXPECT_EQ(walks_during([&] {
              auto reply = build_catalog_state(data_, config);
              ASSERT_TRUE(reply) << reply.error();
              state = *reply;
            }),
            1);
  EXPECT_EQ(state["gameVersions"], Json({{"ZARO26", nullptr}, {"ZARO27", nullptr}}));
  EXPECT_EQ(walks_during([&] { ASSERT_TRUE(build_catalog_state(data_, config)); }), 0);
}

TEST_F(DriveWalkReuse, SavedSettingsMakeTheNextLookupWalk) {
  // apply_launcher_settings() is given no host, so the test's own memo is out of its reach and the
  // process-wide one is used. It is forgotten first because other tests in this process may have
  // left a walk in it.
  fake_.host.deep_scan_memo = &discovery::process_deep_scan_memo();
  discovery::process_deep_scan_memo().forget();
  EXPECT_EQ(walks_of_lookups(), 1);
  EXPECT_EQ(walks_of_lookups(), 0);
  LibraryMoveGuards guards{[](const fs::path&) -> Result<Json> { return Json::object(); },
                           []() -> Result<bool> { return false; }};
  records::LauncherSettings settings;
  settings.mods_library_path = (root_ / "library").string();
  ASSERT_THAT(apply_launcher_settings(data_, settings, guards), Succeeds());
  // Neither the clock nor the drive list has changed, and the saved library is the same folder as
  // before, so this walk is due to the save itself.
  EXPECT_EQ(walks_of_lookups(), 1);
}

TEST(DeepScanMemo, AWalkUnderWayWhenForgottenIsNotKept) {
  discovery::DeepScanMemo memo(minutes(5));
  const std::vector<discovery::ScanDrive> drives = {{"c", true}};
  // A clock that never moves rules out age as the reason for a new walk.
  auto now = [] { return std::chrono::steady_clock::time_point(); };
  int walks = 0;
  auto forgetting_walk = [&] {
    ++walks;
    // Called from inside the walk that findings() is running, so the memo must accept forget() at
    // that moment and then not keep the result.
    memo.forget();
    return discovery::DeepScanFindings{};
  };
  auto walk = [&] {
    ++walks;
    return discovery::DeepScanFindings{};
  };
  (void)memo.findings(drives, {}, false, now, forgetting_walk);
  (void)memo.findings(drives, {}, false, now, walk);
  (void)memo.findings(drives, {}, false, now, walk);
  // The first walk was forgotten while under way, the second was kept, and the third call reused
  // it.
  EXPECT_EQ(walks, 2);
  (void)memo.findings(drives, {.folder_budget = 5}, false, now, walk);  // other limits
  EXPECT_EQ(walks, 3);
}

}  // namespace
}  // namespace kvn::app
