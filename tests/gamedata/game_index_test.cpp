// The path guard, the game folder check and the archive index, on synthetic
// game folders written by the fixtures.
#include "gamedata/game_index.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/text.h"
#include "fixtures/gamedata_fixtures.h"
#include "gamedata/portable_baseline.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::gamedata {
namespace {

namespace fs = std::filesystem;

// Hashes the whole input in a single call, as a reference for the digests and fingerprints the
// index builds. The buffer has room for the largest digest OpenSSL knows; length comes back as 32
// for SHA-256, which gives 64 hex digits.
std::string one_shot_sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return core::to_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

void touch(const fs::path& path) { test::write_file(path, ""); }

TEST(GamePathGuard, RefusesUnsafeNames) {
  test::TempDir dir;
  // These are refused from the name alone: the folder is empty, yet none of them gives a
  // missing-file error. They cover an empty name, a leading slash, a backslash, a colon, empty
  // parts, "." and ".." parts, and parts that end in a dot or a space.
  const char* names[] = {"", "/Data/layout.toc", "Data\\layout.toc", "C:x", "Data//layout.toc", "Data/layout.toc/",
                         "./Data", "Data/../x", "Data/layout.toc.", "Data /layout.toc", "..", "Data/\x01/../x"};
  for (const char* name : names) {
    auto path = resolve_game_relative_path(dir.path(), name);
    ASSERT_FALSE(path) << name;
    EXPECT_EQ(path.error(), std::string("Unsafe game-relative path: ") + name) << name;
  }
  // The size is passed so that the name keeps its zero byte; as a C string it would be just "a".
  // The message keeps the zero too: 27 characters of prefix and 3 of name make 30.
  auto nul = resolve_game_relative_path(dir.path(), std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), std::string("Unsafe game-relative path: a\0b", 30));
}

TEST(GamePathGuard, ResolvesRegularFilesAndNamesWhatStopsIt) {
  test::TempDir dir;
  touch(dir / "Data/inner space/ключ.toc");
  auto ok = resolve_game_relative_path(dir.path(), "Data/inner space/ключ.toc");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, dir / "Data/inner space/ключ.toc");

  // The path is followed part by part, so the error names Data/none, the first part that is
  // missing, and not the whole path.
  auto missing = resolve_game_relative_path(dir.path(), "Data/none/x.toc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "Data/none").string() + ": No such file or directory (os error 2)");

  auto folder = resolve_game_relative_path(dir.path(), "Data/inner space");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Not a regular game file: " + (dir / "Data/inner space").string());

  // The link's target is inside the game folder and holds the file, and it is still refused. The
  // message names the link, not the file behind it.
  fs::create_directory_symlink(dir / "Data/inner space", dir / "Data/linked");
  auto linked = resolve_game_relative_path(dir.path(), "Data/linked/ключ.toc");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Game index points to a link: " + (dir / "Data/linked").string());

  fs::create_symlink(dir / "Data/inner space/ключ.toc", dir / "Data/file-link.toc");
  auto file_link = resolve_game_relative_path(dir.path(), "Data/file-link.toc");
  ASSERT_FALSE(file_link);
  EXPECT_EQ(file_link.error(), "Game index points to a link: " + (dir / "Data/file-link.toc").string());
}

TEST(GameFolderCheck, FindsExactlyOneExecutable) {
  test::TempDir dir;
  EXPECT_THAT(find_game_executable(dir.path()),
              FailsWith("--game must name an ZARO26 or ZARO27 installation directory"));
  touch(dir / "ZARO27.exe");
  EXPECT_THAT(find_game_executable(dir.path()), SucceedsWith("ZARO27.exe"));
  touch(dir / "ZARO26.exe");
  EXPECT_THAT(find_game_executable(dir.path()), FailsWith("The game directory contains more than one ZARO executable"));

  const std::vector<std::string> candidates = {"b", "missing", "a", "folder"};
  touch(dir / "a");
  touch(dir / "b");
  fs::create_directory(dir / "folder");
  // Results keep the order of the candidates, unsorted, and a folder with a wanted name does not
  // count as a file.
  EXPECT_EQ(find_existing_files(dir.path(), candidates), (std::vector<std::string>{"b", "a"}));

  EXPECT_EQ(game_code_from_exe("ZARO26.exe"), "ZARO26");
  // ".exe" is removed as often as it ends the name, and only in lower case, so ZARO26.EXE is left
  // as it is.
  EXPECT_EQ(game_code_from_exe("ZARO27.exe.exe"), "ZARO27");
  EXPECT_EQ(game_code_from_exe("ZARO26.EXE"), "ZARO26.EXE");
}

TEST(GameFolderCheck, RefusedFolders) {
  test::TempDir dir;
  // make builds the folder only when its row is run, and message gets that folder because some
  // texts contain its path.
  struct Row {
    const char* name;
    std::function<fs::path()> make;
    std::function<std::string(const fs::path&)> message;
  };
  // Starts from a complete game folder and replaces just the executable, so a row built with it
  // has only the fault it sets up.
  auto game = [&](const char* name, const std::string& exe_bytes) {
    fs::path root = dir / name;
    test::write_game_folder(root, {});
    test::write_file(root / "ZARO26.exe", exe_bytes);
    return root;
  };
  const Row rows[] = {
      {"missing folder", [&] { return dir / "none"; },
       [](const fs::path&) { return std::string("Game directory: No such file or directory (os error 2)"); }},
      {"a file", [&] { touch(dir / "plain"); return dir / "plain"; },
       [](const fs::path&) { return std::string("--game must name the ZARO26 or ZARO27 installation directory"); }},
      {"empty folder", [&] { fs::create_directory(dir / "empty"); return dir / "empty"; },
       [](const fs::path&) { return std::string("--game must name an ZARO26 or ZARO27 installation directory"); }},
      {"one-byte executable", [&] { return game("short", "M"); },
       [](const fs::path&) { return std::string("unexpected end of file"); }},
      {"not MZ", [&] { return game("notmz", "ZM-----"); },
       [](const fs::path&) { return std::string("ZARO26.exe is not a Windows executable"); }},
      {"no Data layout",
       [&] {
         fs::path root = game("nolayout", "MZ");
         fs::remove(root / "Data/layout.toc");
         return root;
       },
       [](const fs::path& root) { return (root / "Data/layout.toc").string() + ": No such file or directory (os error 2)"; }},
      {"linked executable",
       [&] {
         fs::path root = game("linkedexe", "MZ");
         // The executable is moved out of the game folder and linked back under its old name, so
         // its bytes can still be read and only the link is wrong.
         fs::rename(root / "ZARO26.exe", dir / "real.exe");
         fs::create_symlink(dir / "real.exe", root / "ZARO26.exe");
         return root;
       },
       [&](const fs::path& root) { return "Game index points to a link: " + (root / "ZARO26.exe").string(); }},
  };
  for (const Row& row : rows) {
    fs::path folder = row.make();
    auto checked = check_game_directory(folder);
    ASSERT_FALSE(checked) << row.name;
    EXPECT_EQ(checked.error(), row.message(folder)) << row.name;
  }
}

TEST(GameFolderCheck, ReturnsTheCanonicalFolder) {
  test::TempDir dir;
  test::write_game_folder(dir / "game", {});
  fs::create_directory_symlink(dir / "game", dir / "alias");
  // The path goes through the link, back up and through it again. The game folder itself may be
  // reached by a link; the tests further down refuse links below it.
  auto checked = check_game_directory(dir / "alias/../alias");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, fs::canonical(dir / "game"));
}

TEST(GameIndex, ListsTheExecutableAndArchivesSortedWithDigestsForTablesAndCatalogs) {
  test::TempDir dir;
  test::GameFolder game = test::write_game_folder(dir / "game", {});
  // The extension is matched without regard to letter case, so the first three files are listed.
  // The rest are not: another extension or none, .bak last, a name that is only ".toc", and a file
  // outside Data.
  touch(dir / "game/Data/Win32/x.TOC");
  test::write_file(dir / "game/Data/Win32/y.Cat", "cat");
  test::write_file(dir / "game/Data/Win32/z.CAS", "cas!");
  touch(dir / "game/Data/Win32/readme.txt");
  touch(dir / "game/Data/Win32/noext");
  touch(dir / "game/Data/Win32/old.toc.bak");
  touch(dir / "game/Data/Win32/.toc");
  touch(dir / "game/outside.toc");

  auto index = build_game_index(dir / "game");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->root, fs::canonical(dir / "game"));
  EXPECT_EQ(index->data_layout, game.data_layout);
  ASSERT_TRUE(index->patch_layout);
  EXPECT_EQ(*index->patch_layout, game.patch_layout);

  std::vector<std::string> expected = game.archives;
  for (const char* extra : {"Data/Win32/x.TOC", "Data/Win32/y.Cat", "Data/Win32/z.CAS", "ZARO26.exe"}) expected.push_back(extra);
  // The index is sorted as a whole by path, so the executable is not first but comes after the
  // archives in Data and Patch.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> paths;
  for (const GameFile& f : index->files) paths.push_back(f.path);
  EXPECT_EQ(paths, expected);

  for (const GameFile& f : index->files) {
    const std::string lower = core::ascii_lower(f.path);
    // Content archives such as .cas and .sb are recorded by size alone; only these three
    // extensions also get a digest.
    const bool hashed = lower.ends_with(".toc") || lower.ends_with(".cat") || lower.ends_with(".exe");
    EXPECT_EQ(f.sha256.has_value(), hashed) << f.path;
    EXPECT_EQ(f.bytes, fs::file_size(dir / "game" / f.path)) << f.path;
    if (hashed) {
      EXPECT_EQ(*f.sha256, one_shot_sha256(test::read_file(dir / "game" / f.path))) << f.path;
    }
  }
  EXPECT_EQ(index->fingerprint, readonly_index_fingerprint(index->files));
}

TEST(GameIndex, PatchLayoutAndFolderAreOptional) {
  test::TempDir dir;
  test::write_game_folder(dir / "nopatchlayout", {});
  // Removing only the layout leaves the archives in Patch, which are still listed; with patch =
  // false below there is no folder at all.
  fs::remove(dir / "nopatchlayout/Patch/layout.toc");
  auto without_layout = build_game_index(dir / "nopatchlayout");
  ASSERT_TRUE(without_layout) << without_layout.error();
  EXPECT_FALSE(without_layout->patch_layout);
  EXPECT_TRUE(std::any_of(without_layout->files.begin(), without_layout->files.end(),
                          [](const GameFile& f) { return f.path.starts_with("Patch/"); }));

  test::write_game_folder(dir / "nopatch", {.patch = false});
  auto without_folder = build_game_index(dir / "nopatch");
  ASSERT_TRUE(without_folder) << without_folder.error();
  EXPECT_FALSE(without_folder->patch_layout);
  EXPECT_FALSE(std::any_of(without_folder->files.begin(), without_folder->files.end(),
                           [](const GameFile& f) { return f.path.starts_with("Patch/"); }));
}

TEST(GameIndex, RefusesLinksBelowTheGameFolder) {
  test::TempDir dir;
  test::write_game_folder(dir / "a", {});
  fs::rename(dir / "a/Patch", dir / "patch-elsewhere");
  fs::create_directory_symlink(dir / "patch-elsewhere", dir / "a/Patch");
  auto linked_half = build_game_index(dir / "a");
  ASSERT_FALSE(linked_half);
  // Patch/layout.toc is reached through the link before the walk begins.
  EXPECT_EQ(linked_half.error(), "Game index points to a link: " + (fs::canonical(dir / "a") / "Patch").string());
  // With the layout gone nothing goes through the link before the walk, so now the walk itself has
  // to notice that Patch is a link, and it gives another message.
  fs::remove(dir / "patch-elsewhere/layout.toc");
  EXPECT_THAT(build_game_index(dir / "a"), FailsWith("Patch is a linked directory"));

  test::write_game_folder(dir / "b", {});
  fs::create_symlink(dir / "b/Data/Win32/globals.toc", dir / "b/Data/Win32/alias.toc");
  auto linked_file = build_game_index(dir / "b");
  ASSERT_FALSE(linked_file);
  // The expected path starts from the canonical folder because the index resolves its root first.
  // The target sits in the same folder, but a link is still refused.
  EXPECT_EQ(linked_file.error(), "Cannot inspect linked game entry: " + (fs::canonical(dir / "b") / "Data/Win32/alias.toc").string());
}

TEST(GameIndex, DataLinkedAsAWholeIsRefused) {
  test::TempDir dir;
  test::write_game_folder(dir / "g", {});
  fs::rename(dir / "g/Data", dir / "data-elsewhere");
  fs::create_directory_symlink(dir / "data-elsewhere", dir / "g/Data");
  auto index = build_game_index(dir / "g");
  ASSERT_FALSE(index);
  // Data/layout.toc is looked up first, so the refusal comes from the path guard, not from the
  // walk.
  EXPECT_EQ(index.error(), "Game index points to a link: " + (fs::canonical(dir / "g") / "Data").string());
}

TEST(GameIndex, WalksTwentyLevelsBelowDataButNotTwentyOne) {
  test::TempDir dir;
  test::write_game_folder(dir / "g", {});
  fs::path deep = dir / "g/Data";
  for (int level = 1; level <= 20; ++level) deep /= "d";
  touch(deep / "deep.cas");
  auto ok = build_game_index(dir / "g");
  ASSERT_TRUE(ok) << ok.error();
  // A folder at level 21 fails the walk even with nothing in it; the limit is on folders, not on
  // the files they hold.
  fs::create_directory(deep / "d");
  auto too_deep = build_game_index(dir / "g");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "Game directory nesting limit exceeded");
}

// The limit counts the records already in the list, the executable's
// included, so a walk that starts from a nearly full list shows it without
// two hundred thousand files on disk.
TEST(GameIndex, FileCountLimitCountsEveryRecordInTheList) {
  test::TempDir dir;
  touch(dir / "Data/a.cas");
  touch(dir / "Data/sub/b.sb");
  touch(dir / "Data/c.txt");

  // Two places are free for a.cas and b.sb. c.txt is not an archive and must not take one, and a
  // list that ends exactly full is allowed.
  std::vector<GameFile> nearly_full(kGameIndexMaxFiles - 2, GameFile{"ZARO26.exe", 0, std::nullopt});
  ASSERT_TRUE(walk_game_archives(dir.path(), dir / "Data", 0, nearly_full));
  ASSERT_EQ(nearly_full.size(), kGameIndexMaxFiles);
  EXPECT_EQ(nearly_full[kGameIndexMaxFiles - 2].path, "Data/a.cas");
  EXPECT_EQ(nearly_full[kGameIndexMaxFiles - 1].path, "Data/sub/b.sb");

  std::vector<GameFile> one_short(kGameIndexMaxFiles - 1, GameFile{"ZARO26.exe", 0, std::nullopt});
  auto over = walk_game_archives(dir.path(), dir / "Data", 0, one_short);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Game file-count limit exceeded");
}

TEST(GameIndex, WalkVisitsEntriesInByteOrderDepthFirst) {
  test::TempDir dir;
  for (const char* name : {"Data/b.cas", "Data/a/z.cas", "Data/B.toc", "Data/a.sb", "Data/\xc3\xa9.cat", "Data/a/a.sb"})
    touch(dir / name);
  std::vector<GameFile> files;
  ASSERT_TRUE(walk_game_archives(dir.path(), dir / "Data", 0, files));
  std::vector<std::string> paths;
  for (const GameFile& f : files) paths.push_back(f.path);
  // Names are compared by byte within one folder: B (0x42) before a (0x61), and the accented name
  // (0xc3) last. Folder a comes before a.sb because its name is a prefix. Sorting whole paths
  // would differ: "." (0x2e) is below "/" (0x2f), so Data/a.sb would precede Data/a/a.sb.
  EXPECT_EQ(paths, (std::vector<std::string>{"Data/B.toc", "Data/a/a.sb", "Data/a/z.cas", "Data/a.sb", "Data/b.cas",
                                             "Data/\xc3\xa9.cat"}));

  std::vector<GameFile> more;
  touch(dir / "Data/bad\xff.cas");
  EXPECT_THAT(walk_game_archives(dir.path(), dir / "Data", 0, more), FailsWith("Non-Unicode game path"));
  // The literal is split so that c is not taken into the hex escape. Here a broken byte is also in
  // the extension, so this is not an archive.
  touch(dir / "Data/skipped\xff.t\xff" "c");
  EXPECT_FALSE(walk_game_archives(dir.path(), dir / "Data", 0, more));
  fs::remove(dir / "Data/bad\xff.cas");
  // The failed walks may have added records before they stopped, so the list is emptied for the
  // count below.
  more.clear();
  EXPECT_TRUE(walk_game_archives(dir.path(), dir / "Data", 0, more));
  // These are the six archives made at the start; the broken name of a file that is not an archive
  // causes no error.
  EXPECT_EQ(more.size(), 6u);
}

TEST(GameIndexFingerprint, StableAcrossRunsAndSensitiveToOneByteAndLetterCase) {
  test::TempDir dir;
  test::write_game_folder(dir / "g", {});
  auto first = build_game_index(dir / "g");
  auto second = build_game_index(dir / "g");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->fingerprint, second->fingerprint);
  EXPECT_EQ(first->fingerprint.size(), 64u);
  auto portable = portable_index_fingerprint(first->files);
  ASSERT_TRUE(portable) << portable.error();

  // One byte of a table of contents.
  std::string toc = test::read_file(dir / "g/Data/Win32/globals.toc");
  // Flipping the lowest bit leaves the size alone, so the digest is what must show the change.
  toc[toc.size() - 1] ^= 1;
  test::write_file(dir / "g/Data/Win32/globals.toc", toc);
  auto changed = build_game_index(dir / "g");
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->fingerprint, first->fingerprint);
  toc[toc.size() - 1] ^= 1;
  test::write_file(dir / "g/Data/Win32/globals.toc", toc);
  auto restored = build_game_index(dir / "g");
  ASSERT_TRUE(restored);
  // The file was written twice since the first index, so equal fingerprints show that file times
  // play no part.
  EXPECT_EQ(restored->fingerprint, first->fingerprint);

  // One byte more of a content archive, which is only sized.
  test::write_sized_file(dir / "g/Data/Win32/shared/cas_01.cas", 4097);
  auto longer = build_game_index(dir / "g");
  ASSERT_TRUE(longer);
  EXPECT_NE(longer->fingerprint, first->fingerprint);
  // Set back to 4096 so that letter case is the only difference when the file below is renamed.
  test::write_sized_file(dir / "g/Data/Win32/shared/cas_01.cas", 4096);

  // Letter case of one archive: the read-only fingerprint changes, the portable one does not.
  fs::rename(dir / "g/Data/Win32/globals.sb", dir / "g/Data/Win32/GLOBALS.sb");
  auto renamed = build_game_index(dir / "g");
  ASSERT_TRUE(renamed);
  EXPECT_NE(renamed->fingerprint, first->fingerprint);
  EXPECT_THAT(portable_index_fingerprint(renamed->files), SucceedsWith(*portable));
}

TEST(GameIndexFingerprint, FramesRecordsAsDocumentedInAnyInputOrder) {
  const std::vector<GameFile> single = {{"ZARO26.exe", 0, std::nullopt}};
  // The stream is the tag and a zero, then for each record its path, a zero, the size in 8 bytes
  // with the low byte first, the digest if there is one, and a closing zero.
  std::string stream = std::string("KVN-ZARO26-READONLY-INDEX-v1") + '\0' + "ZARO26.exe" + '\0' + std::string(8, '\0') + '\0';
  EXPECT_EQ(readonly_index_fingerprint(single), one_shot_sha256(stream));

  // 0x0102 is written as 02 01, and the digest goes in as its text, DD, neither lower-cased nor
  // decoded. The list has b first, but the stream is built in path order.
  const std::vector<GameFile> two = {{"b", 0x0102, "DD"}, {"a", 1, std::nullopt}};
  std::string framed = std::string("KVN-ZARO26-READONLY-INDEX-v1") + '\0';
  framed += std::string("a") + '\0' + std::string("\x01\0\0\0\0\0\0\0", 8) + '\0';
  framed += std::string("b") + '\0' + std::string("\x02\x01\0\0\0\0\0\0", 8) + "DD" + '\0';
  EXPECT_EQ(readonly_index_fingerprint(two), one_shot_sha256(framed));
  EXPECT_EQ(readonly_index_fingerprint(std::vector<GameFile>{two[1], two[0]}), one_shot_sha256(framed));
}

TEST(HashGameFiles, HashesNamesAsPassedThroughTheGuard) {
  test::TempDir dir;
  test::write_file(dir / "Data/locale.ini", "abc");
  test::write_file(dir / "Patch/initfs_win32", "");
  const std::vector<std::string> names = {"Data/locale.ini", "Patch/initfs_win32"};
  auto hashed = hash_game_files(dir.path(), names);
  ASSERT_TRUE(hashed) << hashed.error();
  // Records keep the names as passed. Files are hashed whatever their extension, unlike in the
  // index.
  const std::vector<GameFile> expected = {
      {"Data/locale.ini", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"Patch/initfs_win32", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}};
  EXPECT_EQ(*hashed, expected);
  // One missing file fails the whole call, and the error gives its full path.
  const std::vector<std::string> with_missing = {"Data/locale.ini", "Data/chunkmanifest"};
  EXPECT_THAT(hash_game_files(dir.path(), with_missing),
              FailsWith((dir / "Data/chunkmanifest").string() + ": No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace kvn::gamedata
