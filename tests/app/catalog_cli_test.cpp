// The "catalog-cli" way, run as a real child process of the built launcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/game_folder_fixtures.h"
#include "support/child_process.h"
#include "support/process_table_lock.h"
#include "support/sleeping_child.h"
#include "support/temp_dir.h"

namespace kvn {
namespace {

using test::ChildOptions;
using test::run_child;
using test::TempDir;

class CatalogCli : public testing::Test {
 protected:
  test::ChildResult cli(std::vector<std::string> args, ChildOptions options = {}) {
    args.insert(args.begin(), "catalog-cli");
    if (!options.env.contains("LOCALAPPDATA")) options.env["LOCALAPPDATA"] = dir.path().string();
    return run_child(KVN_LAUNCHER_EXE, args, options);
  }
  TempDir dir;
};

TEST_F(CatalogCli, PrintsOneCompactLineWithExitCodes) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int code;
  } cases[] = {
      {{}, "{\"error\":\"Не указано действие.\"}\n", 1},
      {{"progress"}, "null\n", 0},
      {{"no-such-action"}, "{\"error\":\"Неизвестная команда каталога.\"}\n", 1},
      {{"Progress"}, "{\"error\":\"Неизвестная команда каталога.\"}\n", 1},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CatalogCli, WritesObjectsWithKeysInByteOrderAndKeepsNonAscii) {
  test::write_file(dir / "com.vantrel.launcher/install-progress.json",
                   "{\n  \"total\": 10,\n  \"stage\": \"download\",\n  \"releaseId\": \"Мод\",\n  \"received\": 5,"
                   " \"error\": \"line\\nbreak \\\"q\\\"\"\n}");
  auto r = cli({"progress"});
  EXPECT_EQ(r.out,
            "{\"error\":\"line\\nbreak \\\"q\\\"\",\"received\":5,\"releaseId\":\"Мод\",\"stage\":\"download\","
            "\"total\":10}\n");
}

TEST_F(CatalogCli, AnEmptyLocalAppDataCountsAsUnset) {
  // Once the data folder became "com.vantrel.launcher" in the working folder.
  ChildOptions empty;
  empty.env["LOCALAPPDATA"] = "";
  empty.working_dir = dir.path().string();
  auto r = cli({"state"}, empty);
  EXPECT_EQ(r.out, "{\"error\":\"environment variable not found\"}\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "com.vantrel.launcher"));
}

TEST_F(CatalogCli, RequestFileIsReadBeforeTheEnvironment) {
  test::write_file(dir / "req.json", "{\"id\": 1}");
  test::write_file(dir / "bad.json", "{\"id\": ");
  test::write_file(dir / "big.json", std::string(8 * 1024 * 1024 + 1, ' '));
  ChildOptions no_env;
  no_env.env["LOCALAPPDATA"] = std::nullopt;

  auto r = cli({"progress"}, no_env);
  EXPECT_EQ(r.out, "{\"error\":\"environment variable not found\"}\n");
  EXPECT_EQ(r.exit_code, 1);

  r = cli({"progress", (dir / "missing.json").string()}, no_env);
  EXPECT_EQ(r.out, "{\"error\":\"No such file or directory (os error 2)\"}\n");
  EXPECT_EQ(r.exit_code, 1);

  r = cli({"progress", (dir / "big.json").string()});
  EXPECT_EQ(r.out, "{\"error\":\"Слишком большой файл метаданных.\"}\n");

  r = cli({"progress", (dir / "bad.json").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.out.starts_with("{\"error\":\"")) << r.out;

  r = cli({"progress", (dir / "req.json").string(), "x", "y"});
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CatalogCli, RefusesARequestFileReachedThroughALink) {
  test::write_file(dir / "real/req.json", "{}");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  auto r = cli({"progress", (dir / "link/req.json").string()});
  EXPECT_EQ(r.out, "{\"error\":\"Ссылки и junction в путях модов не поддерживаются.\"}\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(CatalogCli, EnvironmentValueThatIsNotUnicodeIsQuoted) {
  ChildOptions options;
  options.env["LOCALAPPDATA"] = std::string("/tmp/\xff\"x");
  auto r = cli({"progress"}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.out.starts_with("{\"error\":\"environment variable was not valid unicode: ")) << r.out;
}

TEST_F(CatalogCli, OnlyAnExactFirstArgumentSelectsTheWay) {
  // Anything else is the desktop; this build's test environment has no
  // window, so it must not print a catalog line.
  for (const char* near : {"Catalog-cli", "catalog-cli ", "catalog-clix"}) {
    ChildOptions options;
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["KVN_TEST_NO_WINDOW"] = "1";
    auto r = run_child(KVN_LAUNCHER_EXE, {near, "progress"}, options);
    EXPECT_EQ(r.out, "") << near;
  }
}

// The command-line way starts without the window's libraries and without
// those opened on first use (online, archives, large digests, text beyond
// ASCII): an action that needs none of them loads none of them. The
// loader's own list of the files it opened tells.
TEST_F(CatalogCli, AnOfflineActionStartsWithoutTheLibrariesItDoesNotNeed) {
  ChildOptions options;
  options.env["LD_DEBUG"] = "files";
  auto r = cli({"progress"}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  std::vector<std::string> loaded;
  for (std::size_t at = r.err.find("file="); at != std::string::npos; at = r.err.find("file=", at + 1)) {
    const std::size_t start = at + 5;
    loaded.push_back(r.err.substr(start, r.err.find_first_of(" \t\n", start) - start));
  }
  ASSERT_FALSE(loaded.empty()) << "the loader listed no files: " << r.err.substr(0, 2000);
  for (const std::string& file : loaded)
    for (const char* unwanted : {"libcurl", "libzip", "libz.so", "libbz2", "libcrypto", "libssl", "libicu", "libgtk", "libwebkit", "libgst"})
      EXPECT_EQ(file.find(unwanted), std::string::npos) << file;
}

// A saved ZARO 27 folder whose build has no fresh Title Update table makes
// "state" start the detached feed refresh, which is still opening libcurl
// and TLS (or waiting on a feed that cannot be reached) when the reply is
// written. Ending the process then must never meet libraries that the exit
// has begun to tear down: a crash there reads as a failed action to every
// caller, though the reply was complete. The race is rare per run, so the
// action is repeated; the test waits for each run, it times nothing.
TEST_F(CatalogCli, AnActionThatStartsAFeedRefreshEndsCleanlyEveryTime) {
  const std::filesystem::path data = dir / "com.vantrel.launcher";
  const std::filesystem::path game27 = dir / "games" / "ZARO 27";
  test::GameFolderLayout layout;
  layout.edition = 3;
  layout.installer_build = "1.0.200.1";
  test::make_game_folder(game27, layout);
  // A saved ZARO 26 folder too, so that no discovery walk makes each run slow.
  test::write_file(data / "launcher-settings.json",
                   "{\"zaro26InstallPath\": \"" + (dir / "no ZARO 26").string() + "\", \"zaro27InstallPath\": \"" +
                       game27.string() + "\", \"modsLibraryPath\": \"" + (dir / "library").string() + "\"}");
  test::write_file(data / "cloud-catalog.json", "false");
  int crashed = 0;
  std::string first_failure;
  for (int run = 0; run < 500; ++run) {
    auto r = cli({"state"});
    if (r.exit_code != 0 || !r.out.starts_with("{") || !r.out.ends_with("}\n")) {
      if (crashed++ == 0) first_failure = "exit " + std::to_string(r.exit_code) + ": " + r.out + r.err;
    }
  }
  EXPECT_EQ(crashed, 0) << first_failure;
}

// The window and browser tests run under own_pids.sh because a removal asks
// whether the game or a Play.exe runs: a stand-in that another suite started
// beside them made the launcher refuse. Under the wrapper it sees only what
// its own command started.
TEST_F(CatalogCli, UnderItsOwnPidNamespaceAPlayExeStartedBesideItIsNotSeen) {
  test::ProcessTableLock process_lock;
  const std::filesystem::path play = dir / "elsewhere" / "Play.exe";
  std::filesystem::create_directories(play.parent_path());
  std::filesystem::copy_file("/bin/sleep", play);
  test::SleepingChild beside(play);
  ASSERT_GT(beside.pid(), 0);
  test::write_file(dir / "uninstall.json", "{\"id\": \"korvane.test\"}");
  const std::string refusal = "{\"error\":\"Перед удалением закройте игру и Play.exe.\"}\n";

  // Seen from the same namespace, the stand-in is a game that runs.
  auto seen = cli({"uninstall", (dir / "uninstall.json").string()});
  ASSERT_EQ(seen.out, refusal) << seen.err;

  ChildOptions options;
  options.env["LOCALAPPDATA"] = dir.path().string();
  auto own = run_child("/bin/sh", {KVN_OWN_PIDS_SCRIPT, KVN_LAUNCHER_EXE, "catalog-cli", "uninstall",
                                   (dir / "uninstall.json").string()}, options);
  if (own.err.find("no pid namespace of its own") != std::string::npos) GTEST_SKIP() << own.err;
  EXPECT_NE(own.out, refusal);
  EXPECT_TRUE(own.out.starts_with("{")) << own.out << own.err;
}

}  // namespace
}  // namespace kvn
