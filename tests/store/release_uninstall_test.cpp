// Release removal on a real library: each guard refuses before anything is
// deleted, a successful uninstall removes the folder (all builds under the
// release id) and the row, and a folder already gone leaves only the row.
#include "store/release_uninstall.h"

#include <gtest/gtest.h>

#include "installed_fixture.h"
#include "platform/files.h"
#include "store/installed_release.h"
#include "support/result_matchers.h"

namespace kvn::store {
namespace {

namespace fs = std::filesystem;

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dir_ / "Library";
    release_ = test::make_installed_release(library_, publisher_);
    ASSERT_TRUE(record_installed_release(library_, release_.installed).has_value());
  }
  const std::string& id() const { return release_.installed.release.id; }
  const std::string& build() const { return release_.installed.release.build_id; }
  fs::path release_dir() const { return library_ / "releases" / id(); }
  std::string rows() {
    return test::sql_value(library_ / "library.sqlite", "SELECT count(*) FROM installed_releases");
  }
  void expect_untouched() {
    EXPECT_TRUE(fs::exists(fs::path(release_.installed.directory) / "Package/manifest.json"));
    EXPECT_EQ(rows(), "1");
  }

  test::TempDir dir_;
  fs::path library_;
  test::TestPublisher publisher_;
  test::InstalledRelease release_;
};

TEST_F(UninstallTest, RefusalsDeleteNothing) {
  struct Case {
    fs::path library;
    std::string build_id;
    bool confirmed;
    std::string message;
  };
  const std::vector<Case> cases = {
      {library_, build(), false, "Подтвердите удаление мода с компьютера."},
      {"relative", build(), false, "Подтвердите удаление мода с компьютера."},
      {"relative", build(), true, "Неверный путь библиотеки."},
      {library_, "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617284", true,
       "Версия мода изменилась. Обновите библиотеку и подтвердите удаление ещё раз."},
      {library_, build() + " ", true, "Версия мода изменилась. Обновите библиотеку и подтвердите удаление ещё раз."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto removed = uninstall_release(c.library, id(), c.build_id, c.confirmed);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), c.message);
  }
  EXPECT_THAT(uninstall_release(library_, "4d5e6f70-8192-4dae-bfc0-3b4c5d6e7f80", build(), true),
              FailsWith("Этот мод не установлен."));
  expect_untouched();
}

TEST_F(UninstallTest, HeldLockRefusesAtOnce) {
  auto lock = platform::LockFile::try_acquire(library_ / "install.lock");
  ASSERT_TRUE(lock && *lock);
  EXPECT_THAT(uninstall_release(library_, id(), build(), true),
              FailsWith("Дождитесь завершения установки или удаления."));
  expect_untouched();
}

TEST_F(UninstallTest, LinkInsideTheTreeStopsBeforeAnyDeletion) {
  fs::create_directories(dir_ / "outside");
  test::write_file(dir_ / "outside/keep.txt", "keep");
  fs::create_directories(release_dir() / "old-build");
  fs::create_directory_symlink(dir_ / "outside", release_dir() / "old-build" / "junction");
  EXPECT_THAT(uninstall_release(library_, id(), build(), true), FailsWith(platform::kLinkRefusedMessage));
  expect_untouched();
  EXPECT_EQ(test::read_file(dir_ / "outside/keep.txt"), "keep");
}

TEST_F(UninstallTest, RemovesEveryBuildFolderAndTheRow) {
  test::write_file(release_dir() / "old-build/leftover.txt", "x");
  auto removed = uninstall_release(library_, id(), build(), true);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(fs::exists(release_dir()));
  EXPECT_TRUE(fs::exists(library_ / "releases"));
  EXPECT_EQ(rows(), "0");
  EXPECT_THAT(uninstall_release(library_, id(), build(), true), FailsWith("Этот мод не установлен."));
}

TEST_F(UninstallTest, FolderAlreadyGoneRemovesTheRowOnly) {
  fs::remove_all(release_dir());
  auto removed = uninstall_release(library_, id(), build(), true);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(rows(), "0");
}

}  // namespace
}  // namespace kvn::store
