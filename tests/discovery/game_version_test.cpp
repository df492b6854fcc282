// The installed game version: the installer record's build, the Steam build
// id of the nearest steamapps folder, the built-in tables and the feed
// fallback, and every malformed or oversized file giving null fields.
#include "discovery/game_version.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "discovery/builtin_title_updates.h"
#include "discovery/title_update_feed.h"
#include "fixtures/game_folder_fixtures.h"
#include "records/title_update_catalog.h"
#include "support/temp_dir.h"
#include "test_feeds.h"

namespace kvn::discovery {
namespace {

namespace fs = std::filesystem;

// Checks how an installed game's version is put together from independent sources. The build comes
// from __Installer/installerdata.xml, the built-in tables turn it into a Title Update, and the
// Steam build id comes from the manifest in the nearest steamapps folder above the game. The tests
// for tables and parsers call those functions directly, while the fixture tests lay out folders in
// a temporary directory and run detect on them. The feed is an offline one whose counter of
// started refreshes shows whether detection turned to it.
class GameVersion : public ::testing::Test {
 protected:
  // Edition 2 stands for ZARO 26 and is the default because most cases here use that game; 0, 1
  // and 3 are ZARO 24, 25 and 27.
  GameVersionInfo detect(const fs::path& folder, int edition = 2) { return detect_game_version(folder, edition, *feed_); }
  // Returns the game folder, not the file, since detection takes the folder and finds the record
  // below it.
  fs::path folder_with_xml(const std::string& name, const std::string& xml) {
    fs::path folder = tmp_ / name;
    test::write_file(folder / "__Installer" / "installerdata.xml", xml);
    return folder;
  }

  test::TempDir tmp_;
  // GoogleTest builds a new fixture for each test, so the count of started refreshes begins at
  // zero every time.
  std::unique_ptr<TitleUpdateFeed> feed_ = test::offline_feed();
};

TEST(BuiltInTables, Zaro26CatalogReadsWithItsExtraSourceKey) {
  auto catalog = records::title_update_catalog_from_json_text(builtin_zaro26_catalog_json());
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->schema_version, 1u);
  EXPECT_EQ(catalog->game, "ZARO26");
  EXPECT_EQ(catalog->updated_at, "2026-09-06");
  // Fatal on a mismatch, because front() and back() below are undefined on an empty list. The
  // newest build stands first and the oldest last.
  ASSERT_EQ(catalog->entries.size(), 30u);
  EXPECT_EQ(catalog->entries.front(), (records::TitleUpdateEntry{"1.0.139.20381", "1.6.6"}));
  EXPECT_EQ(catalog->entries.back(), (records::TitleUpdateEntry{"1.0.127.4828", "1.0.0"}));
}

TEST(BuiltInTables, ExampleBuildsMapToTheirTitleUpdates) {
  struct Case {
    int edition;
    const char* build;
    std::optional<std::string> title_update;
  };
  // A build is looked up in the table of its own edition alone: "1.0.84.4417" is Title Update 1
  // for edition 0 but gives nothing for edition 2. The last three rows cover such mismatches.
  const Case cases[] = {
      {2, "1.0.139.20381", "1.6.6"}, {2, "1.0.128.29120", "1.0.4"}, {2, "1.0.127.4828", "1.0.0"},
      {0, "1.0.84.4417", "1"},       {0, "1.0.120.18322", "19"},    {0, "1.0.83.56686", "0"},
      {1, "1.0.122.42314", "14.1"},  {1, "1.0.115.53355", "0"},     {3, "1.0.141.46637", "1.1.0"},
      {3, "1.0.140.25370", "1.0.0"}, {2, "1.0.84.4417", std::nullopt}, {0, "1.0.139.20381", std::nullopt},
      {3, "1.0.122.42314", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(builtin_title_update(c.edition, c.build), c.title_update) << c.build;
}

TEST(BuiltInTables, BundledCatalogHoldsItsThreeTables) {
  auto value = nlohmann::json::parse(builtin_game_version_catalog_json());
  // Indexing a missing key on this non-const value inserts null, whose size is 0, so a lost table
  // shows up as a wrong count.
  EXPECT_EQ(value["ZARO24"].size(), 23u);
  EXPECT_EQ(value["ZARO25"].size(), 25u);
  EXPECT_EQ(value["ZARO27"].size(), 6u);
  EXPECT_EQ(value["checkedAt"], "2026-09-07");
  EXPECT_EQ(value["zaro27CheckedAt"], "2026-10-28");
}

TEST(InstallerBuild, AttributeForms) {
  struct Case {
    const char* xml;
    std::optional<std::string> build;
  };
  // A build needs four dot-separated numbers and at most 32 bytes: "1.0.139." is 8 bytes, so 24
  // more digits pass and 25 do not. The attribute name has to match whole, which is why "versions"
  // is passed over, and the tag ends at the first ">", so a value after it is not seen.
  const Case cases[] = {
      {R"(<gameVersion version="1.0.139.20381"/>)", "1.0.139.20381"},
      {"<gameVersion version = '1.0.139.20381' />", "1.0.139.20381"},
      {"<gameVersion\n\tbuild=\"x\"\r\n version=\"1.0.1.2\">", "1.0.1.2"},
      {R"(<gameVersionInfo version="1.0.1.2">)", "1.0.1.2"},  // a longer tag name matches too
      {R"(<GameVersion version="1.0.1.2">)", std::nullopt},   // letter case counts
      {R"(<gameVersion versions="1.0.1.2" version="1.0.1.3">)", "1.0.1.3"},
      {R"(<gameVersion version="1.0.139">)", std::nullopt},
      {R"(<gameVersion version="1.0.139.x">)", std::nullopt},
      {R"(<gameVersion version="">)", std::nullopt},
      {R"(<gameVersion version="1.0.139.20381.5">)", std::nullopt},
      {R"(<gameVersion version="1.0.139.1234567890123456789012345">)", std::nullopt},  // 33 bytes
      {R"(<gameVersion version="1.0.139.123456789012345678901234">)", "1.0.139.123456789012345678901234"},  // 32
      {R"(<gameVersion version="1.0.1.2" version="1.0.1.3">)", "1.0.1.2"},
      {R"(<gameVersion version="bad" version="1.0.1.3">)", std::nullopt},  // the first one decides
      {R"(<gameVersion = "x" version="1.0.1.2">)", "1.0.1.2"},  // a stray "=" is skipped
      {R"(<gameVersion version="1.0.1.2)", std::nullopt},        // no ">"
      {R"(<gameVersion version="1.0.1.2 >)", std::nullopt},      // closing quote missing
      {R"(<gameVersion version>x="1.0.1.2")", std::nullopt},
      {"no tag at all", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_installer_build(c.xml), c.build) << c.xml;
}

TEST(AcfValue, QuotedLines) {
  // Mixes CRLF and LF line ends and leaves the last line unterminated, so the reader has to cope
  // with all three.
  const std::string text = "\"AppState\"\r\n{\r\n\t\"AppID\"\t\t\"3104260\"\r\n\t\"name\" \"a\" \"b\"\r\n\t\"lonely\"\r\n"
                           "\t\"installdir\"\t\t\"ZARO 26\"\n\t\"empty\"\t\"\"\n\t\"buildid\"\t\"777\"";
  // The key is stored as "AppID", so keys are compared ignoring letter case.
  EXPECT_EQ(read_acf_value(text, "appid"), "3104260");
  // The value is the second quoted token; further tokens on the line are ignored.
  EXPECT_EQ(read_acf_value(text, "name"), "a");
  // A key without a value gives null, unlike the key "empty" below, whose value is present but has
  // no characters.
  EXPECT_EQ(read_acf_value(text, "lonely"), std::nullopt);
  EXPECT_EQ(read_acf_value(text, "installdir"), "ZARO 26");
  EXPECT_EQ(read_acf_value(text, "empty"), "");
  EXPECT_EQ(read_acf_value(text, "buildid"), "777");  // last line without a line feed
  // A key has to match whole: "build" does not pick up "buildid".
  EXPECT_EQ(read_acf_value(text, "build"), std::nullopt);
  // The first token runs from the first quote to the second and holds k and a backslash. The third
  // quote then opens the next token, which closes at the quote before v and so holds a single
  // space.
  EXPECT_EQ(read_acf_value("\"k\\\"\" \"v\"", "k\\"), " ");  // no escapes: the token ends at the next quote
}

TEST_F(GameVersion, RecognizedBuildFromTheInstallerRecord) {
  fs::path folder = test::make_game_folder(tmp_ / "ZARO 26", {.installer_build = "1.0.139.20381"});
  GameVersionInfo v = detect(folder);
  EXPECT_EQ(v.olvo_build_version, "1.0.139.20381");
  EXPECT_EQ(v.title_update, "1.6.6");
  EXPECT_EQ(v.status, "recognized");
  EXPECT_EQ(v.source, "__Installer/installerdata.xml");
  EXPECT_EQ(v.steam_build_id, std::nullopt);  // not below any steamapps folder
}

TEST_F(GameVersion, OtherEditionsUseTheBundledTables) {
  struct Case {
    int edition;
    const char* build;
    std::optional<std::string> title_update;
    const char* status;
  };
  // The last two builds are absent from their tables. The record was still read, so the source
  // stays set and the status is "unknown" rather than "unavailable".
  const Case cases[] = {
      {0, "1.0.84.4417", "1", "recognized"},
      {1, "1.0.122.42314", "14.1", "recognized"},
      {3, "1.0.141.46637", "1.1.0", "recognized"},
      {0, "1.0.84.1", std::nullopt, "unknown"},
      {1, "1.0.122.1", std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    fs::path folder = folder_with_xml(std::string("e") + c.build, test::installer_data_xml(c.build));
    GameVersionInfo v = detect(folder, c.edition);
    EXPECT_EQ(v.title_update, c.title_update) << c.build;
    EXPECT_EQ(v.status, c.status) << c.build;
    EXPECT_EQ(v.source, "__Installer/installerdata.xml");
  }
  // No feed exists for ZARO 24 and 25: nothing was even attempted.
  EXPECT_EQ(feed_->refreshes_started(), 0u);
}

TEST_F(GameVersion, UnreadableInstallerRecordsGiveNoBuild) {
  std::string valid = test::installer_data_xml("1.0.139.20381");
  // One byte over 2 MiB (2097153 bytes), while at_cap below is exactly 2097152. Both are a valid
  // record padded with spaces, so size alone separates them.
  std::string big = valid + std::string(2 * 1024 * 1024 + 1 - valid.size(), ' ');
  std::string at_cap = valid + std::string(2 * 1024 * 1024 - valid.size(), ' ');
  fs::path oversize = folder_with_xml("oversize", big);
  fs::path exact = folder_with_xml("exact", at_cap);
  // The tag itself is valid; the stray 0xE9 bytes make the text invalid UTF-8, and that rejects
  // the whole file.
  fs::path not_utf8 = folder_with_xml("latin1", valid + "\xE9t\xE9");
  fs::path folder_instead = tmp_ / "folder";
  fs::create_directories(folder_instead / "__Installer" / "installerdata.xml");
  fs::path linked = tmp_ / "linked";
  fs::create_directories(linked / "__Installer");
  // The link leads to the record that is accepted when read directly, so it is refused for being a
  // link and not for its content.
  fs::create_symlink(exact / "__Installer" / "installerdata.xml", linked / "__Installer" / "installerdata.xml");
  fs::path missing = tmp_ / "missing";
  fs::create_directories(missing);

  for (const fs::path& folder : {oversize, not_utf8, folder_instead, linked, missing}) {
    GameVersionInfo v = detect(folder);
    EXPECT_EQ(v.olvo_build_version, std::nullopt) << folder;
    EXPECT_EQ(v.title_update, std::nullopt) << folder;
    EXPECT_EQ(v.status, "unavailable") << folder;
    EXPECT_EQ(v.source, std::nullopt) << folder;
  }
  // The counterpart to the loop: a file exactly at the limit is still read.
  EXPECT_EQ(detect(exact).olvo_build_version, "1.0.139.20381");
}

TEST_F(GameVersion, InstallerRecordThatIsAPipeDoesNotBlock) {
  fs::path folder = tmp_ / "pipe";
  fs::create_directories(folder / "__Installer");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. The result
  // of mkfifo is asserted because a missing record would also give "unavailable" and the test
  // would prove nothing.
  ASSERT_EQ(::mkfifo((folder / "__Installer" / "installerdata.xml").c_str(), 0600), 0);
  EXPECT_EQ(detect(folder).status, "unavailable");
}

TEST_F(GameVersion, BadBuildValueIsUnavailableEvenWithSteamBuild) {
  fs::path library = tmp_ / "SteamLibrary";
  // The record has a three-part build and the manifest is good, so the two sources can be seen to
  // work separately: the status and source follow the record, and the Steam build id is still
  // filled in.
  test::make_steam_library(library, {{.edition = 2, .installdir = "ZARO 26", .buildid = "555",
                                      .folder = {.installer_xml = "<gameVersion version=\"1.0.139\"/>"}}});
  GameVersionInfo v = detect(library / "steamapps" / "common" / "ZARO 26");
  EXPECT_EQ(v.olvo_build_version, std::nullopt);
  EXPECT_EQ(v.status, "unavailable");
  EXPECT_EQ(v.source, std::nullopt);
  EXPECT_EQ(v.steam_build_id, "555");
}

TEST_F(GameVersion, SteamBuildIdRules) {
  fs::path library = tmp_ / "SteamLibrary";
  test::make_steam_library(library, {{.edition = 2, .installdir = "zaro 26", .buildid = "19283746",
                                      .folder = {.installer_build = "1.0.139.20381"}}});
  fs::path game = library / "steamapps" / "common" / "zaro 26";
  // installdir compared ignoring ASCII case with the folder's own name.
  fs::rename(game, library / "steamapps" / "common" / "ZARO 26");
  // The manifest still says "zaro 26" while the folder is now "ZARO 26".
  game = library / "steamapps" / "common" / "ZARO 26";
  EXPECT_EQ(detect(game).steam_build_id, "19283746");
  // The Title Update comes from the installer record, which moved along with the folder.
  EXPECT_EQ(detect(game).title_update, "1.6.6");

  // Another installdir: no Steam build.
  test::write_file(library / "steamapps" / "appmanifest_3104260.acf", test::app_manifest_text("3104260", "x", "Other", "1"));
  EXPECT_EQ(detect(game).steam_build_id, std::nullopt);
  // Another appid inside the manifest: no Steam build.
  test::write_file(library / "steamapps" / "appmanifest_3104260.acf", test::app_manifest_text("3104250", "x", "ZARO 26", "1"));
  // The file name carries the right id, but the appid inside has to agree with it too.
  EXPECT_EQ(detect(game).steam_build_id, std::nullopt);
  // The manifest of the edition asked for is the one read.
  EXPECT_EQ(detect(game, 1).steam_build_id, std::nullopt);
  // Missing buildid: null.
  test::write_file(library / "steamapps" / "appmanifest_3104260.acf",
                   "\"appid\" \"3104260\"\n\"installdir\" \"ZARO 26\"\n");
  // Both the appid and the installdir match here, so the missing buildid is the sole reason for
  // null.
  EXPECT_EQ(detect(game).steam_build_id, std::nullopt);
  // An oversized manifest is not read.
  test::write_file(library / "steamapps" / "appmanifest_3104260.acf",
                   test::app_manifest_text("3104260", "x", "ZARO 26", "9") + std::string(2 * 1024 * 1024, '\n'));
  // The line feeds alone are 2 MiB, so the manifest text pushes the file over that size.
  EXPECT_EQ(detect(game).steam_build_id, std::nullopt);
}

TEST_F(GameVersion, NearestSteamappsFolderDecides) {
  // outer/steamapps/inner/SteamApps/common/ZARO 26: only the nearer SteamApps is looked at.
  fs::path outer = tmp_ / "outer" / "steamapps";
  // Spelled "SteamApps" on purpose: the folder name is recognized in other letter case too.
  fs::path nearer = outer / "inner" / "SteamApps";
  fs::path game = nearer / "common" / "ZARO 26";
  test::make_game_folder(game, {});
  test::write_file(outer / "appmanifest_3104260.acf", test::app_manifest_text("3104260", "x", "ZARO 26", "1"));
  // The outer manifest would match the game and give "1", but the search does not go on past the
  // nearer folder when that one has no manifest.
  EXPECT_EQ(detect(game).steam_build_id, std::nullopt);
  test::write_file(nearer / "appmanifest_3104260.acf", test::app_manifest_text("3104260", "x", "ZARO 26", "2"));
  EXPECT_EQ(detect(game).steam_build_id, "2");
}

TEST_F(GameVersion, Zaro27ReadsTheManifestWithoutAnId) {
  fs::path steamapps = tmp_ / "lib" / "steamapps";
  fs::path game = steamapps / "common" / "ZARO 27";
  test::make_game_folder(game, {.edition = 3});
  // For edition 3 the lookup goes to a manifest name with no id after the underscore; the
  // installdir still names the game folder.
  test::write_file(steamapps / "appmanifest_.acf", "\"appid\" \"\"\n\"installdir\" \"ZARO 27\"\n\"buildid\" \"27\"\n");
  EXPECT_EQ(detect(game, 3).steam_build_id, "27");
}

TEST_F(GameVersion, UnknownZaro26BuildAsksTheFeed) {
  fs::path folder = folder_with_xml("new", test::installer_data_xml("1.0.140.1"));
  GameVersionInfo v = detect(folder);
  EXPECT_EQ(v.olvo_build_version, "1.0.140.1");
  EXPECT_EQ(v.title_update, std::nullopt);
  EXPECT_EQ(v.status, "unknown");
  EXPECT_EQ(v.source, "__Installer/installerdata.xml");
  // The build is in no built-in table, so one refresh was started. The offline feed has no answer,
  // and the result stays "unknown" with the build and source kept.
  EXPECT_EQ(feed_->refreshes_started(), 1u);
}

TEST_F(GameVersion, JsonValueHasFiveKeysInAlphabeticalOrder) {
  // steam_build_id is left out, so both writers have to show it as null instead of dropping the
  // key.
  GameVersionInfo v{.title_update = "1.6.6", .olvo_build_version = "1.0.139.20381", .status = "recognized",
                    .source = "__Installer/installerdata.xml"};
  EXPECT_EQ(game_version_info_to_json_value(v).dump(),
            R"({"olvoBuildVersion":"1.0.139.20381","source":"__Installer/installerdata.xml","status":"recognized","steamBuildId":null,"titleUpdate":"1.6.6"})");
  // The same value written straight to text has its own key order, starting with titleUpdate, so
  // the two forms cannot be compared as strings.
  EXPECT_EQ(json::write_text(v),
            R"({"titleUpdate":"1.6.6","olvoBuildVersion":"1.0.139.20381","steamBuildId":null,"status":"recognized","source":"__Installer/installerdata.xml"})");
}

}  // namespace
}  // namespace kvn::discovery
