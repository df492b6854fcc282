// The game-running check against a fake process table and against real
// child processes whose executables are named like the game, and the legacy
// mod launch check's three refusals.
#include "discovery/game_running.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "discovery/commands.h"
#include "fake_host.h"
#include "mod_file.h"
#include "support/temp_dir.h"
#include "support/process_table_lock.h"
#include "support/sleeping_child.h"

namespace kvn::discovery {
namespace {

namespace fs = std::filesystem;

using test::SleepingChild;

// Checks process lookup by name in two ways: against a FakeHost whose process list the test fills
// in, and against children started from a copy of, or a link to, /bin/sleep. The real-process
// tests poll with find_soon until the child's pid appears and ask their other questions
// afterwards, so a table that lags behind cannot decide the result. They take ProcessTableLock
// before starting a child, because such lookups see processes of other tests too. The remaining
// tests drive the mod launch check and compare its refusal texts.
bool contains(const std::vector<std::uint32_t>& ids, pid_t pid) {
  return std::find(ids.begin(), ids.end(), static_cast<std::uint32_t>(pid)) != ids.end();
}

// The process table needs a moment to show a freshly started program's name:
// looked for until it shows, for at most a minute (a loaded machine is slow).
std::vector<std::uint32_t> find_soon(std::string_view name, pid_t pid) {
  std::vector<std::uint32_t> ids;
  // 12000 rounds of 5000 microseconds come to 60 seconds of sleeping, with the time of the lookups
  // on top.
  for (int i = 0; i < 12000; ++i) {
    ids = find_processes_by_name(name);
    if (contains(ids, pid)) break;
    ::usleep(5000);
  }
  // After a timeout the last list is still returned, so it is the caller's contains check that
  // fails.
  return ids;
}

TEST(GameRunning, NamesComparedIgnoringAsciiCase) {
  test::FakeHost fake;
  struct Case {
    std::vector<std::string> names;
    bool running;
  };
  // The whole name has to match, so "ZARO26.exe.bak" does not count, while one matching name among
  // several is enough, as in {"sleep", "Play.exe"}. A process without names matches nothing.
  const Case cases[] = {
      {{"zaro26.EXE"}, true},        {{"PLAY.EXE"}, true},          {{"OLVOZARO26.exe"}, true},
      {{"TarsaFootballApp.exe"}, true}, {{"ZARO27.exe"}, false},     {{"ZARO26.exe.bak"}, false},
      {{"sleep", "Play.exe"}, true}, {{"Plаy.exe"}, false},  // a Cyrillic "а" is another letter
      {{}, false},
  };
  for (const auto& c : cases) {
    fake.processes = {{1, {"init"}}, {42, c.names}};
    EXPECT_EQ(is_game_running(fake.host), c.running) << testing::PrintToString(c.names);
  }
  // Ids 7 and 9 match in different letter case and 3 is skipped; comparing vectors pins the order
  // of the ids as well.
  fake.processes = {{7, {"Play.exe"}}, {3, {"init"}}, {9, {"play.exe"}}};
  EXPECT_EQ(find_processes_by_name("Play.exe", fake.host), (std::vector<std::uint32_t>{7, 9}));
  // A failed snapshot is reported as "not running" and as an empty list, so callers cannot tell it
  // from a table without the game.
  fake.snapshot_fails = true;
  EXPECT_FALSE(is_game_running(fake.host));
  EXPECT_TRUE(find_processes_by_name("Play.exe", fake.host).empty());
}

TEST(GameRunning, RealProcessStartedFromACopyNamedLikeTheGame) {
  // Locals are destroyed in reverse order: the child first, then its folder, and the lock last.
  test::ProcessTableLock process_lock;
  test::TempDir tmp;
  fs::copy_file("/bin/sleep", tmp / "ZARO26.exe");
  fs::permissions(tmp / "ZARO26.exe", fs::perms::owner_all);
  SleepingChild child(tmp / "ZARO26.exe");
  // Stops before the minute-long search. A pid of -1 would be cast to 4294967295 in contains and
  // looked for in vain.
  ASSERT_GT(child.pid(), 0);
  EXPECT_TRUE(contains(find_soon("zaro26.exe", child.pid()), child.pid()));
  // Asked after find_soon, when the table is known to show the name.
  EXPECT_TRUE(is_game_running());
}

TEST(GameRunning, RealProcessStartedThroughALinkNamedPlayExe) {
  test::ProcessTableLock process_lock;
  test::TempDir tmp;
  // The executable behind the link is still sleep, so the lookup has to go by the name the program
  // was started under.
  fs::create_symlink(fs::canonical("/bin/sleep"), tmp / "Play.exe");
  SleepingChild child(tmp / "Play.exe");
  ASSERT_GT(child.pid(), 0);
  EXPECT_TRUE(contains(find_soon("Play.exe", child.pid()), child.pid()));
  // The child is already visible here, so its absence from this list comes from the name and not
  // from a slow table.
  EXPECT_FALSE(contains(find_processes_by_name("ZARO27.exe"), child.pid()));
}

class ModLaunch : public ::testing::Test {
  // Held first and released last: this fixture's processes are the only named ones.
  kvn::test::ProcessTableLock process_lock_;

 protected:
  void SetUp() override {
    places_.working_dir = tmp_ / "work";
    fs::create_directories(places_.working_dir / "mods");
    test::write_file(places_.working_dir / "mods" / "Listed.tarsamod", test::mod_file_bytes({}));
    // Also a well-formed mod file, so that its location is what sets it apart from
    // Listed.tarsamod.
    test::write_file(tmp_ / "outside" / "Other.tarsamod", test::mod_file_bytes({}));
    fs::create_directory_symlink(places_.working_dir / "mods", tmp_ / "alias");
  }
  Status check(const std::string& path) {
    return check_mod_launch([] { return std::optional<ModScanSettings>(ModScanSettings{}); }, path, places_, fake_.host);
  }
  test::TempDir tmp_;
  test::FakeHost fake_;
  ModScanPlaces places_;
};

TEST_F(ModLaunch, AlwaysRefusesWithOneOfThreeTexts) {
  const std::string advice =
      "Для запуска именно выбранного мода установите его комплект Play.exe из каталога. Общая папка TarsaModData не "
      "подтверждает соответствие файлу .tarsamod.";
  // Four spellings of one file: plain, with ".", through the alias link and with "..". Sharing one
  // answer shows that the path is resolved before it is compared with the library folder.
  for (const std::string& listed : {(places_.working_dir / "mods" / "Listed.tarsamod").string(),
                                    (places_.working_dir / "mods" / "." / "Listed.tarsamod").string(),
                                    (tmp_ / "alias" / "Listed.tarsamod").string(),
                                    (places_.working_dir / "mods" / "sub" / ".." / "Listed.tarsamod").string()}) {
    // "sub/.." resolves on disk only if sub exists, so the folder is made before that spelling is
    // checked.
    if (listed.find("sub") != std::string::npos) fs::create_directories(places_.working_dir / "mods" / "sub");
    Status s = check(listed);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), advice) << listed;
  }
  Status outside = check((tmp_ / "outside" / "Other.tarsamod").string());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Лаунчер отказался открывать файл вне локальной библиотеки модов.");
  // This path is outside the library as well, yet the answer is the open error: a file that cannot
  // be found is reported before its location is judged.
  Status missing = check((tmp_ / "nope.tarsamod").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Не удалось открыть файл мода: No such file or directory (os error 2)");
}

TEST(ModLaunchCommand, RefusesAFileThatDoesNotExist) {
  test::TempDir tmp;
  Status s = launch_installed_mod(tmp.path(), (tmp / "missing.tarsamod").string());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("Не удалось открыть файл мода: "));
}

}  // namespace
}  // namespace kvn::discovery
