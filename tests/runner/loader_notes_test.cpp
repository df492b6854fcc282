// The product folder's note of placed loaders keeps one entry per game
// folder, so a run of one edition that dies while its game runs cannot lose
// its loader to a launch of the other edition: every loader we placed goes
// once its own game is gone, and a note that does not read is set aside,
// never written over. Real files and a real child process killed
// with its loader placed; scripted process lists.
#include "runner/flow_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/package_fixtures.h"
#include "prepared/fake_steam_host.h"
#include "prepared/prepared_loader.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace kvn::runner {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ScriptedProcessTable;

ScriptedProcessTable::Answer listing(std::vector<platform::ProcessEntry> processes) { return {std::move(processes), {}}; }

class LoaderNotes : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.clock.real_pause = std::chrono::milliseconds(0);
    fs::create_directories(product);
    for (const auto& [folder, exe] : {std::pair{game26, "ZARO26.exe"}, std::pair{game27, "ZARO27.exe"}}) {
      fs::create_directories(folder);
      test::write_file(folder / exe, "MZ game");
    }
    prepared_folder = test::write_runtime_package(dir / "pkg").folder / "Package/Prepared Files";
  }
  // The scripted process list from now on: always these processes.
  void processes_now(std::vector<platform::ProcessEntry> processes) {
    table.answers = {listing(std::move(processes))};
    fake.host.processes = &table;
  }
  fs::path note() const { return product / std::string(kLoaderSessionFile); }
  static fs::path loader(const fs::path& game) { return game / "CryptBase.dll"; }

  // A runner that placed its loader beside `game` and was killed while the game ran.
  void killed_with_loader_placed(const fs::path& game, const std::string& exe) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto* guard = new SessionLoaderGuard(product, game, exe, fake.host);
      if (!guard->arm()) ::_exit(3);
      auto placed = prepared::install_prepared_loader(game, prepared_folder);
      if (!placed) ::_exit(4);
      guard->placed(*placed);
      char byte = 'x';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(5);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(loader(game)));
  }

  // One whole prepared launch of `game` that ends normally.
  void clean_launch(const fs::path& game, const std::string& exe) {
    SessionLoaderGuard guard(product, game, exe, fake.host);
    ASSERT_THAT(guard.arm(), Succeeds());
    auto placed = prepared::install_prepared_loader(game, prepared_folder);
    ASSERT_THAT(placed, Succeeds());
    guard.placed(*placed);
    ASSERT_THAT(guard.remove(), Succeeds());
    EXPECT_FALSE(fs::exists(loader(game)));
  }

  test::TempDir dir;
  fs::path product = dir / "Vantrel";
  fs::path game26 = dir / "OLVO ZARO 26";
  fs::path game27 = dir / "OLVO ZARO 27";
  fs::path prepared_folder;
  test::FakeSteamHost fake;
  ScriptedProcessTable table;
};

TEST_F(LoaderNotes, ALaunchOfTheOtherEditionKeepsTheEntryOfAGameStillRunning) {
  killed_with_loader_placed(game26, "ZARO26.exe");

  // A ZARO 27 launch while that ZARO 26 game still runs: its loader is in use.
  processes_now({{41, {"ZARO26.exe"}}});
  ASSERT_THAT(remove_leftover_session_loader(product, fake.host), Succeeds());
  EXPECT_TRUE(fs::exists(loader(game26)));
  clean_launch(game27, "ZARO27.exe");
  EXPECT_TRUE(fs::exists(note())) << "the ZARO 26 loader is still noted";
  EXPECT_TRUE(fs::exists(loader(game26)));

  // The next launch once that game has ended removes it, and the note goes with it.
  processes_now({});
  ASSERT_THAT(remove_leftover_session_loader(product, fake.host), Succeeds());
  EXPECT_FALSE(fs::exists(loader(game26)));
  EXPECT_FALSE(fs::exists(note()));
}

TEST_F(LoaderNotes, TwoKilledRunsLeaveOneEntryEachAndEachGoesWhenItsGameIsGone) {
  killed_with_loader_placed(game26, "ZARO26.exe");
  killed_with_loader_placed(game27, "ZARO27.exe");
  const json both = json::parse(test::read_file(note()));
  ASSERT_TRUE(both.is_array()) << both.dump();
  EXPECT_EQ(both, (json{{{"exe", "ZARO26.exe"}, {"gameFolder", game26.string()}},
                        {{"exe", "ZARO27.exe"}, {"gameFolder", game27.string()}}}));

  processes_now({{52, {"ZARO27.exe"}}});
  ASSERT_THAT(remove_leftover_session_loader(product, fake.host), Succeeds());
  EXPECT_FALSE(fs::exists(loader(game26)));
  EXPECT_TRUE(fs::exists(loader(game27))) << "its game still runs";
  EXPECT_EQ(json::parse(test::read_file(note())), (json{{{"exe", "ZARO27.exe"}, {"gameFolder", game27.string()}}}));

  processes_now({});
  ASSERT_THAT(remove_leftover_session_loader(product, fake.host), Succeeds());
  EXPECT_FALSE(fs::exists(loader(game27)));
  EXPECT_FALSE(fs::exists(note()));
}

// A note written before there was one entry per game folder holds that one
// entry alone; it is kept as the first entry of the list.
TEST_F(LoaderNotes, AnOlderSingleEntryNoteIsKept) {
  ASSERT_THAT(prepared::install_prepared_loader(game26, prepared_folder), Succeeds());
  test::write_file(note(), json{{"exe", "ZARO26.exe"}, {"gameFolder", game26.string()}}.dump());

  processes_now({{41, {"ZARO26.exe"}}});
  clean_launch(game27, "ZARO27.exe");
  EXPECT_EQ(json::parse(test::read_file(note())), (json{{{"exe", "ZARO26.exe"}, {"gameFolder", game26.string()}}}));

  processes_now({});
  ASSERT_THAT(remove_leftover_session_loader(product, fake.host), Succeeds());
  EXPECT_FALSE(fs::exists(loader(game26)));
  EXPECT_FALSE(fs::exists(note()));
}

// A note that does not read (cut short by a crash, or any other damage)
// names loaders nobody can know any more: it is set aside under another
// name, byte for byte, and the player is told where; the launch goes on
// and notes afresh. A second damaged note finds the first one's name taken.
TEST_F(LoaderNotes, ADamagedNoteIsSetAsideAndReportedNeverWrittenOver) {
  ASSERT_THAT(prepared::install_prepared_loader(game26, prepared_folder), Succeeds());
  const std::string whole = json{{{"exe", "ZARO26.exe"}, {"gameFolder", game26.string()}}}.dump();
  const std::string damaged[] = {
      whole.substr(0, whole.size() / 2),
      R"([{"exe": "ZARO26.exe", "gameFolder": 26}])",
      R"("ZARO26.exe")",
  };
  processes_now({});
  for (std::size_t i = 0; i < std::size(damaged); ++i) {
    SCOPED_TRACE(damaged[i]);
    test::write_file(note(), damaged[i]);
    auto cleaned = remove_leftover_session_loader(product, fake.host);
    ASSERT_THAT(cleaned, Succeeds());
    const fs::path aside = product / (i == 0 ? std::string("prepared-loader-session.damaged.json")
                                             : "prepared-loader-session.damaged-" + std::to_string(i + 1) + ".json");
    ASSERT_TRUE(cleaned->has_value());
    EXPECT_THAT(**cleaned, testing::HasSubstr("повреждена"));
    EXPECT_THAT(**cleaned, testing::HasSubstr(aside.string()));
    EXPECT_EQ(test::read_file(aside), damaged[i]);
    EXPECT_FALSE(fs::exists(note()));
    EXPECT_TRUE(fs::exists(loader(game26))) << "nothing tells that it is ours to remove";

    // The launch goes on and notes its own loader.
    clean_launch(game27, "ZARO27.exe");
    EXPECT_FALSE(fs::exists(note()));
  }
  EXPECT_EQ(test::read_file(product / "prepared-loader-session.damaged.json"), damaged[0]);
}

// A note damaged while a session runs is neither written over when that
// session's loader goes nor by the next session's own entry.
TEST_F(LoaderNotes, ASessionNeverWritesOverADamagedNote) {
  SessionLoaderGuard guard(product, game27, "ZARO27.exe", fake.host);
  ASSERT_THAT(guard.arm(), Succeeds());
  auto placed = prepared::install_prepared_loader(game27, prepared_folder);
  ASSERT_THAT(placed, Succeeds());
  guard.placed(*placed);
  const std::string cut = "[{\"exe\": \"ZARO26.exe\", \"gameFol";
  test::write_file(note(), cut);
  processes_now({});
  ASSERT_THAT(guard.remove(), Succeeds());
  EXPECT_FALSE(fs::exists(loader(game27)));
  EXPECT_EQ(test::read_file(note()), cut);

  SessionLoaderGuard next(product, game27, "ZARO27.exe", fake.host);
  ASSERT_THAT(next.arm(), Succeeds());
  EXPECT_EQ(test::read_file(product / "prepared-loader-session.damaged.json"), cut);
  EXPECT_EQ(json::parse(test::read_file(note())), (json{{{"exe", "ZARO27.exe"}, {"gameFolder", game27.string()}}}));
  ASSERT_THAT(next.remove(), Succeeds());
}

}  // namespace
}  // namespace kvn::runner
