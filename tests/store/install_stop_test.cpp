// An install asked to stop (the window's close) at each point it can stop
// at: it ends with its stop text and removes its work folder on the way
// out, leaving no release folder and no row; after the package is in place
// it finishes instead. The connected transfer from a catalog folder and the
// cloud transfer from the stand-in service each stop between two chunks.
#include <gtest/gtest.h>

#include <random>

#include "fake_service.h"
#include "platform/files.h"
#include "store/download_ticket.h"
#include "store/install_fixture.h"
#include "store/release_install.h"

namespace kvn::store {
namespace {

using test::kBuildA;
using test::kIdA;

// Bytes that deflate cannot shrink, so the archive spans many transfer chunks.
std::string stop_test_bytes(std::size_t size) {
  std::mt19937 random(64);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

class InstallStop : public ::testing::Test {
 protected:
  void SetUp() override {
    test::PackageFields package;
    package.extra_files.emplace_back("Data/big.bin", stop_test_bytes(1500 * 1024));
    a_ = test::build_release(work_.path(), test::release_fields(kIdA, kBuildA, "releases/a.zip"), package);
  }
  fs::path library() const { return root_ / "library"; }
  // Asks to stop once the watcher saw `point` and `more_calls` further
  // questions were answered "go on".
  void stop_after(std::string point, int more_calls) {
    config_.stage_watcher = [this, point](std::string_view seen) {
      points_.emplace_back(seen);
      if (seen == point) armed_ = true;
    };
    config_.stop_requested = [this, more_calls] {
      if (!armed_) return false;
      return asked_after_++ >= more_calls;
    };
  }
  // Nothing of the stopped install is left but install.lock, free again.
  void expect_nothing_left() {
    EXPECT_FALSE(test::has_entry_starting(library(), ".install-"));
    EXPECT_FALSE(fs::exists(library() / "releases" / kIdA));
    auto rows = list_installed_releases(library());
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(rows->empty());
    auto lock = platform::LockFile::try_acquire(library() / "install.lock");
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(lock->has_value()) << "install.lock is still held";
  }

  test::TempDir work_, root_;
  test::TestPublisher publisher_;
  test::BuiltRelease a_;
  InstallConfig config_;
  std::vector<std::string> points_;
  bool armed_ = false;
  int asked_after_ = 0;
};

TEST_F(InstallStop, StoppedAtEachPointBeforeThePlacingLeavesNothing) {
  const records::Connection connection = test::write_catalog_folder(root_ / "catalog", publisher_, {a_});
  const struct {
    const char* point;
    int more_calls;
    const char* last_point;  // the last stage the install reached
  } cases[] = {
      {"locked", 0, "locked"},
      {"download", 0, "download"},      // before the first byte
      {"download", 3, "download"},      // between two chunks of the transfer
      {"extract", 0, "extract"},        // the archive checked, nothing unpacked
      {"extracted", 0, "extracted"},    // unpacked, not checked
      {"validate", 0, "validate"},      // checked, not placed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " +" + std::to_string(c.more_calls));
    points_.clear();
    armed_ = false;
    asked_after_ = 0;
    stop_after(c.point, c.more_calls);
    auto stopped = install_catalog_release(library(), connection, kIdA, root_ / "data", config_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), kInstallStopped);
    ASSERT_FALSE(points_.empty());
    EXPECT_EQ(points_.back(), c.last_point);
    expect_nothing_left();
  }
  // Once the package is in place the install finishes: stopping then would
  // leave a release folder without its row.
  points_.clear();
  armed_ = false;
  asked_after_ = 0;
  stop_after("placed", 0);
  auto installed = install_catalog_release(library(), connection, kIdA, root_ / "data", config_);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(load_checked_installed_release(library(), kIdA));
  EXPECT_FALSE(test::has_entry_starting(library(), ".install-"));
}

TEST_F(InstallStop, CloudTransferStopsBetweenChunksAndAsksForNoRetry) {
  fake::FakeService service;
  service.add_release(a_.metadata, a_.archive);
  service.accept_token("player-token");
  ASSERT_TRUE(service.start());
  config_.service.base_address = service.base_address();
  config_.service.pause = [](std::chrono::milliseconds) {};
  config_.publisher_key = service.public_key_hex();
  stop_after("download", 2);
  auto client = open_api_client(config_.service);
  ASSERT_TRUE(client) << client.error();
  auto stopped = start_cloud_install(*client, library(), service.public_key_hex(), "player-token", kIdA,
                                     root_ / "data", config_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kInstallStopped);
  EXPECT_EQ(points_.back(), "download");
  EXPECT_EQ(service.archive_requests().size(), 1u);
  EXPECT_EQ(service.ticket_requests().size(), 1u);
  expect_nothing_left();
}

}  // namespace
}  // namespace kvn::store
