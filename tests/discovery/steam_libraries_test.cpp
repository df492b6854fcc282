// Steam library reading: the quoted-line reader, roots from the registry and
// the program folders, library lists, manifest names and the game folders
// they point at.
#include "discovery/steam_libraries.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "discovery/game_discovery.h"
#include "core/editions.h"
#include "fake_host.h"
#include "fixtures/game_folder_fixtures.h"
#include "support/temp_dir.h"

namespace kvn::discovery {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryView;

TEST(QuotedLines, TokensAndEscapes) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"\t\"path\"\t\t\"D:\\\\SteamLibrary\"", {"path", "D:\\SteamLibrary"}},
      {"\"a\\\"b\" \"c\"", {"a\"b", "c"}},
      {"\"keep\\n\" \"x\"", {"keep\\n", "x"}},
      {"\"open token", {"open token"}},
      {"\"ends with backslash\\", {"ends with backslash\\"}},
      {"no quotes at all", {}},
      {"{", {}},
      {"\"\" \"\"", {"", ""}},
      {"\"1\" \"2\" \"3\"", {"1", "2", "3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_quoted_line(c.line), c.tokens) << c.line;
}

TEST(QuotedLines, PairsIgnoreNestingAndFindIsCaseBlind) {
  std::string text = "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"PATH\"\t\t\"C:\\\\Steam\"\r\n\t\t\"label\"\t\"\"\r\n"
                     "\t}\r\n\t\"1\" { \"Path\" \"E:\\\\Games\" }\n\"lonely\"\n\"last\" \"line\"";
  auto pairs = read_quoted_pairs(text);
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"PATH", "C:\\Steam"}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"1", "Path"}));  // the first two tokens of the line
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"last", "line"}));
  EXPECT_EQ(find_quoted_value(text, "path"), "C:\\Steam");
  EXPECT_EQ(find_quoted_value(text, "LABEL"), "");
  EXPECT_EQ(find_quoted_value(text, "lonely"), std::nullopt);
  EXPECT_TRUE(read_quoted_pairs("").empty());
}

class SteamLibraries : public ::testing::Test {
 protected:
  GameDiscoveryResult run(int edition = 2) { return discover_game_installations({}, edition, fake_.host); }
  std::vector<std::string> roots() {
    DiscoveryContext context;
    context.host = &fake_.host;
    return steam_roots(context);
  }
  test::TempDir tmp_;
  test::FakeHost fake_;
};

TEST_F(SteamLibraries, RootsFromRegistryAndProgramFoldersDeduplicated) {
  fake_.registry.set(RegistryHive::current_user, RegistryView::bits64, "SOFTWARE\\Valve\\Steam", "SteamPath",
                     "c:/program files (x86)/steam");
  fake_.registry.set(RegistryHive::local_machine, RegistryView::bits32, "SOFTWARE\\Valve\\Steam", "InstallPath",
                     "C:\\Program Files (x86)\\Steam");
  fake_.registry.set(RegistryHive::local_machine, RegistryView::bits64, "SOFTWARE\\Valve\\Steam", "InstallPath", "E:\\Steam\\");
  fake_.env["ProgramFiles(x86)"] = "/pf86";
  fake_.env["ProgramFiles"] = "/pf";
  EXPECT_EQ(roots(), (std::vector<std::string>{"c:/program files (x86)/steam", "E:\\Steam\\", "/pf86/Steam", "/pf/Steam"}));
}

TEST_F(SteamLibraries, LibrariesOnTwoDrivesAndTheirManifests) {
  fs::path steam = tmp_ / "c" / "Steam";
  fake_.registry.set(RegistryHive::current_user, RegistryView::bits64, "SOFTWARE\\Valve\\Steam", "SteamPath", steam.string());
  fs::path second = tmp_ / "d" / "SteamLibrary";
  fs::path third = tmp_ / "e" / "Games" / "SteamApps";  // a library named by its steamapps folder
  test::make_steam_library(steam, {});
  // Doubled backslashes in the file: the library list escapes them; the root again adds nothing.
  test::write_file(steam / "steamapps" / "libraryfolders.vdf",
                   test::library_folders_vdf({steam.string(), second.string(), third.string(), second.string() + "/"}));
  test::make_steam_library(second, {{.edition = 2, .installdir = "ZARO 26", .folder = {.installer_build = "1.0.139.20381"}}});
  // The manifest of ZARO 27 is taken by its name alone (no Steam id).
  fs::create_directories(third / "common");
  test::write_file(third / "appmanifest_9999.acf", test::app_manifest_text("9999", "OLVO ZARO 27", "Z27", "5"));
  test::make_game_folder(third / "common" / "Z27", {.edition = 3});
  // Names that are not manifests are not read.
  test::write_file(third / "AppManifest_1.acf", test::app_manifest_text("3104260", "x", "Z27", "5"));
  test::write_file(third / "appmanifest_2.ACF", test::app_manifest_text("3104260", "x", "Z27", "5"));

  GameDiscoveryResult r = run(core::kAnyEdition);
  ASSERT_EQ(r.candidates.size(), 2u);
  for (const auto& c : r.candidates) EXPECT_EQ(c.sources, (std::vector<std::string>{"Steam"}));
  EXPECT_EQ(r.candidates[0].game, "ZARO26");
  EXPECT_EQ(r.candidates[0].confidence, 100);
  EXPECT_EQ(r.candidates[0].game_version.steam_build_id, "18000001");
  EXPECT_EQ(r.candidates[1].game, "ZARO27");
  EXPECT_EQ(r.candidates[1].confidence, 99);  // 90 + 9
  EXPECT_EQ(r.candidates[1].evidence.back(), "Установка найдена через Steam appmanifest.");
}

TEST_F(SteamLibraries, ManifestWhoseFolderFailsTheCheckAddsNothing) {
  fs::path steam = tmp_ / "Steam";
  fake_.env["ProgramFiles(x86)"] = tmp_.path().string();
  test::make_steam_library(steam, {{.edition = 2, .installdir = "Broken", .folder = {.executable = false}},
                                   {.edition = 0, .installdir = "ZARO 24"}});
  GameDiscoveryResult r = run(core::kAnyEdition);
  ASSERT_EQ(r.candidates.size(), 1u);
  EXPECT_EQ(r.candidates[0].game, "ZARO24");
  EXPECT_EQ(r.checked_sources[1], "Steam libraries и appmanifest");
}

TEST_F(SteamLibraries, OtherEditionIsReadButNotACandidate) {
  fs::path steam = tmp_ / "Steam";
  fake_.env["ProgramFiles"] = tmp_.path().string();
  test::make_steam_library(steam, {{.edition = 1, .installdir = "Game"}});
  EXPECT_TRUE(run(2).candidates.empty());
  EXPECT_EQ(run(1).candidates.size(), 1u);
}

TEST_F(SteamLibraries, BrokenLibraryFilesAreSkipped) {
  fs::path steam = tmp_ / "Steam";
  fake_.env["ProgramFiles"] = tmp_.path().string();
  test::make_steam_library(steam, {{.edition = 2, .installdir = "ZARO 26"}});
  fs::path other = tmp_ / "Other";
  test::make_steam_library(other, {{.edition = 0, .installdir = "ZARO 24"}});
  // Not UTF-8, then oversized: the list is not read, the root's own manifests still are.
  for (std::string vdf : {test::library_folders_vdf({other.string()}) + "\xff",
                          test::library_folders_vdf({other.string()}) + std::string(8 * 1024 * 1024, ' ')}) {
    test::write_file(steam / "steamapps" / "libraryfolders.vdf", vdf);
    GameDiscoveryResult r = run(core::kAnyEdition);
    ASSERT_EQ(r.candidates.size(), 1u);
    EXPECT_EQ(r.candidates[0].game, "ZARO26");
  }
  test::write_file(steam / "steamapps" / "libraryfolders.vdf", test::library_folders_vdf({other.string()}));
  EXPECT_EQ(run(core::kAnyEdition).candidates.size(), 2u);
}

}  // namespace
}  // namespace kvn::discovery
