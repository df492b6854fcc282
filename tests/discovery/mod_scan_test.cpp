// The mod file scan: its roots, the two-level walk, the header reader on
// well-formed, truncated and hostile headers, duplicates, ordering and the
// current Title Update.
#include "discovery/mod_scan.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "discovery/game_discovery.h"
#include "fake_host.h"
#include "fixtures/game_folder_fixtures.h"
#include "mod_file.h"
#include "support/temp_dir.h"

namespace kvn::discovery {
namespace {

namespace fs = std::filesystem;

// Checks the mod scan from the smallest piece up. Length-prefixed strings come first, then the
// header made of five of them, then the names derived from a file, and last whole scans over
// folders in a temporary directory. The fixture's scan passes places_, a fake host and a callback
// that reads settings_, so a test lays out files, adjusts the settings and scans, sometimes
// repeatedly. Bad files are expected to drop out of the list without stopping the scan.
TEST(ModHeaderString, LengthsAndFailures) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
    // Where reading should stop, counted from the start of the bytes; it is compared for
    // successful cases only.
    std::size_t end;
  };
  // A string is a LEB128 length followed by that many bytes. For 200 the length is C8 01 (the low
  // seven bits, 0x48, plus the continuation bit, then 1), so reading ends at 2 + 200 = 202. FF FF
  // FF FF 0F is 4294967295, far past the end. Lengths count bytes, not letters: the two Cyrillic
  // letters take four.
  const Case cases[] = {
      {"\x03" "abc", "abc", 4},
      {std::string(1, '\0'), "", 1},
      {test::leb128(200) + std::string(200, 'x'), std::string(200, 'x'), 202},
      {"\x04" "abc", std::nullopt, 0},                       // ends early
      {"\x80", std::nullopt, 0},                             // length ends early
      {"\x80\x80\x80\x80\x80\x01", std::nullopt, 0},         // fifth byte with its high bit set
      {std::string("\x80\x80\x80\x80\x00", 5), "", 5},                       // five bytes are allowed
      {"\xff\xff\xff\xff\x0f", std::nullopt, 0},             // a huge length past the end
      {"\x02\xc3\x28", std::nullopt, 0},                     // not UTF-8
      {"\x04\xd0\x9c\xd0\xbe", "Мо", 5},
  };
  for (const auto& c : cases) {
    std::size_t position = 0;
    auto text = read_mod_header_string(c.bytes, position);
    // Has to stop the test on a mismatch, since the text is dereferenced below.
    ASSERT_EQ(text.has_value(), c.text.has_value()) << testing::PrintToString(c.bytes);
    if (c.text) {
      EXPECT_EQ(*text, *c.text);
      // The position moves past the text, ready for the next field of the header.
      EXPECT_EQ(position, c.end);
    }
  }
}

TEST(ModHeader, FiveStringsBetweenSkippedBytes) {
  auto header = read_mod_header(test::mod_file_bytes({}));
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->game_profile, "ZARO26");
  EXPECT_EQ(header->title, "Career Realism");
  EXPECT_EQ(header->author, "Tarsa");
  EXPECT_EQ(header->category, "Gameplay");
  EXPECT_EQ(header->version, "1.2");
  // Strings ending exactly at the last byte read are accepted.
  EXPECT_TRUE(read_mod_header(test::mod_file_bytes({}, "")));
  EXPECT_FALSE(read_mod_header("TETM\x01"));                   // fewer than 8 bytes
  EXPECT_FALSE(read_mod_header(std::string("TETX\x01\x00\x00\x00\x00\x00", 10)));  // other magic
  // Twelve zeros are just enough: one byte after the magic, five zero lengths and the 3 + 2 + 1
  // skipped bytes between the strings. With eleven, the last length is missing.
  EXPECT_TRUE(read_mod_header(std::string("TETM") + std::string(12, '\0')));   // five empty strings
  EXPECT_FALSE(read_mod_header(std::string("TETM") + std::string(11, '\0')));
  std::string cut = test::mod_file_bytes({}, "");
  // With no payload the version ends at the last byte, so each shorter prefix cuts into something
  // the reader needs. The loop starts at 8 because shorter input already fails the minimum size.
  for (std::size_t n = 8; n < cut.size(); ++n) EXPECT_FALSE(read_mod_header(cut.substr(0, n))) << n;
}

TEST(ModNames, IdAndGameName) {
  // Letters are lowered, each run of other bytes becomes one dash, and dashes at the ends are
  // dropped. Non-ASCII letters count as other bytes, so "é " in "Café Crème 3" yields a single
  // dash and a Cyrillic name yields an empty id. An id can therefore be empty.
  EXPECT_EQ(mod_file_id("My Mod (v2)"), "my-mod-v2");
  EXPECT_EQ(mod_file_id("Мой мод"), "");
  EXPECT_EQ(mod_file_id("__A__b__"), "a-b");
  EXPECT_EQ(mod_file_id("Café Crème 3"), "caf-cr-me-3");
  // A space goes in after an upper-case "ZARO" without a look at what follows, hence the double
  // space in the next case; lower case is left as it is.
  EXPECT_EQ(mod_game_name("ZARO26"), "ZARO 26");
  EXPECT_EQ(mod_game_name("ZARO 26"), "ZARO  26");
  EXPECT_EQ(mod_game_name("zaro26"), "zaro26");
}

class ModScan : public ::testing::Test {
 protected:
  void SetUp() override {
    places_.working_dir = tmp_ / "work";
    // Five folders deep, so the climb from the executable can be seen to end: a is the fourth
    // folder above e, and tmp_ would be the fifth. The launcher file itself is not created.
    places_.executable = tmp_ / "a" / "b" / "c" / "d" / "e" / "launcher";
    fs::create_directories(places_.working_dir);
  }
  ModsScanResult scan() {
    // The callback reads settings_ when the scan runs, so a test can change the settings between
    // two scans.
    return scan_installed_mods([this] { return settings_; }, places_, fake_.host);
  }
  fs::path mod(const fs::path& path, const test::ModHeaderText& h = {}, const std::string& rest = "payload") {
    test::write_file(path, test::mod_file_bytes(h, rest));
    return path;
  }

  test::TempDir tmp_;
  test::FakeHost fake_;
  ModScanPlaces places_;
  // An empty optional plays the part of settings that could not be loaded.
  std::optional<ModScanSettings> settings_ = ModScanSettings{};
};

TEST_F(ModScan, RootsInOrderAndTheTwoLevelWalk) {
  fs::path library = tmp_ / "Library";
  settings_->mods_library_path = library.string();
  mod(library / "top.tarsamod", {.title = "Top"});
  mod(library / "sub" / "SECOND.TARSAMOD", {.title = "Second"});
  // Two folders below the root, one deeper than the walk goes, so "Third" is missing from the
  // result.
  mod(library / "sub" / "deeper" / "third.tarsamod", {.title = "Third"});
  mod(library / "x.tarsamod.bak", {.title = "Backup"});
  mod(tmp_ / "work" / "mods" / "w.tarsamod", {.title = "Work"});
  mod(tmp_ / "a" / "b" / "c" / "d" / "e" / "mods" / "e.tarsamod", {.title = "Exe"});
  mod(tmp_ / "a" / "mods" / "a.tarsamod", {.title = "Four up"});
  mod(tmp_ / "mods" / "beyond.tarsamod", {.title = "Five up"});  // above the fourth folder: not a root

  ModsScanResult r = scan();
  std::vector<std::string> titles;
  for (const auto& m : r.mods) titles.push_back(m.title);
  // Sorted by title, not by root. "Second" shows that the extension is matched ignoring case,
  // while the .bak file is left out.
  EXPECT_EQ(titles, (std::vector<std::string>{"Exe", "Four up", "Second", "Top", "Work"}));
  // Roots keep their search order: the configured library, the working folder, then the
  // executable's folder and those above it. Folders without a mods folder, such as b, c and d, are
  // not reported.
  EXPECT_EQ(r.scanned_paths, (std::vector<std::string>{library.string(), (tmp_ / "work" / "mods").string(),
                                                       (tmp_ / "a" / "b" / "c" / "d" / "e" / "mods").string(),
                                                       (tmp_ / "a" / "mods").string()}));
}

TEST_F(ModScan, RecordFieldsAndNoTitleUpdate) {
  fs::path file = mod(tmp_ / "work" / "mods" / "My Mod (v2).tarsamod",
                      {.profile = " ZARO26 ", .title = "\tCareer Realism ", .author = " Tarsa", .category = "Gameplay\n", .version = " 1.2 "});
  ModsScanResult r = scan();
  ASSERT_EQ(r.mods.size(), 1u);
  const InstalledModFile& m = r.mods[0];
  // Comes from the file name without its extension, not from the title.
  EXPECT_EQ(m.id, "my-mod-v2");
  // Spaces, tabs and line feeds around header strings are trimmed; the game name below is built
  // from the trimmed profile.
  EXPECT_EQ(m.title, "Career Realism");
  EXPECT_EQ(m.author, "Tarsa");
  EXPECT_EQ(m.category, "Gameplay");
  EXPECT_EQ(m.version, "1.2");
  EXPECT_EQ(m.game_profile, "ZARO26");
  EXPECT_EQ(m.game_name, "ZARO 26");
  EXPECT_EQ(m.title_update, std::nullopt);
  EXPECT_EQ(m.title_update_source, "unavailable");
  EXPECT_EQ(m.file_path, fs::canonical(file).string());
  EXPECT_EQ(m.file_name, "My Mod (v2).tarsamod");
  EXPECT_EQ(m.file_size, fs::file_size(file));
  EXPECT_EQ(m.cover_url, "/assets/mods/vantrel-v5-cover.webp");
  EXPECT_FALSE(m.launch_available);
  EXPECT_EQ(r.current_title_update, std::nullopt);

  std::string text = mods_scan_result_to_json_text(r);
  EXPECT_TRUE(text.starts_with("{\"mods\":[{\"id\":\"my-mod-v2\",\"title\":\"Career Realism\",\"author\":\"Tarsa\""));
  EXPECT_NE(text.find("\"titleUpdate\":null,\"titleUpdateSource\":\"unavailable\",\"filePath\":"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"currentTitleUpdate\":null}"));
  EXPECT_EQ(mods_scan_result_to_json_value(r)["mods"][0]["launchAvailable"], false);
}

TEST_F(ModScan, HostileAndUnusableFilesAreLeftOut) {
  fs::path root = tmp_ / "work" / "mods";
  mod(root / "good.tarsamod", {.title = "Good"});
  test::write_file(root / "short.tarsamod", "TETM\x01");
  test::write_file(root / "magic.tarsamod", "MZ\x90\x00 not a mod at all");
  // The fifth length byte is 0x81, whose high bit asks for a sixth byte, which is not allowed.
  test::write_file(root / "five.tarsamod", std::string("TETM\x01\x80\x80\x80\x80\x81", 11) + std::string(100, 'x'));
  // Read as a whole this file would parse: after the 5000-byte profile, the remaining 1000 "x"
  // bytes serve as 120-byte strings (0x78 is 120). It is left out because of a limit on the
  // header, not because data is missing.
  test::write_file(root / "huge.tarsamod", std::string("TETM\x01", 5) + test::leb128(5000) + std::string(6000, 'x'));
  mod(root / "latin1.tarsamod", {.title = "caf\xe9"});
  test::write_file(root / "empty.tarsamod", "");
  fs::create_directory(root / "folder.tarsamod");
  // A plain open of a pipe would wait for a writer and hang the scan.
  ASSERT_EQ(::mkfifo((root / "pipe.tarsamod").c_str(), 0600), 0);
  std::string bad_name = std::string("bad\xff") + ".tarsamod";
  // The header is valid here; the byte 0xFF makes the file name invalid UTF-8, and that is enough
  // to skip the file.
  mod(root / bad_name, {.title = "Bad name"});
  ModsScanResult r = scan();
  ASSERT_EQ(r.mods.size(), 1u);
  EXPECT_EQ(r.mods[0].title, "Good");
}

TEST_F(ModScan, DuplicatesUnderTwoRootsOrThroughLinksAreListedOnce) {
  fs::path library = tmp_ / "work" / "mods";
  settings_->mods_library_path = library.string() + "/";  // the same folder spelled another way
  mod(library / "one.tarsamod", {.title = "One"});
  fs::path exe_mods = tmp_ / "a" / "b" / "c" / "d" / "e" / "mods";
  fs::create_directories(exe_mods);
  fs::create_symlink(library / "one.tarsamod", exe_mods / "link.tarsamod");  // a link to a file is not taken
  fs::create_directory_symlink(library, exe_mods / "linked-folder");         // nor is a link to a folder entered
  ModsScanResult r = scan();
  ASSERT_EQ(r.mods.size(), 1u);
  // Roots are compared by spelling, so "mods/" and "mods" are both walked, while the file found
  // under both is listed once.
  EXPECT_EQ(r.scanned_paths.size(), 3u);  // both spellings of the library and the executable's folder

  settings_->mods_library_path = library.string();  // now exactly the working folder's root: walked once
  EXPECT_EQ(scan().scanned_paths.size(), 2u);
}

TEST_F(ModScan, OrderByLowerCasedTitleStably) {
  fs::path first = tmp_ / "work" / "mods";
  fs::path second = tmp_ / "a" / "b" / "c" / "d" / "e" / "mods";
  mod(first / "1.tarsamod", {.title = "Alpha"});
  mod(second / "2.tarsamod", {.title = "alpha"});
  mod(first / "3.tarsamod", {.title = "Éclair"});
  mod(first / "4.tarsamod", {.title = "zulu"});
  mod(second / "5.tarsamod", {.title = "Beta"});
  ModsScanResult r = scan();
  std::vector<std::string> titles;
  for (const auto& m : r.mods) titles.push_back(m.title);
  // "Alpha" and "alpha" are equal once lowered and keep the order of their roots, the working
  // folder first. "Éclair" comes after "zulu" because bytes are compared: its first byte is 0xC3
  // and "z" is 0x7A.
  EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "alpha", "Beta", "zulu", "Éclair"}));
}

TEST_F(ModScan, TitleUpdateFromTheConfiguredGameOrFromDiscovery) {
  mod(tmp_ / "work" / "mods" / "m.tarsamod");
  fs::path game = test::make_game_folder(tmp_ / "Game", {.installer_build = "1.0.139.20381"});
  settings_->zaro26_install_path = game.string();
  ModsScanResult configured = scan();
  EXPECT_EQ(configured.current_title_update, "1.6.6");
  ASSERT_EQ(configured.mods.size(), 1u);
  // The Title Update found for the game is also put on the mod, with a source that says where it
  // came from.
  EXPECT_EQ(configured.mods[0].title_update, "1.6.6");
  EXPECT_EQ(configured.mods[0].title_update_source, "currentGame");

  // A configured folder without a Title Update: discovery finds another installation.
  settings_->zaro26_install_path = (tmp_ / "nowhere").string();
  fs::path drive = tmp_ / "drive";
  // Another build than the configured game's, so 1.0.2 can only have come from discovery.
  test::make_game_folder(drive / "Games" / "ZARO 26", {.installer_build = "1.0.128.4697"});
  fake_.add_drive(drive.string());
  EXPECT_EQ(scan().current_title_update, "1.0.2");

  // Settings that cannot be loaded: no library root, Title Update from discovery.
  settings_ = std::nullopt;
  ModsScanResult unloaded = scan();
  EXPECT_EQ(unloaded.current_title_update, "1.0.2");
  // The working folder's mods are still scanned without settings.
  EXPECT_EQ(unloaded.mods.size(), 1u);
}

TEST(ModScanHelpers, ExistingPathsAndFirstCandidate) {
  test::TempDir tmp;
  fs::create_directories(tmp / "here");
  test::write_file(tmp / "file", "x");
  // Keeps existing folders only: the missing path and the plain file both drop out.
  EXPECT_EQ(existing_paths({tmp / "here", tmp / "missing", tmp / "file"}), (std::vector<std::string>{(tmp / "here").string()}));

  test::FakeHost fake;
  fs::path without = test::make_game_folder(tmp / "Without", {});
  fs::path with = test::make_game_folder(tmp / "With", {.installer_build = "1.0.139.20381"});
  // The first candidate does not exist and the second has no installer record; both are passed
  // over until the third gives a Title Update.
  std::vector<GameCandidate> candidates(3);
  candidates[0].path = (tmp / "missing").string();
  candidates[1].path = without.string();
  candidates[2].path = with.string();
  EXPECT_EQ(first_candidate_title_update(candidates, fake.host), "1.6.6");
  EXPECT_EQ(first_candidate_title_update({}, fake.host), std::nullopt);
}

}  // namespace
}  // namespace kvn::discovery
