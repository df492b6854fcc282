// The mods folder check: the input forms, the overlap with a game folder
// (letter case, links) and the write probe on writable and read-only folders.
#include "discovery/mods_folder_check.h"

#include <filesystem>

#include <gtest/gtest.h>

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
