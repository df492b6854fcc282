// Steam client registration and library verification on a synthetic Steam
// folder, with the registry's answers given by a fake.
#include "prepared/steam_client.h"

#include <gtest/gtest.h>

#include "fake_steam_host.h"
#include "fixtures/gamedata_fixtures.h"
#include "fixtures/steam_fixtures.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::prepared {
namespace {

namespace fs = std::filesystem;
using Hive = platform::RegistryHive;
using test::FakeSteamHost;

std::string manifest(const std::string& body) { return "\"AppState\"\n{\n" + body + "}\n"; }

TEST(SteamAppManifest, ReadsTheFieldsOfTheGamesManifest) {
  for (const char* key : {"AppState", "APPSTATE", "appstate"}) {
    std::string text = std::string("\"") + key + "\" { \"appid\" \"3104260\" \"installdir\" \"ZARO 26\" }";
    auto m = read_steam_appmanifest(text);
    ASSERT_TRUE(m) << key << ": " << m.error();
    EXPECT_EQ(m->installdir, "ZARO 26");
    EXPECT_FALSE(m->launcher_path);
  }
  auto with_launcher = read_steam_appmanifest(test::app_manifest_acf("3104260", "ZARO 26", "C:\\Program Files (x86)\\Steam\\steam.exe"));
  ASSERT_TRUE(with_launcher) << with_launcher.error();
  EXPECT_EQ(with_launcher->launcher_path->string(), "C:\\Program Files (x86)\\Steam\\steam.exe");
}

TEST(SteamAppManifest, RefusesEveryFault) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Steam appmanifest must contain one AppState object"},
      {"\"AppState\" {} \"Other\" {}", "Steam appmanifest must contain one AppState object"},
      {"\"AppState\" \"text\"", "Steam appmanifest must contain one AppState object"},
      {"\"Manifest\" {}", "Steam appmanifest must contain one AppState object"},
      {manifest("\"appid\" \"3104260\" \"AppID\" \"3104260\""), "Empty or duplicate Steam KeyValues key"},
      {manifest("\"installdir\" \"ZARO 26\""), "Steam AppState is missing scalar field appid"},
      {manifest("\"appid\" {} \"installdir\" \"ZARO 26\""), "Steam AppState is missing scalar field appid"},
      {manifest("\"appid\" \" 3104260\" \"installdir\" \"ZARO 26\""), "Steam appmanifest is not for ZARO26 app  3104260"},
      {manifest("\"appid\" \"03104260\" \"installdir\" \"ZARO 26\""), "Steam appmanifest is not for ZARO26 app 03104260"},
      {manifest("\"appid\" \"3104260\""), "Steam AppState is missing scalar field installdir"},
      {manifest("\"appid\" \"3104260\" \"installdir\" {}"), "Steam AppState is missing scalar field installdir"},
      {manifest("\"appid\" \"3104260\" \"launcherpath\" \"\" \"installdir\" \"ZARO 26\""), "Invalid LauncherPath in Steam appmanifest"},
      {manifest("\"appid\" \"3104260\" \"launcherpath\" \"C:\\\\a\\tb\" \"installdir\" \"ZARO 26\""), "Invalid LauncherPath in Steam appmanifest"},
      {manifest("\"appid\" \"3104260\" \"launcherpath\" {} \"installdir\" \"ZARO 26\""), "Invalid LauncherPath in Steam appmanifest"},
  };
  for (const auto& [text, message] : cases) {
    auto m = read_steam_appmanifest(text);
    ASSERT_FALSE(m) << text;
    EXPECT_EQ(m.error(), message) << text;
  }
  for (const char* dir : {"ZARO 26 ", "ZARO 26.", "ZARO:26", "", ".", "..", "a/b", "a\\\\b", "a\\\"b", "a\\tb", "a\xC2\x85" "b"}) {
    auto m = read_steam_appmanifest(manifest(std::string("\"appid\" \"3104260\" \"installdir\" \"") + dir + "\""));
    ASSERT_FALSE(m) << dir;
    EXPECT_EQ(m.error(), "Unsafe installdir in Steam appmanifest") << dir;
  }
  EXPECT_TRUE(read_steam_appmanifest(manifest("\"appid\" \"3104260\" \"installdir\" \"OLVO ZARO 26 (Édition)\"")));
}

TEST(SteamPaths, CompareAfterSlashesPrefixAndCase) {
  EXPECT_TRUE(same_steam_path("\\\\?\\C:\\Program Files\\Steam\\", "c:/program files/steam"));
  EXPECT_TRUE(same_steam_path("/srv/Steam//", "/srv/steam"));
  EXPECT_TRUE(same_steam_path("/srv/ÉTÉ", "/srv/été"));
  EXPECT_FALSE(same_steam_path("/srv/steam/./x", "/srv/steam/x"));
  EXPECT_EQ(steam_path_key("\\\\?\\C:\\Steam\\Steam.exe"), "c:/steam/steam.exe");
}

class SteamFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    steam_ = test::write_steam_folder(dir_ / "Steam", {});
    fs::create_directories(steam_.game);
  }
  test::TempDir dir_;
  test::SteamFolder steam_;
  FakeSteamHost fake_;
};

TEST_F(SteamFolderTest, VerifiesASteamExecutable) {
  auto ok = verify_steam_executable(steam_.steam_exe);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, fs::canonical(steam_.steam_exe));

  EXPECT_THAT(verify_steam_executable("Steam/Steam.exe"),
              FailsWith("Steam LauncherPath must be an absolute Steam.exe path"));
  EXPECT_THAT(verify_steam_executable(steam_.steam / "steam.bin"),
              FailsWith("Steam LauncherPath must be an absolute Steam.exe path"));

  fs::create_directories(dir_ / "Dir/Steam.exe");
  EXPECT_THAT(verify_steam_executable(dir_ / "Dir/Steam.exe"),
              FailsWith("Steam LauncherPath is not a regular executable"));

  fs::create_directories(dir_ / "Linked");
  fs::create_symlink(steam_.steam_exe, dir_ / "Linked/Steam.exe");
  EXPECT_THAT(verify_steam_executable(dir_ / "Linked/Steam.exe"),
              FailsWith("Refusing a linked Steam launch file: " + (dir_ / "Linked/Steam.exe").string()));

  test::write_file(dir_ / "Short/STEAM.EXE", "M");
  EXPECT_THAT(verify_steam_executable(dir_ / "Short/STEAM.EXE"), FailsWith("unexpected end of file"));
  test::write_file(dir_ / "Elf/Steam.exe", "\x7f" "ELF");
  EXPECT_THAT(verify_steam_executable(dir_ / "Elf/Steam.exe"),
              FailsWith("Recorded Steam.exe is not a Windows executable"));
  test::write_file(dir_ / "Alone/Steam.exe", "MZ");
  EXPECT_THAT(verify_steam_executable(dir_ / "Alone/Steam.exe"),
              FailsWith((dir_ / "Alone/steamclient.dll").string() + ": No such file or directory (os error 2)"));
  test::write_file(dir_ / "Odd/Steam.exe", "MZ");
  fs::create_directories(dir_ / "Odd/steamclient.dll");
  EXPECT_THAT(verify_steam_executable(dir_ / "Odd/Steam.exe"),
              FailsWith("Recorded Steam.exe is not accompanied by the installed Steam client"));

  // A link above the file is resolved: the canonical path is returned.
  fs::create_directory_symlink(steam_.steam, dir_ / "SteamLink");
  EXPECT_EQ(verify_steam_executable(dir_ / "SteamLink/Steam.exe").value(), fs::canonical(steam_.steam_exe));
}

TEST_F(SteamFolderTest, ListsRegisteredClientsOnceInSourceOrder) {
  auto none = registered_steam_installations(fake_.host);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Steam is not registered for the current Windows installation");

  // The same client spelt two ways: one entry.
  fake_.registry.register_steam(steam_.steam.string() + "/");
  fake_.registry.set_text(Hive::local_machine, "InstallPath", RegistryValueView::wow6464,
                          steam_.steam.parent_path().string() + "//Steam");
  auto one = registered_steam_installations(fake_.host);
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front(), fs::canonical(steam_.steam_exe));
  EXPECT_EQ(fake_.registry.last_key, "Software\\Valve\\Steam");

  // A second client in HKLM's 32-bit view comes after HKCU's.
  test::SteamFolder second = test::write_steam_folder(dir_ / "Other Steam", {});
  fake_.registry.set_text(Hive::local_machine, "InstallPath", RegistryValueView::wow6432, second.steam.string());
  auto two = registered_steam_installations(fake_.host);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1], fs::canonical(second.steam_exe));
  EXPECT_EQ(find_registered_steam(*two, (*two)[1]), (*two)[1]);
  EXPECT_FALSE(find_registered_steam(*two, steam_.steam / "steamclient.dll"));
}

TEST_F(SteamFolderTest, SkipsUnusableSourcesAndTellsReadProblems) {
  // SteamPath names a deleted folder; HKLM 32-bit is valid.
  fake_.registry.register_steam((dir_ / "deleted").string());
  fake_.registry.set_text(Hive::local_machine, "InstallPath", RegistryValueView::wow6432, steam_.steam.string());
  auto valid = registered_steam_installations(fake_.host);
  ASSERT_TRUE(valid) << valid.error();
  EXPECT_EQ(valid->size(), 1u);

  using Outcome = RegistryTextRead::Outcome;
  const RegistryTextRead problems[] = {
      {Outcome::failed, 1630, ""},                                 // another value type
      {Outcome::more_data, 234, ""},
      {Outcome::value, 0, std::string(3, 'a')},                    // odd length
      {Outcome::value, 0, std::string(1, '\0')},                   // below 2
      {Outcome::value, 0, test::registry_text_bytes("C:", false)},  // not terminated
      {Outcome::value, 0, test::registry_text_bytes(std::string("a\0b", 3))},  // NUL inside
      {Outcome::value, 0, std::string(2, '\0')},                   // empty
      {Outcome::value, 0, std::string(65538, '\0')},               // beyond the buffer
  };
  for (const RegistryTextRead& problem : problems) {
    FakeSteamHost fake;
    fake.registry.set_raw(Hive::current_user, "SteamPath", RegistryValueView::default_view, problem);
    auto listed = registered_steam_installations(fake.host);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "Cannot safely read or validate the registered Steam installation");
    // Any one verified client makes the problem irrelevant.
    fake.registry.set_text(Hive::current_user, "InstallPath", RegistryValueView::default_view, steam_.steam.string());
    EXPECT_TRUE(registered_steam_installations(fake.host));
  }

  // A registered Steam.exe that is a link is skipped without a read problem.
  FakeSteamHost linked;
  fs::create_directories(dir_ / "LinkedSteam");
  fs::create_symlink(steam_.steam_exe, dir_ / "LinkedSteam/Steam.exe");
  test::write_file(dir_ / "LinkedSteam/steamclient.dll", "x");
  linked.registry.register_steam((dir_ / "LinkedSteam").string());
  EXPECT_THAT(registered_steam_installations(linked.host),
              FailsWith("Steam is not registered for the current Windows installation"));
}

TEST_F(SteamFolderTest, VerifiesTheLibraryOfTheGame) {
  fake_.registry.register_steam(steam_.steam.string());
  const fs::path game = fs::canonical(steam_.game);
  auto verified = verify_steam_library(game, fake_.host);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, fs::canonical(steam_.steam_exe));

  // Not registered.
  FakeSteamHost unregistered;
  EXPECT_THAT(verify_steam_library(game, unregistered.host),
              FailsWith("Steam is not registered for the current Windows installation"));
}

TEST_F(SteamFolderTest, RefusesAGameOutsideALibrary) {
  fake_.registry.register_steam(steam_.steam.string());
  fs::create_directories(steam_.steamapps / "ZARO 26");
  EXPECT_THAT(verify_steam_library(steam_.steamapps / "ZARO 26", fake_.host),
              FailsWith("Selected ZARO26 directory is not inside a Steam library's common directory"));
  fs::create_directories(dir_ / "lib/common/ZARO 26");
  EXPECT_THAT(verify_steam_library(dir_ / "lib/common/ZARO 26", fake_.host),
              FailsWith("Selected ZARO26 directory has no Steam steamapps parent"));
  EXPECT_THAT(verify_steam_library("/", fake_.host), FailsWith("ZARO26 directory has no Steam library parent"));

  // SteamApps in another letter case is a library.
  fs::create_directories(dir_ / "Lib2/SteamApps/COMMON/ZARO 26");
  test::write_file(dir_ / "Lib2/SteamApps/appmanifest_3104260.acf",
                   test::app_manifest_acf("3104260", "ZARO 26", steam_.steam_exe.string()));
  auto other_case = verify_steam_library(fs::canonical(dir_ / "Lib2/SteamApps/COMMON/ZARO 26"), fake_.host);
  EXPECT_TRUE(other_case) << other_case.error();
}

TEST_F(SteamFolderTest, RefusesAManifestThatDoesNotProveTheInstallation) {
  fake_.registry.register_steam(steam_.steam.string());
  const fs::path game = fs::canonical(steam_.game);
  auto with_manifest = [&](const std::string& text) {
    test::write_file(steam_.manifest, text);
    return verify_steam_library(game, fake_.host);
  };
  EXPECT_THAT(with_manifest(test::app_manifest_acf("3104260", "ZARO 26", std::nullopt)),
              FailsWith("Steam appmanifest has no LauncherPath to verify"));
  fs::create_directories(steam_.steamapps / "common/Other");
  EXPECT_THAT(with_manifest(test::app_manifest_acf("3104260", "Other", steam_.steam_exe.string())),
              FailsWith("Steam appmanifest points to a different ZARO26 installation"));
  EXPECT_THAT(with_manifest(test::app_manifest_acf("3104260", "Missing", steam_.steam_exe.string())),
              FailsWith("Steam appmanifest installation directory: No such file or directory (os error 2)"));

  test::SteamFolder unregistered = test::write_steam_folder(dir_ / "Unregistered", {});
  EXPECT_THAT(with_manifest(test::app_manifest_acf("3104260", "ZARO 26", unregistered.steam_exe.string())),
              FailsWith("Steam appmanifest LauncherPath does not match a registered Steam installation"));

  fs::create_directories(dir_ / "Linked");
  fs::create_symlink(steam_.steam_exe, dir_ / "Linked/Steam.exe");
  EXPECT_THAT(with_manifest(test::app_manifest_acf("3104260", "ZARO 26", (dir_ / "Linked/Steam.exe").string())),
              FailsWith("Refusing a linked Steam launch file: " + (dir_ / "Linked/Steam.exe").string()));

  EXPECT_THAT(with_manifest(test::app_manifest_acf("3104250", "ZARO 26", steam_.steam_exe.string())),
              FailsWith("Steam appmanifest is not for ZARO26 app 3104250"));

  test::write_sized_file(steam_.manifest, 1048577);
  EXPECT_THAT(verify_steam_library(game, fake_.host),
              FailsWith("Steam appmanifest is not a regular file within the size limit"));
  fs::remove(steam_.manifest);
  EXPECT_THAT(verify_steam_library(game, fake_.host),
              FailsWith(steam_.manifest.string() + ": No such file or directory (os error 2)"));
  fs::create_directories(steam_.manifest);
  EXPECT_THAT(verify_steam_library(game, fake_.host),
              FailsWith("Steam appmanifest is not a regular file within the size limit"));
}

}  // namespace
}  // namespace kvn::prepared
