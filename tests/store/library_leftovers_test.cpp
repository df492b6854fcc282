// The sweep of a library's leftovers that nobody asked for (the window's
// start): it removes what killed installs, moves and write checks left,
// only when install.lock can be had at once, and never touches anything
// else; a library with nothing to remove gets nothing opened or made.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "store/install_fixture.h"
#include "store/library_leftovers.h"

namespace kvn::store {

inline void PrintTo(SweepOutcome outcome, std::ostream* out) {
  static constexpr const char* kNames[] = {"nothing_stale", "swept", "busy", "not_possible"};
  *out << kNames[static_cast<int>(outcome)];
}

namespace {

class IdleSweep : public ::testing::Test {
 protected:
  fs::path library() const { return root_ / "library"; }
  // Work folders of every kind a killed process leaves, and what must stay
  // beside them; answers the names that must go.
  std::vector<std::string> plant() {
    test::write_file(library() / ".install-Ab12Cd/download.part", std::string(70000, 'd'));
    test::write_file(library() / ".install-Ab12Cd/payload/Package/manifest.json", "{}");
    test::write_file(library() / ".relocate-Qq11Ww/Package/manifest.json", "{}");
    // What a sweep killed after its renames left.
    test::write_file(library() / ".stale-Zz99Yy/payload/Play.exe", "half");
    test::write_file(library() / "releases/some/build/Package/manifest.json", "kept");
    test::write_file(library() / ".broken-Kk22Jj/Package/manifest.json", "set aside, kept");
    test::write_file(library() / ".installer-notes", "not ours");
    test::write_file(library() / ".install-plain-file", "a file, not a work folder");
    // A link named like a work folder: neither it nor its target is ours.
    test::write_file(root_ / "outside/keep.txt", "outside");
    fs::create_symlink(root_ / "outside", library() / ".install-Lk00Lk");
    probes_ = test::plant_probe_leftovers(library(), root_ / "elsewhere");
    std::vector<std::string> gone = {".install-Ab12Cd", ".relocate-Qq11Ww", ".stale-Zz99Yy"};
    gone.insert(gone.end(), probes_.probes.begin(), probes_.probes.end());
    return gone;
  }
  void expect_kept_beside() {
    for (const char* name : {"releases", ".broken-Kk22Jj", ".installer-notes", ".install-plain-file", ".install-Lk00Lk"})
      EXPECT_TRUE(fs::exists(fs::symlink_status(library() / name))) << name;
    for (const auto& name : probes_.others) EXPECT_TRUE(fs::exists(fs::symlink_status(library() / name))) << name;
    EXPECT_EQ(test::read_file(root_ / "outside/keep.txt"), "outside");
    EXPECT_TRUE(fs::exists(root_ / "elsewhere/empty"));
  }

  test::TempDir root_;
  test::PlantedProbes probes_;
};

TEST_F(IdleSweep, RemovesLeftoversWhenTheLockIsFreeAndNothingElse) {
  const std::vector<std::string> gone = plant();
  EXPECT_EQ(sweep_idle_library(library()), SweepOutcome::swept);
  for (const auto& name : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(library() / name))) << name;
  EXPECT_FALSE(test::has_entry_starting(library(), ".stale-")) << "a set-aside folder is left";
  expect_kept_beside();
  auto lock = platform::LockFile::try_acquire(library() / "install.lock");
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(lock->has_value()) << "the sweep still holds install.lock";
}

TEST_F(IdleSweep, HeldLockLeavesEverything) {
  const std::vector<std::string> gone = plant();
  auto held = platform::LockFile::try_acquire(library() / "install.lock");
  ASSERT_TRUE(held && *held);
  const std::vector<std::string> before = test::folder_names(library());
  EXPECT_EQ(sweep_idle_library(library()), SweepOutcome::busy);
  EXPECT_EQ(test::folder_names(library()), before);
  EXPECT_EQ(test::read_file(library() / ".install-Ab12Cd/download.part"), std::string(70000, 'd'));
}

TEST_F(IdleSweep, NothingToRemoveOpensAndMakesNothing) {
  // No library folder yet, then one with only its releases and look-alikes.
  EXPECT_EQ(sweep_idle_library(library()), SweepOutcome::nothing_stale);
  EXPECT_FALSE(fs::exists(library()));
  test::write_file(library() / "releases/some/build/Package/manifest.json", "kept");
  test::write_file(library() / ".install-plain-file", "a file, not a work folder");
  EXPECT_EQ(sweep_idle_library(library()), SweepOutcome::nothing_stale);
  EXPECT_FALSE(fs::exists(library() / "install.lock"));
}

TEST_F(IdleSweep, LockFileBehindALinkIsNotOpened) {
  test::write_file(library() / ".install-Ab12Cd/download.part", "left");
  test::write_file(root_ / "elsewhere/lock", "");
  fs::create_symlink(root_ / "elsewhere/lock", library() / "install.lock");
  EXPECT_EQ(sweep_idle_library(library()), SweepOutcome::not_possible);
  EXPECT_TRUE(fs::exists(library() / ".install-Ab12Cd/download.part"));
}

}  // namespace
}  // namespace kvn::store
