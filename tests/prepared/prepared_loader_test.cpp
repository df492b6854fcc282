// Placing, recognising and removing CryptBase.dll beside a synthetic game.
#include "prepared/prepared_loader.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "prepared/builtin_prepared.h"
#include "prepared_fixture.h"

namespace kvn::prepared {
namespace {

namespace fs = std::filesystem;

const std::string kForeign = "Another CryptBase.dll is installed; prepared launch will not replace it";

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_);
    test::write_file(package_ / "CryptBase.dll", test::loader_stand_in());
  }
  fs::path loader() const { return game_ / "CryptBase.dll"; }

  test::TempDir dir_;
  fs::path game_ = dir_ / "game";
  fs::path package_ = dir_ / "prepared";
};

TEST(LoaderStandIn, HasTheExpectedDigest) { EXPECT_EQ(test::sha256_hex(test::loader_stand_in()), kExpectedLoaderSha256); }

TEST_F(Loader, InstallsOnceAndRemovesOnlyWhatItPlaced) {
  EXPECT_TRUE(inspect_prepared_loader(game_));
  auto first = install_prepared_loader(game_, package_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  EXPECT_EQ(test::read_file(loader()), test::loader_stand_in());
  EXPECT_TRUE(inspect_prepared_loader(game_));

  const auto written = fs::last_write_time(loader());
  auto second = install_prepared_loader(game_, package_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);
  EXPECT_EQ(fs::last_write_time(loader()), written);

  EXPECT_TRUE(remove_prepared_loader(game_, false));  // not placed by this session: stays
  EXPECT_TRUE(fs::exists(loader()));
  EXPECT_TRUE(remove_prepared_loader(game_, true));
  EXPECT_FALSE(fs::exists(loader()));
  EXPECT_TRUE(remove_prepared_loader(game_, true));  // already gone
}

TEST_F(Loader, NeverTouchesAForeignFile) {
  test::write_file(loader(), "MZ someone else's proxy");
  auto inspected = inspect_prepared_loader(game_);
  auto installed = install_prepared_loader(game_, package_);
  auto removed = remove_prepared_loader(game_, true);
  ASSERT_FALSE(inspected);
  ASSERT_FALSE(installed);
  ASSERT_FALSE(removed);
  EXPECT_EQ(inspected.error(), kForeign);
  EXPECT_EQ(installed.error(), kForeign);
  EXPECT_EQ(removed.error(), kForeign);
  EXPECT_EQ(test::read_file(loader()), "MZ someone else's proxy");
}

TEST_F(Loader, RefusesAFolderOrLinkUnderTheLoadersName) {
  fs::create_directory(loader());
  auto folder = inspect_prepared_loader(game_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Not a regular game file: " + loader().string());
  fs::remove(loader());

  test::write_file(dir_ / "ours.dll", test::loader_stand_in());
  fs::create_symlink(dir_ / "ours.dll", loader());
  auto linked = inspect_prepared_loader(game_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Game index points to a link: " + loader().string());
  EXPECT_FALSE(remove_prepared_loader(game_, true));
  EXPECT_TRUE(fs::is_symlink(loader()));
}

TEST_F(Loader, RefusesAPackageLoaderThatIsNotTheAcceptedOne) {
  test::write_file(package_ / "CryptBase.dll", "MZ a different loader");
  auto mismatch = install_prepared_loader(game_, package_);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "Prepared loader hash mismatch");
  EXPECT_FALSE(fs::exists(loader()));

  fs::remove(package_ / "CryptBase.dll");
  auto missing = install_prepared_loader(game_, package_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (package_ / "CryptBase.dll").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(loader()));
}

// A write that fails midway (here the file size limit, as a full disk would)
// leaves nothing in the game folder: no partial CryptBase.dll that later
// launches would refuse as foreign, and no temporary file either. The limit
// is set in a child process so the test process keeps its own.
TEST_F(Loader, AFailedWriteLeavesNoPartialLoader) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    auto installed = install_prepared_loader(game_, package_);
    if (installed) ::_exit(11);
    ::_exit(installed.error() == "File too large (os error 27)" ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(game_)) << fs::directory_iterator(game_)->path();

  // The next launch installs the loader as usual.
  auto placed = install_prepared_loader(game_, package_);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_TRUE(*placed);
  EXPECT_EQ(test::read_file(loader()), test::loader_stand_in());
}

}  // namespace
}  // namespace kvn::prepared
