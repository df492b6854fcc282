// Game installation discovery on a synthetic disk: two "drives" (temporary
// folders) with Steam libraries, a registry with Olvo and uninstall records
// (one pointing at a stale folder), an Epic manifest and typical folders;
// merging of one folder reported by several sources, ranking, and the
// record's JSON forms.
#include "discovery/game_discovery.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/editions.h"
#include "fake_host.h"
#include "fixtures/game_folder_fixtures.h"
#include "support/temp_dir.h"

namespace kvn::discovery {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryView;
using test::GameFolderLayout;

const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::vector<std::string> markers(std::initializer_list<const char*> m) { return {m.begin(), m.end()}; }

// Two empty drives and a fake host, fresh for each test. The tests put folders on the drives,
// write registry, variable or manifest records that point to them, run discovery on fake_.host and
// compare the candidates. A folder made under tmp_ but outside both drives is out of reach of the
// drive searches, so only a path handed to discovery can lead to it.
class SyntheticDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_c_ = tmp_ / "driveC";
    drive_d_ = tmp_ / "driveD";
    fs::create_directories(drive_c_);
    fs::create_directories(drive_d_);
    fake_.add_drive(drive_c_.string());
    fake_.add_drive(drive_d_.string());
  }
  // Candidates carry the resolved path, so expected paths go through the same step; this matters
  // when the temporary folder itself lies behind a link. fs::canonical throws for a missing path,
  // so create the folder first.
  std::string canonical(const fs::path& p) { return fs::canonical(p).string(); }
  // Returns the first candidate of an edition, or nullptr, as a pointer into r.candidates: r must
  // outlive it and stay unchanged.
  const GameCandidate* find(const GameDiscoveryResult& r, const std::string& game) {
    for (const auto& c : r.candidates)
      if (c.game == game) return &c;
    return nullptr;
  }

  test::TempDir tmp_;
  test::FakeHost fake_;
  fs::path drive_c_, drive_d_;
};

TEST_F(SyntheticDisk, EverySourceInItsOrderMergedAndRanked) {
  // Steam: root from ProgramFiles(x86), its own library on C and a second library on D.
  fs::path steam = drive_c_ / "Program Files (x86)" / "Steam";
  // The Steam root is not given directly: discovery has to derive it from this variable.
  fake_.env["ProgramFiles(x86)"] = (drive_c_ / "Program Files (x86)").string();
  // Editions are numbers from 0 for ZARO 24 to 3 for ZARO 27. The build id 777 comes back as
  // steam_build_id, and installer build 1.0.139.20381 as title update 1.6.6.
  test::make_steam_library(steam, {{.edition = 2, .installdir = "ZARO 26", .buildid = "777",
                                    .folder = {.markers = markers({"Patch", "Core"}), .installer_build = "1.0.139.20381"}}});
  test::write_file(steam / "steamapps" / "libraryfolders.vdf", test::library_folders_vdf({steam.string(), (drive_d_ / "SteamLibrary").string()}));
  test::make_steam_library(drive_d_ / "SteamLibrary", {{.edition = 1, .installdir = "ZARO 25"}});
  fs::path zaro26 = steam / "steamapps" / "common" / "ZARO 26";

  // Registry: an Olvo record with a stale folder and the real one, an uninstall entry with icon.
  fake_.registry.set(RegistryHive::local_machine, RegistryView::bits64, "SOFTWARE\\Olvo\\OLVO ZARO 26", "InstallDir",
                     (drive_c_ / "Old" / "ZARO 26").string());
  // A second value name with the real folder, in quotes that have to come off before the path is
  // used. The folder under InstallDir was not created: it must not end the lookup, give a
  // candidate or appear among the inaccessible locations.
  fake_.registry.set(RegistryHive::local_machine, RegistryView::bits64, "SOFTWARE\\Olvo\\OLVO ZARO 26", "Install Dir",
                     "\"" + zaro26.string() + "\"");
  std::string program = std::string(kUninstall) + "\\OLVO ZARO 26_is1";
  fake_.registry.set(RegistryHive::local_machine, RegistryView::bits64, program, "DisplayName", "OLVO ZARO 26");
  fake_.registry.set(RegistryHive::local_machine, RegistryView::bits64, program, "InstallLocation", zaro26.string() + "/");
  // An icon value may carry an index after the path. The quotes and the ",0" must both go before
  // the executable's folder can be taken.
  fake_.registry.set(RegistryHive::local_machine, RegistryView::bits64, program, "DisplayIcon", "\"" + (zaro26 / "ZARO26.exe").string() + "\",0");
  // A program whose name is not the game's is ignored though its folder holds the game.
  std::string other = std::string(kUninstall) + "\\Other";
  // Were this entry accepted, Windows Installed Apps would join the sources of ZARO 24, which are
  // expected to hold the Epic entry alone.
  fake_.registry.set(RegistryHive::current_user, RegistryView::bits32, other, "DisplayName", "Some Tool");
  fake_.registry.set(RegistryHive::current_user, RegistryView::bits32, other, "InstallLocation", (drive_d_ / "Epic" / "Game24").string());

  // Epic: a ZARO 24 manifest, one in capitals that is ignored, and a broken one.
  fs::path program_data = tmp_ / "ProgramData";
  fake_.env["ProgramData"] = program_data.string();
  fs::path manifests = program_data / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests";
  test::make_game_folder(drive_d_ / "Epic" / "Game24", {.edition = 0});
  test::write_file(manifests / "A1.item", nlohmann::json({{"DisplayName", "OLVO ZARO 24"}, {"InstallLocation", (drive_d_ / "Epic" / "Game24").string()}}).dump());
  // Game27 is a complete ZARO 27 folder, so reading this manifest would add a fifth candidate and
  // break the count of four.
  test::write_file(manifests / "B2.ITEM", nlohmann::json({{"DisplayName", "ZARO 27"}, {"InstallLocation", (drive_d_ / "Epic" / "Game27").string()}}).dump());
  test::make_game_folder(drive_d_ / "Epic" / "Game27", {.edition = 3});
  test::write_file(manifests / "C3.item", "{\"DisplayName\": \"ZARO 26\", \"InstallLocation\": ");
  // Valid JSON, but 300 arrays deep and without the expected fields. Neither this file nor the
  // cut-off one before it may stop A1.item from being used.
  test::write_file(manifests / "D4.item", std::string(300, '[') + std::string(300, ']'));

  // Typical folder: C:\Games\ZARO 27.
  test::make_game_folder(drive_c_ / "Games" / "ZARO 27", {.edition = 3});

  GameDiscoveryResult r = discover_game_installations({}, core::kAnyEdition, fake_.host);

  EXPECT_EQ(r.checked_sources, (std::vector<std::string>{"Windows Installed Apps и реестр Olvo", "Steam libraries и appmanifest",
                                                         "Epic Games Launcher manifests",
                                                         "Типовые игровые папки на подключённых дисках"}));
  EXPECT_FALSE(r.deep_scan_performed);
  EXPECT_FALSE(r.truncated);
  EXPECT_TRUE(r.inaccessible_locations.empty());
  ASSERT_EQ(r.candidates.size(), 4u);
  std::vector<std::string> games;
  for (const auto& c : r.candidates) games.push_back(c.game);
  // Highest confidence first: 100, 99, 97, 95.
  EXPECT_EQ(games, (std::vector<std::string>{"ZARO25", "ZARO27", "ZARO26", "ZARO24"}));

  // ZARO 26: check 83 (executable, two markers, name); Olvo 91; install location 93;
  // icon adds its sentence only; Steam 95; typical folder 97.
  const GameCandidate* z26 = find(r, "ZARO26");
  ASSERT_TRUE(z26);
  // The check gives 72 for the executable, 3 for each of the two markers and 5 for the name: 83.
  // The Olvo record adds 8, and each of the three further sources raises the merged score by 2.
  EXPECT_EQ(z26->confidence, 97);
  EXPECT_EQ(z26->path, canonical(zaro26));
  EXPECT_EQ(z26->sources, (std::vector<std::string>{"Olvo app / реестр", "Windows Installed Apps", "Steam", "Типовая папка"}));
  EXPECT_EQ(z26->evidence,
            (std::vector<std::string>{"Найден основной исполняемый файл ZARO26.exe.", "Подтверждён игровой компонент Patch.",
                                      "Подтверждён игровой компонент Core.", "Имя папки соответствует ZARO 26.",
                                      "Путь найден в записи установки Olvo.",
                                      "Путь найден в списке установленных программ Windows.",
                                      "Папка получена из исполняемого файла установленной программы.",
                                      "Установка найдена через Steam appmanifest.",
                                      "Установка найдена в стандартной игровой папке."}));
  EXPECT_EQ(z26->game_version.title_update, "1.6.6");
  EXPECT_EQ(z26->game_version.steam_build_id, "777");

  const GameCandidate* z25 = find(r, "ZARO25");
  ASSERT_TRUE(z25);
  EXPECT_EQ(z25->confidence, 100);  // 95 + 9 capped; the typical folder adds its source
  EXPECT_EQ(z25->sources, (std::vector<std::string>{"Steam", "Типовая папка"}));
  const GameCandidate* z27 = find(r, "ZARO27");
  ASSERT_TRUE(z27);
  // The full folder scores 90, its name adds 5 and the typical-folder source 4.
  EXPECT_EQ(z27->confidence, 99);
  EXPECT_EQ(z27->sources, (std::vector<std::string>{"Типовая папка"}));
  const GameCandidate* z24 = find(r, "ZARO24");
  ASSERT_TRUE(z24);
  EXPECT_EQ(z24->confidence, 95);  // 90 + 5
  EXPECT_EQ(z24->sources, (std::vector<std::string>{"Epic Games / Olvo app"}));
}

// The disk holds ZARO 25 alone. Asking for edition 2 leaves the ordinary sources without a
// candidate, which starts the deep scan; the edition applies there too, so the result is empty.
// Without an edition the same disk yields its one game.
TEST_F(SyntheticDisk, RequestedEditionFiltersCandidatesAndRunsTheDeepScan) {
  test::make_game_folder(drive_c_ / "Games" / "ZARO 25", {.edition = 1});
  GameDiscoveryResult r = discover_game_installations({}, 2, fake_.host);
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_TRUE(r.deep_scan_performed);
  EXPECT_EQ(r.checked_sources.back(), "Глубокий поиск OLVO ZARO по локальным дискам");

  GameDiscoveryResult any = discover_game_installations({}, core::kAnyEdition, fake_.host);
  ASSERT_EQ(any.candidates.size(), 1u);
  EXPECT_EQ(any.candidates[0].game, "ZARO25");
}

// Three spellings of one folder (plain, with trailing slashes, and quoted through a link) resolve
// to one path. Repeats from the same source add nothing: the score stays at 96 instead of rising
// by 2 as it does for a further source.
TEST_F(SyntheticDisk, KnownPathsSpellingsAndBlankOnes) {
  fs::path game = test::make_game_folder(tmp_ / "elsewhere" / "MyGame", {});
  fs::create_directory_symlink(tmp_ / "elsewhere", tmp_ / "alias");
  GameDiscoveryResult r = discover_game_installations(
      {"   ", game.string(), game.string() + "//", "\"" + (tmp_ / "alias" / "MyGame").string() + "\"", ""}, 2, fake_.host);
  EXPECT_EQ(r.checked_sources.front(), "Сохранённый или введённый путь");
  ASSERT_EQ(r.candidates.size(), 1u);
  EXPECT_EQ(r.candidates[0].confidence, 96);  // 90 + 6
  EXPECT_EQ(r.candidates[0].sources, (std::vector<std::string>{"Текущая настройка"}));
  EXPECT_EQ(r.candidates[0].path, canonical(game));
  EXPECT_FALSE(r.deep_scan_performed);  // a candidate from a known path prevents the drive walk

  GameDiscoveryResult blank = discover_game_installations({" \t "}, 2, fake_.host);
  EXPECT_EQ(std::count(blank.checked_sources.begin(), blank.checked_sources.end(), "Сохранённый или введённый путь"), 0);
  EXPECT_TRUE(blank.deep_scan_performed);
}

// The folder lies outside both drives, so the hint alone can lead to it. A hint without a path
// leaves the known-path source out of the list.
TEST_F(SyntheticDisk, HintCountsAsGivenEvenWhenEmpty) {
  fs::path game = test::make_game_folder(tmp_ / "hint" / "ZARO 26", {});
  GameDiscoveryResult with = discover_installations_with_hint(game.string(), fake_.host);
  ASSERT_EQ(with.candidates.size(), 1u);
  EXPECT_EQ(with.candidates[0].game, "ZARO26");
  GameDiscoveryResult empty = discover_installations_with_hint(std::string(), fake_.host);
  EXPECT_TRUE(empty.candidates.empty());
  EXPECT_EQ(std::count(empty.checked_sources.begin(), empty.checked_sources.end(), "Сохранённый или введённый путь"), 0);
}

// The second make_game_folder call adds the ZARO 27 executable beside the ZARO 26 one, so the
// folder passes both checks. It still gives one candidate, for the higher edition number unless
// the lower one is requested.
TEST_F(SyntheticDisk, FolderValidForTwoEditionsGoesToTheNewer) {
  fs::path both = test::make_game_folder(tmp_ / "Both", {.edition = 2});
  test::make_game_folder(both, {.edition = 3});
  GameDiscoveryResult r = discover_game_installations({both.string()}, core::kAnyEdition, fake_.host);
  ASSERT_EQ(r.candidates.size(), 1u);
  EXPECT_EQ(r.candidates[0].game, "ZARO27");
  GameDiscoveryResult only26 = discover_game_installations({both.string()}, 2, fake_.host);
  ASSERT_EQ(only26.candidates.size(), 1u);
  EXPECT_EQ(only26.candidates[0].game, "ZARO26");
}

// The three folders score alike, since none bears the game's name, and are passed in reverse
// order. A is a prefix of A/B and so comes before it. A game folder inside another stays a
// candidate of its own.
TEST_F(SyntheticDisk, EqualScoresAreOrderedByPathBytes) {
  fs::path a = test::make_game_folder(tmp_ / "A", {});
  fs::path ab = test::make_game_folder(tmp_ / "A" / "B", {});
  fs::path d = test::make_game_folder(tmp_ / "D", {});
  GameDiscoveryResult r = discover_game_installations({d.string(), ab.string(), a.string()}, 2, fake_.host);
  ASSERT_EQ(r.candidates.size(), 3u);
  EXPECT_EQ(r.candidates[0].path, canonical(a));
  EXPECT_EQ(r.candidates[1].path, canonical(ab));
  EXPECT_EQ(r.candidates[2].path, canonical(d));
}

// Location and icon lead to the same folder through one source, so its name is listed once and the
// icon brings no points, just its evidence sentence. Here the icon path has no quotes, only the
// index to cut off.
TEST_F(SyntheticDisk, InstalledProgramIconAndLocationInOneFolder) {
  fs::path game = test::make_game_folder(drive_d_ / "Apps" / "G", {});  // check 90
  std::string program = std::string(kUninstall) + "\\ZARO26";
  fake_.registry.set(RegistryHive::current_user, RegistryView::bits64, program, "DisplayName", "ZARO 26");
  fake_.registry.set(RegistryHive::current_user, RegistryView::bits64, program, "InstallLocation", game.string());
  fake_.registry.set(RegistryHive::current_user, RegistryView::bits64, program, "DisplayIcon", (game / "ZARO26.exe").string() + ",0");
  GameDiscoveryResult r = discover_game_installations({}, 2, fake_.host);
  ASSERT_EQ(r.candidates.size(), 1u);
  EXPECT_EQ(r.candidates[0].confidence, 97);  // the install-location sighting: 90 + 7
  EXPECT_EQ(r.candidates[0].sources, (std::vector<std::string>{"Windows Installed Apps"}));
  EXPECT_EQ(r.candidates[0].evidence.back(), "Папка получена из исполняемого файла установленной программы.");
}

TEST_F(SyntheticDisk, DurationAndJsonForms) {
  auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  int calls = 0;
  // The first reading is the start and any later one is 1234.567 ms on, however often discovery
  // reads the clock; the result is cut to 1234, not rounded to 1235. The lambda refers to locals
  // of this test, so it must not be called after the test body ends.
  fake_.host.monotonic_now = [&] { return calls++ == 0 ? t0 : t0 + std::chrono::microseconds(1234567); };
  fs::path game = test::make_game_folder(tmp_ / "ZARO 26", {.installer_build = "1.0.139.20381"});
  GameDiscoveryResult r = discover_game_installations({game.string()}, 2, fake_.host);
  EXPECT_EQ(r.duration_ms, 1234u);

  // The value form is a nlohmann::json object, which sorts its keys; the text form below writes
  // them in an order of its own, from candidates to durationMs, so the two need separate checks.
  nlohmann::json value = discovery_result_to_json_value(r);
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"candidates", "checkedSources", "deepScanPerformed", "durationMs",
                                             "inaccessibleLocations", "truncated"}));
  std::vector<std::string> candidate_keys;
  for (auto it = value["candidates"][0].begin(); it != value["candidates"][0].end(); ++it) candidate_keys.push_back(it.key());
  EXPECT_EQ(candidate_keys, (std::vector<std::string>{"confidence", "evidence", "game", "gameVersion", "path", "sources"}));
  EXPECT_EQ(value["candidates"][0]["gameVersion"]["titleUpdate"], "1.6.6");

  std::string text = discovery_result_to_json_text(r);
  EXPECT_TRUE(text.starts_with("{\"candidates\":[{\"game\":\"ZARO26\",\"gameVersion\":{\"titleUpdate\":\"1.6.6\""));
  EXPECT_NE(text.find("],\"checkedSources\":["), std::string::npos);
  EXPECT_TRUE(text.ends_with(",\"deepScanPerformed\":false,\"truncated\":false,\"durationMs\":1234}"));
}

TEST(DiscoveryHelpers, TitleListBasesAndUniquePaths) {
  EXPECT_EQ(game_title_list({3, 2, 1, 0}),
            (std::vector<std::string>{"ZARO27", "ZARO 27", "OLVO ZARO 27", "ZARO26", "ZARO 26", "OLVO ZARO 26", "ZARO25",
                                      "ZARO 25", "OLVO ZARO 25", "ZARO24", "ZARO 24", "OLVO ZARO 24"}));
  EXPECT_EQ(typical_base_folders().size(), 13u);
  std::vector<std::string> paths;
  push_unique_path(paths, "c:/program files (x86)/steam");
  push_unique_path(paths, "C:\\Program Files (x86)\\Steam");
  push_unique_path(paths, "\\\\?\\C:\\Program Files (x86)\\Steam\\");
  push_unique_path(paths, "D:\\SteamLibrary");
  EXPECT_EQ(paths, (std::vector<std::string>{"c:/program files (x86)/steam", "D:\\SteamLibrary"}));
  // Backslashes in the relative part have to become folder levels; outside Windows a backslash is
  // an ordinary character in a file name.
  EXPECT_EQ(join_path_text("/base", "Program Files (x86)\\Steam\\steamapps\\common"),
            fs::path("/base/Program Files (x86)/Steam/steamapps/common"));
  EXPECT_EQ(join_path_text("/base", ""), fs::path("/base"));
}

TEST(DiscoveryHelpers, ScanDrivesKeepTheWalkableKinds) {
  test::FakeHost fake;
  using platform::DriveType;
  // Removable, fixed, network and RAM drives stay, in their given order; CD-ROM, unknown and
  // rootless ones drop out. The network drive is kept but marked as not for the deep scan.
  fake.drives = {{"A", DriveType::removable}, {"B", DriveType::cdrom},     {"C", DriveType::fixed},
                 {"N", DriveType::network},   {"R", DriveType::ramdisk},   {"U", DriveType::unknown},
                 {"X", DriveType::no_root_dir}};
  auto drives = list_scan_drives(fake.host);
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(drives[0].root, "A");
  EXPECT_TRUE(drives[0].deep_scan);
  EXPECT_EQ(drives[1].root, "C");
  EXPECT_EQ(drives[2].root, "N");
  EXPECT_FALSE(drives[2].deep_scan);
  EXPECT_EQ(drives[3].root, "R");
  EXPECT_TRUE(drives[3].deep_scan);
}

}  // namespace
}  // namespace kvn::discovery
