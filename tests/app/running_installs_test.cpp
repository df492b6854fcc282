// The window's close and the installs of its process: the install action
// counts itself running, learns that it is to stop, and removes its work
// folder before the close's bounded wait ends; a wait whose bound passes
// first answers so, and the install still cleans up after it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/install_action.h"
#include "app/running_installs.h"
#include "records/connection.h"
#include "records/json_files.h"
#include "store/download_ticket.h"
#include "store/install_fixture.h"

namespace kvn::app {
namespace {

using test::kBuildA;
using test::kIdA;

class CloseStopsInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = test::build_release(work_.path(), test::release_fields(kIdA, kBuildA, "releases/a.zip"));
    test::write_file(data() / "launcher-settings.json",
                     nlohmann::json({{"modsLibraryPath", library().string()}}).dump());
    auto connection = test::write_catalog_folder(root_ / "catalog", publisher_, {a_});
    ASSERT_TRUE(records::write_connection_json(data() / records::kConnectionFile, connection));
    ASSERT_TRUE(records::write_json_bool_atomic(data() / records::kCloudCatalogFile, false));
  }
  fs::path data() const { return root_ / "data"; }
  fs::path library() const { return root_ / "library"; }
  // The install action on a thread of its own, held at its "download"
  // stage (its work folder made) until `hold` says go on.
  std::future<Result<distribution::Installed>> start_install(std::function<void()> hold) {
    config_.running = &running_;
    config_.install.stage_watcher = [this, hold = std::move(hold)](std::string_view point) {
      if (point != "download") return;
      at_download_.set_value();
      hold();
    };
    auto started = std::async(std::launch::async, [this] { return run_install_action(data(), kIdA, config_); });
    at_download_.get_future().wait();
    return started;
  }

  test::TempDir root_, work_;
  test::TestPublisher publisher_;
  test::BuiltRelease a_;
  RunningInstalls running_;
  InstallActionConfig config_;
  std::promise<void> at_download_;
};

TEST_F(CloseStopsInstall, TheInstallStopsAndRemovesItsWorkFolderWithinTheWait) {
  // Nothing runs yet: the wait ends at once.
  RunningInstalls idle;
  EXPECT_TRUE(idle.stop_and_wait(std::chrono::seconds(0)));

  // The install goes on only once it has been asked to stop.
  auto install = start_install([this] {
    while (!running_.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_TRUE(test::has_entry_starting(library(), ".install-"));
  EXPECT_TRUE(running_.stop_and_wait(std::chrono::seconds(120)));
  // By the time the wait ended, the install had cleaned up.
  EXPECT_FALSE(test::has_entry_starting(library(), ".install-"));
  EXPECT_FALSE(fs::exists(library() / "releases"));
  auto result = install.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), store::kInstallStopped);

  // Asked once, every later install of the process stops at once.
  config_.install.stage_watcher = {};
  auto later = run_install_action(data(), kIdA, config_);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), store::kInstallStopped);
  EXPECT_FALSE(test::has_entry_starting(library(), ".install-"));
}

TEST_F(CloseStopsInstall, AWaitWhoseBoundPassesFirstSaysSo) {
  std::atomic<bool> go_on{false};
  auto install = start_install([&] {
    while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // The install is held by the test, not by its speed.
  EXPECT_FALSE(running_.stop_and_wait(std::chrono::milliseconds(20)));
  go_on = true;
  auto result = install.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), store::kInstallStopped);
  EXPECT_FALSE(test::has_entry_starting(library(), ".install-"));
  EXPECT_TRUE(running_.stop_and_wait(std::chrono::seconds(0)));
}

}  // namespace
}  // namespace kvn::app
