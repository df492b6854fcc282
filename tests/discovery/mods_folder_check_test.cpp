// The mods folder check: the input forms, the overlap with a game folder
// (letter case, links) and the write probe on writable and read-only folders.
#include "discovery/mods_folder_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/full_disk.h"
#include "support/temp_dir.h"
#include "unprivileged.h"

namespace kvn::discovery {
namespace {

namespace fs = std::filesystem;

bool folder_is_empty(const fs::path& folder) { return fs::is_empty(folder); }

TEST(ModsFolderCheck, BlankMissingAndFileInputs) {
  test::TempDir tmp;
  for (const char* blank : {"", "   ", "\"\"\"", " \" \" "}) {
    ModsPathCheck c = validate_mods_folder(blank, std::nullopt);
    EXPECT_EQ(c.input_path, blank);
    EXPECT_EQ(c.resolved_path, std::nullopt);
    EXPECT_FALSE(c.exists || c.is_directory || c.writable || c.overlaps_game || c.valid);
    EXPECT_EQ(c.message, "Укажите отдельную папку для хранения модов.");
  }
  ModsPathCheck missing = validate_mods_folder((tmp / "none").string(), std::nullopt);
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.message, "Папка для модов не существует или сейчас недоступна.");
  test::write_file(tmp / "file.txt", "x");
  ModsPathCheck file = validate_mods_folder((tmp / "file.txt").string(), std::nullopt);
  EXPECT_TRUE(file.exists);
  EXPECT_FALSE(file.is_directory);
  EXPECT_EQ(file.resolved_path, std::nullopt);
  EXPECT_EQ(file.message, "Путь для модов должен указывать на папку.");
}

TEST(ModsFolderCheck, TextWithANulNamesNoFolder) {
  test::TempDir tmp;
  std::string input = tmp.path().string() + std::string(1, '\0') + "/x";
  ModsPathCheck c = validate_mods_folder(input, std::nullopt);
  EXPECT_FALSE(c.exists || c.valid || c.writable);
  EXPECT_EQ(c.message, "Папка для модов не существует или сейчас недоступна.");
  EXPECT_TRUE(folder_is_empty(tmp.path()));
}

TEST(ModsFolderCheck, WritableFolderPassesAndLeavesNoProbe) {
  test::TempDir tmp;
  fs::create_directories(tmp / "Mods");
  fs::create_directory_symlink(tmp / "Mods", tmp / "ModsLink");
  ModsPathCheck c = validate_mods_folder("\"" + (tmp / "ModsLink").string() + "/\"", std::nullopt);
  EXPECT_TRUE(c.exists && c.is_directory && c.writable && c.valid);
  EXPECT_FALSE(c.overlaps_game);
  EXPECT_EQ(c.resolved_path, fs::canonical(tmp / "Mods").string());
  EXPECT_EQ(c.message, "Папка существует и доступна для записи.");
  EXPECT_TRUE(folder_is_empty(tmp / "Mods"));
}

TEST(ModsFolderCheck, OverlapWithTheGameFolder) {
  test::TempDir tmp;
  fs::path game = tmp / "Games" / "ZARO 26";
  fs::create_directories(game / "Mods");
  fs::create_directories(tmp / "Games" / "ZARO 26 Mods");
  fs::create_directory_symlink(game, tmp / "GameLink");
  struct Case {
    fs::path mods;
    std::optional<std::string> game;
    bool overlaps;
  };
  const Case cases[] = {
      {game, game.string(), true},                                     // the same folder
      {game / "Mods", game.string() + "/", true},                       // inside
      {tmp / "Games", game.string(), true},                             // contains it
      {tmp / "GameLink", game.string(), true},                          // through a link
      {game, (tmp / "GameLink").string(), true},
      {tmp / "Games" / "ZARO 26 Mods", game.string(), false},           // the prefix ends at a separator
      {game, std::string("   "), false},                               // a blank game folder is not compared
      {game, (tmp / "missing").string(), false},                         // nor a missing one
      {game, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ModsPathCheck r = validate_mods_folder(c.mods.string(), c.game);
    EXPECT_EQ(r.overlaps_game, c.overlaps) << c.mods << " " << c.game.value_or("none");
    EXPECT_EQ(r.valid, !c.overlaps) << c.mods;
    if (c.overlaps) {
      EXPECT_TRUE(r.exists && r.is_directory);
      EXPECT_FALSE(r.writable);
      EXPECT_EQ(r.message, "Хранилище модов должно находиться вне папки игры.");
    }
  }
  EXPECT_TRUE(folder_is_empty(game / "Mods"));
}

TEST(ModsFolderCheck, GameFolderInOtherLetterCaseOverlaps) {
  // Keys ignore letter case, as the game's own file system does.
  test::TempDir tmp;
  fs::create_directories(tmp / "Game");
  fs::create_directories(tmp / "game");
  ModsPathCheck r = validate_mods_folder((tmp / "game").string(), (tmp / "Game").string());
  EXPECT_TRUE(r.overlaps_game);
}

TEST(ModsFolderCheck, ReadOnlyFolderIsNotWritable) {
  test::TempDir tmp;
  test::open_for_everyone(tmp.path());
  fs::path folder = tmp / "ReadOnly";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  int code = test::run_unprivileged([&] {
    ModsPathCheck r = validate_mods_folder(folder.string(), std::nullopt);
    if (r.writable || r.valid) return 1;
    if (r.message != "Нет доступа на запись в выбранную папку.") return 2;
    if (!r.exists || !r.is_directory) return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(folder_is_empty(folder));
}

// A check killed between creating and removing its probe leaves the probe
// behind; the next check removes it once its process is gone, and only then.
TEST(ModsFolderCheck, ProbesOfEndedProcessesAreRemoved) {
  test::TempDir tmp;
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  auto probe = [](long long pid, long long nanos) {
    return ".kvn-launcher-write-test-" + std::to_string(pid) + "-" + std::to_string(nanos) + ".tmp";
  };
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {probe(ended, now), true},             // its process has ended
      {probe(::getpid(), 1), true},          // the id now belongs to a process started long after
      {probe(::getpid(), now), false},       // a live process's probe is its own to remove
      {".kvn-launcher-write-test-x-1.tmp", false},
      {".kvn-launcher-write-test-" + std::to_string(ended) + "-1.bak", false},
      {"kvn-launcher-write-test-" + std::to_string(ended) + "-1.tmp", false},
  };
  for (const auto& c : cases) test::write_file(tmp / c.name, "KVN");
  // A link with a probe's name is not a probe.
  const std::string linked = probe(ended, now + 1);
  test::write_file(tmp / "target.txt", "kept");
  fs::create_symlink(tmp / "target.txt", tmp / linked);

  ModsPathCheck r = validate_mods_folder(tmp.path().string(), std::nullopt);
  EXPECT_TRUE(r.valid) << r.message;
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(tmp / linked));
  EXPECT_EQ(test::read_file(tmp / "target.txt"), "kept");
}

// A full disk is no lack of access: the check says there is no free space
// and gives the system's text, whether the probe's write or its flush fails.
TEST(ModsFolderCheck, AFullDiskSaysSo) {
  test::TempDir tmp;
  const fs::path folder = tmp / "Full";
  std::string why_not;
  auto said = test::run_on_full_disk(folder, 0, [&] {
    ModsPathCheck r = validate_mods_folder(folder.string(), std::nullopt);
    std::string leftovers;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename() != test::kFullDiskFiller) leftovers += " " + entry.path().filename().string();
    return std::string(r.writable || r.valid ? "valid" : "refused") + "\n" + r.message + "\n" + leftovers;
  }, &why_not);
  if (!said) GTEST_SKIP() << why_not;
  EXPECT_TRUE(said->starts_with("refused\nВ выбранной папке нет свободного места: No space left on device (os error 28)"))
      << *said;
  EXPECT_TRUE(said->ends_with("\n")) << "the probe stays behind: " << *said;
}

TEST(ModsFolderCheck, ProbeNameAndJsonForms) {
  std::string name = write_probe_name();
  EXPECT_TRUE(name.starts_with(".kvn-launcher-write-test-" + std::to_string(::getpid()) + "-"));
  EXPECT_TRUE(name.ends_with(".tmp"));
  EXPECT_NE(write_probe_name(), name);

  ModsPathCheck c{.input_path = "x", .exists = true, .is_directory = true, .message = "m"};
  EXPECT_EQ(mods_path_check_to_json_text(c),
            R"({"inputPath":"x","resolvedPath":null,"exists":true,"isDirectory":true,"writable":false,"overlapsGame":false,"valid":false,"message":"m"})");
  EXPECT_EQ(mods_path_check_to_json_value(c).dump(),
            R"({"exists":true,"inputPath":"x","isDirectory":true,"message":"m","overlapsGame":false,"resolvedPath":null,"valid":false,"writable":false})");
}

}  // namespace
}  // namespace kvn::discovery
