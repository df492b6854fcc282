// Path text rules: Windows-style texts (both separators, drive roots,
// network roots, extended-length prefixes) and the game folder helpers.
#include "core/path_text.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kvn::core {
namespace {

namespace fs = std::filesystem;

TEST(PathText, ExtendedPrefixIsRemoved) {
  EXPECT_EQ(strip_extended_prefix("\\\\?\\C:\\Games\\ZARO 26"), "C:\\Games\\ZARO 26");
  EXPECT_EQ(strip_extended_prefix("\\\\?\\UNC\\server\\share\\x"), "\\\\server\\share\\x");
  EXPECT_EQ(strip_extended_prefix("C:\\x"), "C:\\x");
}

TEST(PathText, DriveRootsAreThreeCharacters) {
  EXPECT_TRUE(is_drive_root_text("C:\\"));
  EXPECT_TRUE(is_drive_root_text("d:/"));
  EXPECT_TRUE(is_drive_root_text("Ж:\\"));  // three characters, four bytes
  EXPECT_FALSE(is_drive_root_text("C:"));
  // This literal is C: followed by two backslashes, four characters, so it is refused even though
  // it names the same place.
  EXPECT_FALSE(is_drive_root_text("C:\\\\"));
  EXPECT_FALSE(is_drive_root_text("CC:\\"));
}

TEST(PathText, SplitKnowsEveryRootForm) {
  struct Case {
    const char* text;
    const char* root;
    bool absolute;
    std::vector<std::string> components;
  };
  // The drive letter keeps its case, but separators in the root come out as backslashes, so "c:/"
  // gives "c:\". A root can be present without being absolute, as "C:" in "C:relative\x" shows.
  // Doubled separators and "." yield no component, while ".." is kept for the caller to judge.
  const Case cases[] = {
      {"C:\\Games\\ZARO 26\\", "C:\\", true, {"Games", "ZARO 26"}},
      {"c:/games//./zaro 26", "c:\\", true, {"games", "zaro 26"}},
      {"C:relative\\x", "C:", false, {"relative", "x"}},
      {"\\\\server\\share\\Mods", "\\\\server\\share", true, {"Mods"}},
      {"\\\\?\\UNC\\server\\share\\Mods", "\\\\server\\share", true, {"Mods"}},
      {"\\\\?\\D:\\Mods", "D:\\", true, {"Mods"}},
      {"/home/user/Mods/", "\\", true, {"home", "user", "Mods"}},
      {"Mods\\..\\Lib", "", false, {"Mods", "..", "Lib"}},
      {"", "", false, {}},
  };
  for (const auto& c : cases) {
    auto parts = split_path_text(c.text);
    EXPECT_EQ(parts.root, c.root) << c.text;
    EXPECT_EQ(parts.root_is_absolute, c.absolute) << c.text;
    EXPECT_EQ(parts.components, c.components) << c.text;
  }
}

TEST(PathText, LibraryFolderShapeRules) {
  EXPECT_TRUE(path_text_is_absolute("D:\\Mods"));
  EXPECT_TRUE(path_text_is_absolute("/srv/mods"));
  EXPECT_FALSE(path_text_is_absolute("Mods"));
  // D:Mods names a folder relative to the current folder of drive D, so having a drive letter is
  // not enough.
  EXPECT_FALSE(path_text_is_absolute("D:Mods"));

  EXPECT_TRUE(path_text_has_final_name("D:\\Mods"));
  EXPECT_FALSE(path_text_has_final_name("D:\\"));
  EXPECT_FALSE(path_text_has_final_name("/"));
  // ".." is a last component but not a name, so a path ending in it has no final name.
  EXPECT_FALSE(path_text_has_final_name("D:\\Mods\\.."));

  EXPECT_TRUE(path_text_has_parent_component("D:\\Mods\\..\\Lib"));
  // Components are compared whole: "..Lib" merely begins with two dots and is an ordinary folder
  // name.
  EXPECT_FALSE(path_text_has_parent_component("D:\\Mods\\..Lib"));
}

TEST(PathText, EqualityIgnoresSeparatorsButNotCase) {
  EXPECT_TRUE(path_texts_equal("D:\\Mods\\", "D:/Mods/."));
  EXPECT_TRUE(path_texts_equal("D:\\\\Mods\\\\Lib", "D:/Mods/Lib"));
  EXPECT_TRUE(path_texts_equal("/home/u/Mods", "/home//u/./Mods/"));
  EXPECT_FALSE(path_texts_equal("D:\\Mods", "d:\\mods"));
  EXPECT_FALSE(path_texts_equal("D:\\Mods", "D:Mods"));
  // ".." is not folded away: the components Mods, "..", Lib differ from the single Lib, even if
  // both lead to the same folder on disk.
  EXPECT_FALSE(path_texts_equal("D:\\Mods\\..\\Lib", "D:\\Lib"));
}

TEST(PathText, KeyContainmentNeedsASeparator) {
  // The arguments are keys, already in lower case and with backslashes, as game_path_key_text
  // makes them; raw path texts would not compare properly.
  EXPECT_TRUE(path_key_is_within("d:\\games\\zaro 26\\mods", "d:\\games\\zaro 26"));
  EXPECT_FALSE(path_key_is_within("d:\\games\\zaro 26 mods", "d:\\games\\zaro 26"));
  // Containment is strict: a folder is not within itself. path_keys_overlap adds equality and
  // accepts either argument as the outer one, as the next two expectations show.
  EXPECT_FALSE(path_key_is_within("d:\\games", "d:\\games"));
  EXPECT_TRUE(path_keys_overlap("d:\\games", "d:\\games\\zaro 26"));
  EXPECT_TRUE(path_keys_overlap("d:\\games", "d:\\games"));
  EXPECT_FALSE(path_keys_overlap("d:\\games2", "d:\\games"));
  // A game folder at a drive root ("c:" once its separator is removed) holds every folder of the drive.
  EXPECT_TRUE(path_key_is_within("c:\\mods", "c:"));
}

TEST(PathText, LastComponent) {
  EXPECT_EQ(last_path_component("C:\\Games\\ZARO 26\\"), "ZARO 26");
  EXPECT_EQ(last_path_component("/home/u/x"), "x");
  EXPECT_EQ(last_path_component("C:\\"), "");
}

TEST(PathText, LossyUtf8ReplacesInvalidBytes) {
  EXPECT_EQ(lossy_utf8("abc"), "abc");
  // The literal is cut after \xFF because b is a hex digit and would otherwise be read as part of
  // the escape.
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // One U+FFFD per maximal ill-formed subsequence.
  EXPECT_EQ(lossy_utf8("\xE2\x82z"), "\uFFFDz");
  // After F0 the next byte must be 90 to BF, so 80 cannot continue it. F0 is replaced alone and
  // each 80 is then a stray byte, four replacements in all. The surrogate ED A0 80 and the too
  // large F4 90 80 80 break at their second byte in the same way.
  EXPECT_EQ(lossy_utf8("\xF0\x80\x80\x80"), "\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(lossy_utf8("\xF4\x90\x80\x80"), "\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(lossy_utf8("\x80\x80"), "\uFFFD\uFFFD");
  // Explicit lengths carry the NUL through. The expected text has four bytes: the NUL and the
  // three bytes of U+FFFD.
  EXPECT_EQ(lossy_utf8(std::string("\0\xC0", 2)), std::string("\0\uFFFD", 4));
}

TEST(CleanInputPath, TrimsQuotesAndExpandsReferences) {
  // EMPTY is set to nothing, which differs from a name that is not set: "a%EMPTY%b" becomes "ab",
  // while "%MISSING%\x" stays as typed because the lookup returns nullopt.
  std::map<std::string, std::string> vars = {{"GAMES", "D:\\Games"}, {"EMPTY", ""}};
  // The lambda holds vars by reference, so vars has to outlive every call made through env.
  EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* in;
    const char* out;
  };
  // Quotes at the ends go however many there are and need not pair up: three before x and two
  // after it leave "x". A percent sign without a partner, as in "100% sure", and the empty name in
  // "%%x" stay as they are.
  const Case cases[] = {
      {"  \"D:\\Games\\ZARO 26\"  ", "D:\\Games\\ZARO 26"},
      {"\"\"\"x\"\"", "x"},
      {"\" \u00a0inner \"", "inner"},  // white space inside the quotes is trimmed too
      {"%GAMES%\\ZARO 26", "D:\\Games\\ZARO 26"},
      {"%MISSING%\\x", "%MISSING%\\x"},
      {"a%EMPTY%b", "ab"},
      {"100% sure", "100% sure"},
      {"%GAMES%%GAMES%", "D:\\GamesD:\\Games"},
      {"%%x", "%%x"},
      {"\u3000\"\"\u3000", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_input_path(c.in, env), c.out) << c.in;
}

TEST(DisplayPath, FormsOfEveryRoot) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Trailing separators go unless they belong to a root, so "C:\" and "C:/" stay whole. Unlike the
  // key, the display form keeps the case and the kind of separator it was given: "/home/u/games//"
  // only loses its end.
  const Case cases[] = {
      {"C:\\Games\\ZARO 26\\", "C:\\Games\\ZARO 26"},
      {"C:\\", "C:\\"},
      {"C:/", "C:/"},
      {"\\\\?\\C:\\Games\\", "C:\\Games"},
      {"\\\\?\\UNC\\srv\\share\\", "\\\\srv\\share"},
      {"\\\\?\\C:\\", "C:\\"},
      {"/home/u/games//", "/home/u/games"},
      {"/", "/"},
      {"//", "/"},
      {"\\\\", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_path_text(c.in), c.out) << c.in;
  EXPECT_EQ(display_path(fs::path("/tmp/a/")), "/tmp/a");
}

TEST(GamePathKey, SpellingsOfOneFolderShareAKey) {
  std::string key = game_path_key_text("C:\\Games\\ZARO 26\\");
  EXPECT_EQ(key, "c:\\games\\zaro 26");
  EXPECT_EQ(game_path_key_text("c:/games/zaro 26"), key);
  EXPECT_EQ(game_path_key_text("\\\\?\\C:\\Games\\ZARO 26"), key);
  // Lowering reaches beyond ASCII, so Cyrillic folder names share a key as well.
  EXPECT_EQ(game_path_key_text("D:\\ИГРЫ"), "d:\\игры");
  // Slash paths get backslashes too, so a key serves for comparing and cannot be used to open the
  // folder on Linux.
  EXPECT_EQ(game_path_key_text("/Home/U/"), "\\home\\u");
}

TEST(ResolveDisplayPath, FollowsLinksAndKeepsUnresolvable) {
  test::TempDir tmp;
  fs::create_directories(tmp / "real" / "ZARO 26");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // The expected path is made canonical as well, since the temporary folder may itself lie behind
  // a link.
  fs::path canonical = fs::canonical(tmp / "real" / "ZARO 26");
  EXPECT_EQ(resolve_display_path(tmp / "link" / "ZARO 26" / ""), canonical);
  // Appending "" adds a trailing separator. For a folder that does not exist the path comes back
  // untouched, separator included; fs::path counts that separator when comparing.
  EXPECT_EQ(resolve_display_path(tmp / "missing" / ""), tmp / "missing" / "");
}

TEST(FolderName, NormalisedAsTheGameNamesAreCompared) {
  // Each run of characters that are neither letters nor digits becomes one space, and none is left
  // at the ends: "_", "-" and " (" each turn into a space, and ")" disappears.
  EXPECT_EQ(normalize_game_folder_name("OLVO_ZARO-26 (Steam)"), "olvo zaro 26 steam");
  EXPECT_EQ(normalize_game_folder_name("  ZARO   26  "), "zaro 26");
  EXPECT_EQ(normalize_game_folder_name("Ёлка_ZARO"), "ёлка zaro");
  EXPECT_EQ(normalize_game_folder_name("²"), "²");  // numeric: kept
}

// Letters and digits are lowered one character at a time: a lone sigma has
// no word around it, so it never takes its final form here.
TEST(FolderName, LowersEachLetterOnItsOwn) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ΟΔΟΣ Α", "οδοσ α"},
      {"STRAẞE ß", "straße ß"},
      {"İstanbul ı", "i̇stanbul ı"},
      {"Ⅻ ٢٦ 𐐀", "ⅻ ٢٦ 𐐨"},
      {"ǅ KΩ", "ǆ kω"},
      {"e\u0301", "e"},  // a combining mark is neither letter nor digit
      {"ZARO\xFF" "26", "zaro 26"},
      {"\xE2\x82ZARO", "zaro"},
      {"\u2028ZARO\u0085", "zaro"},
  };
  // Characters are sorted into kept and separating before they are lowered. İ lowers to i with a
  // combining dot and the dot survives, while the combining accent typed after e is dropped.
  // Invalid bytes separate like punctuation, so ZARO, FF, 26 gives "zaro 26".
  for (const Case& c : cases) EXPECT_EQ(normalize_game_folder_name(c.in), c.out) << c.in;
}

TEST(FolderName, MatchesPerEdition) {
  struct Case {
    int edition;
    const char* name;
    bool match;
  };
  // A short name has to be the whole folder name, "zaro 26" or "zaro26" once normalised. The long
  // one may stand among other words, as in "My OLVO ZARO26 copy". This is why "ZARO 26 Backup"
  // fails and "olvo zaro 24 ultimate" passes.
  const Case cases[] = {
      {2, "ZARO 26", true},
      {2, "zaro26", true},
      {2, "ZARO_26", true},
      {2, "OLVO ZARO 26", true},
      {2, "OLVO_ZARO-26 (Steam)", true},
      {2, "My OLVO ZARO26 copy", true},
      {2, "ZARO 26 Backup", false},  // neither equal nor "olvo zaro 26"
      {2, "ZARO 25", false},
      {2, "ZARO 260", false},
      {2, "", false},
      {3, "ZARO-27", true},
      {0, "olvo zaro 24 ultimate", true},
      {1, "ZARO26", false},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_name_matches_game(c.edition, c.name), c.match) << c.name;
  EXPECT_EQ(folder_name_matching_edition("ZARO 27"), 3);
  // Edition 0 is a real answer, so callers must test the optional for a value and not the number
  // for zero.
  EXPECT_EQ(folder_name_matching_edition("OLVO ZARO 24"), 0);
  EXPECT_EQ(folder_name_matching_edition("Steam"), std::nullopt);
}

TEST(FolderName, FullWidthLettersAreLettersButNotAscii) {
  // Ｚ is a letter whose lower case is ｚ, not z: no match.
  EXPECT_FALSE(folder_name_matches_game(2, "ＺＡＲＯ 26"));
  // A Cyrillic separator word still splits the name the same way.
  EXPECT_TRUE(folder_name_matches_game(2, "игра OLVO ZARO 26"));
}

}  // namespace
}  // namespace kvn::core
