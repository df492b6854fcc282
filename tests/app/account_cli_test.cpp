// The account and community-link actions through "catalog-cli", as a real
// child process: account.lock held by this process keeps the child out, and
// a community link reaches the desktop's opener (a stand-in xdg-open).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kvn {
namespace {

namespace fs = std::filesystem;

struct AccountCli : ::testing::Test {
  test::TempDir dir;
  fs::path data = dir / "com.vantrel.launcher";
  test::ChildResult cli(std::vector<std::string> args, test::ChildOptions options = {}) {
    args.insert(args.begin(), "catalog-cli");
    options.env["LOCALAPPDATA"] = dir.path().string();
    // The key file of the data protection stays in the test's folder.
    options.env["XDG_CONFIG_HOME"] = (dir / "config").string();
    return test::run_child(KVN_LAUNCHER_EXE, args, options);
  }
};

TEST_F(AccountCli, AccountLockIsBusyAcrossProcesses) {
  fs::create_directories(data);
  auto held = platform::LockFile::try_acquire(data / "account.lock");
  ASSERT_TRUE(held && *held);
  for (const std::string action : {"account-status", "account-login", "account-logout"}) {
    auto r = cli({action});
    EXPECT_EQ(r.out, "{\"error\":\"Операция аккаунта уже выполняется. Повторите через несколько секунд.\"}\n") << action;
    EXPECT_EQ(r.exit_code, 1);
  }
  // The checkout option is judged before the lock.
  test::write_file(dir / "one-time.json", R"({"option":"one-time"})");
  EXPECT_EQ(cli({"account-checkout", (dir / "one-time.json").string()}).out,
            "{\"error\":\"Разовые покупки отключены. Выберите подписку Patreon.\"}\n");
  EXPECT_FALSE(fs::exists(dir / "config"));
}

TEST_F(AccountCli, CommunityLinkOpensTheMembershipPage) {
  const fs::path bin = dir / "bin";
  const fs::path record = dir / "opened.txt";
  test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.string() + ".part'\nmv '" +
                                         record.string() + ".part' '" + record.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  test::ChildOptions options;
  const char* path = std::getenv("PATH");
  options.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");

  test::write_file(dir / "patreon.json", R"({"id":"patreon"})");
  auto r = cli({"community-link", (dir / "patreon.json").string()}, options);
  EXPECT_EQ(r.out, "{\"opened\":true}\n");
  EXPECT_EQ(r.exit_code, 0);
  for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(test::read_file(record), "https://www.patreon.com/c/KORVANE/membership|");

  test::write_file(dir / "other.json", R"({"id":"Website"})");
  EXPECT_EQ(cli({"community-link", (dir / "other.json").string()}, options).out,
            "{\"error\":\"This channel is not available yet.\"}\n");
}

}  // namespace
}  // namespace kvn
