// The setup of a package's own Tarsa Mod Manager: the per-build copy, the
// settings pointed at the package, the backups, and the restore of the first
// settings file when the second cannot be written.
#include <gtest/gtest.h>

#include "runtime/file_primitives.h"
#include "runtime/mod_manager_profile.h"
#include "runtime/packaged_mod_manager.h"
#include "runtime/runtime_seams.h"
#include "support/temp_dir.h"

namespace kvn::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Has to be a well-formed UUID, since setup refuses other build ids. It is also the name of the
// folder that holds the copy for this build.
constexpr const char* kBuild = "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283";
const std::string kMods = "Package/Mod Manager/Mods/ZARO26/";

using test::RefusingMoves;

// Prepares a package with its own manager and the path where the copy is expected. The copy itself
// does not exist until a test calls setup(), which lets a test choose between a first run and a
// later one.
class PackagedSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = pkg_ / "Package/Mod Manager";
    // Each file contains its own name, so a test can tell that every file was copied to the right
    // place and not just that something was.
    for (std::string_view name : kManagerProgramFiles) test::write_file(manager_ / name, "MZ " + std::string(name));
    test::write_file(pkg_ / (kMods + "KVN-proj-main.tarsamod"), "main mod");
    test::write_file(pkg_ / (kMods + "KVN-Kits-proj.tarsamod"), "kits");
    profile_ = {{"managerDirectory", "Package/Mod Manager"},
                {"name", "Proj"},
                {"projectId", "proj:1"},
                {"modFile", kMods + "KVN-proj-main.tarsamod"},
                {"kitModFile", kMods + "KVN-Kits-proj.tarsamod"}};
    // Setup takes no profile argument and reads it from the package, so a changed profile has to
    // be written here to have an effect.
    test::write_file(pkg_ / "Package/profile.json", profile_.dump());
    prepared_ = {{"LastSavedProgramVersion", "16.3.0.0"},
                 {"LastUsedProfileName", {{"ZARO26", "Proj"}}},
                 {"Profiles",
                  {{"ZARO26",
                    {{{"Name", "Proj"},
                      {"GameSettings", json::object()},
                      {"AppliedMods",
                       {{{"IsEnabled", true}, {"ModFilePath", "KVN-Kits-proj.tarsamod"}},
                        {{"IsEnabled", true}, {"ModFilePath", "KVN-proj-main.tarsamod"}}}}}}}}}};
    test::write_file(manager_ / "Tarsa Mod Manager.json", prepared_.dump());
    // The Theme key has nothing to do with setup. It is there to show that settings from the
    // package survive when the Live Editor keys are added.
    test::write_file(manager_ / "Tarsa Mod Manager ZARO26.json", json{{"Theme", "dark"}}.dump());
    manifest_ = {{"buildId", kBuild}};
    // The project id becomes a folder name with the colon replaced: proj:1 gives proj_1. A colon
    // is not allowed in Windows file names.
    copy_ = dir_ / "product/Packages/proj_1" / kBuild / "Mod Manager";
  }
  // Runs setup with fixed paths for the game and the Live Editor. Tests pass their own host to
  // count or refuse file operations.
  Result<fs::path> setup(const RuntimeHost& host = system_runtime_host()) {
    return setup_packaged_mod_manager(pkg_, dir_ / "product", manifest_, "/games/ZARO26.exe", "/le", host);
  }
  // The error code keeps a missing Backups folder from throwing; the loop then has nothing to
  // visit and the list is empty. The order of the entries is unspecified, so an index is
  // meaningful only when there is one backup.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(copy_.parent_path() / "Backups", ec)) out.push_back(e.path());
    return out;
  }
  json copy_settings(std::string_view name) const { return json::parse(test::read_file(copy_ / name)); }

  test::TempDir dir_;
  // Initialised from dir_, which therefore has to be declared before it, because members are
  // initialised in the order of declaration.
  fs::path pkg_ = dir_ / "pkg";
  fs::path manager_, copy_;
  json profile_, prepared_, manifest_;
};

TEST_F(PackagedSetup, FirstRunCopiesTheManagerAndPointsItsSettingsAtThePackage) {
  auto exe = setup();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, copy_ / "Tarsa Mod Manager.exe");
  for (std::string_view name : kManagerProgramFiles)
    EXPECT_EQ(test::read_file(copy_ / name), "MZ " + std::string(name));
  EXPECT_EQ(test::read_file(copy_ / "Mods/ZARO26/KVN-proj-main.tarsamod"), "main mod");
  // A first run replaces no earlier settings, so there is nothing to back up.
  EXPECT_TRUE(backups().empty());

  const json settings = copy_settings(kModManagerSettingsFile);
  EXPECT_EQ(settings["Profiles"]["ZARO26"], prepared_["Profiles"]["ZARO26"]);  // already as the package wants it
  EXPECT_EQ(settings["LastSavedProgramVersion"], "16.3.0.0");
  // The extra parentheses around the expected value are needed because the macro would otherwise
  // split it at the commas inside the braces.
  EXPECT_EQ(settings["GamesConfig"],
            (json{{"DefaultGameExecutablePath", "/games/ZARO26.exe"}, {"ExecutablePaths", {"/games/ZARO26.exe"}}}));
  EXPECT_EQ(copy_settings(kModManagerGameSettingsFile),
            (json{{"LiveEditorConfig", {{"AutoLaunchLiveEditor", true}, {"LauncherPath", "/le/Launcher.exe"}}},
                  {"Theme", "dark"}}));
}

TEST_F(PackagedSetup, LaterRunsCopyOnlyChangedFilesKeepUserChangesAndBackUpTheSettings) {
  ASSERT_TRUE(setup());
  json user = copy_settings(kModManagerSettingsFile);
  user["UserChoice"] = 42;
  test::write_file(copy_ / kModManagerSettingsFile, user.dump());
  // Taken after the user's change and compared byte by byte with the backup later, so a backup
  // that was parsed and written again in another format would not pass.
  const std::string before_main = test::read_file(copy_ / kModManagerSettingsFile);
  const std::string before_game = test::read_file(copy_ / kModManagerGameSettingsFile);
  // Changes the package and not the copy, as a newer manager in the same build folder would.
  test::write_file(manager_ / "ijwhost.dll", "MZ newer");

  test::CountingFiles counting;
  RuntimeHost host = system_runtime_host();
  // The host keeps a pointer, so the counting object has to live until setup returns.
  host.files = &counting;
  auto exe = setup(host);
  ASSERT_TRUE(exe) << exe.error();
  // One changed program file, two backups, two settings files.
  ASSERT_EQ(counting.log.size(), 5u);
  // The program file comes first in the log, so the programs are brought up to date before the
  // settings are touched. Unchanged program files and mods leave no entry.
  EXPECT_EQ(counting.log[0], "move " + (copy_ / "ijwhost.dll").string());
  EXPECT_EQ(test::read_file(copy_ / "ijwhost.dll"), "MZ newer");

  auto made = backups();
  // One run makes one backup folder that holds both settings files, so they can be put back as a
  // matching pair.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(test::read_file(made[0] / kModManagerSettingsFile), before_main);
  EXPECT_EQ(test::read_file(made[0] / kModManagerGameSettingsFile), before_game);
  EXPECT_EQ(copy_settings(kModManagerSettingsFile)["UserChoice"], 42);

  // Nothing has changed since the last run, yet a second backup is made. Its folder needs a
  // different name even when two runs follow each other closely.
  ASSERT_TRUE(setup());
  EXPECT_EQ(backups().size(), 2u);
}

TEST_F(PackagedSetup, FailedSecondWriteGivesTheFirstFileItsPreviousBytes) {
  ASSERT_TRUE(setup());
  json user = copy_settings(kModManagerSettingsFile);
  // Makes the file differ from what the first run wrote. Only a restore of the latest bytes gives
  // the expected result, not one from the package or from an older state.
  user["LastUsedProfileName"]["ZARO26"] = "Mine";
  test::write_file(copy_ / kModManagerSettingsFile, user.dump());
  const std::string previous = test::read_file(copy_ / kModManagerSettingsFile);
  const std::string previous_game = test::read_file(copy_ / kModManagerGameSettingsFile);

  RefusingMoves refusing;
  // Refuses the replacement of the second file alone, so the first one has already been written
  // when the failure occurs.
  refusing.refused = copy_ / kModManagerGameSettingsFile;
  RuntimeHost host = system_runtime_host();
  host.files = &refusing;
  auto result = setup(host);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "disk full (os error 28)");
  // The two files belong together. Without the restore, the copy would combine new main settings
  // with old Live Editor settings.
  EXPECT_EQ(test::read_file(copy_ / kModManagerSettingsFile), previous);
  EXPECT_EQ(test::read_file(copy_ / kModManagerGameSettingsFile), previous_game);
}

// The counterpart without earlier bytes: there is nothing to restore, so the new first file stays
// while the second does not exist.
TEST_F(PackagedSetup, FailedSecondWriteOnAFirstRunKeepsTheNewSettingsFile) {
  RefusingMoves refusing;
  refusing.refused = copy_ / kModManagerGameSettingsFile;
  RuntimeHost host = system_runtime_host();
  host.files = &refusing;
  auto result = setup(host);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "disk full (os error 28)");
  EXPECT_EQ(copy_settings(kModManagerSettingsFile)["LastUsedProfileName"]["ZARO26"], "Proj");
  EXPECT_FALSE(fs::exists(copy_ / kModManagerGameSettingsFile));
}

TEST_F(PackagedSetup, RefusalsLeaveTheCopysSettingsAsTheyWere) {
  ASSERT_TRUE(setup());
  const std::string settings = test::read_file(copy_ / kModManagerSettingsFile);
  // Works on copies of the manifest and profile and writes the original profile back before
  // returning, so the calls do not influence each other. The manifest is handed over in memory and
  // the profile through the file.
  auto refusal = [&](auto change) {
    json manifest = manifest_;
    json profile = profile_;
    change(manifest, profile);
    test::write_file(pkg_ / "Package/profile.json", profile.dump());
    auto r = setup_packaged_mod_manager(pkg_, dir_ / "product", manifest, "/g/ZARO26.exe", "/le");
    test::write_file(pkg_ / "Package/profile.json", profile_.dump());
    return r ? std::string("accepted") : r.error();
  };
  EXPECT_EQ(refusal([](json& m, json&) { m.erase("buildId"); }), "Нет номера сборки.");
  EXPECT_EQ(refusal([](json& m, json&) { m["buildId"] = 2; }), "Нет номера сборки.");
  // The value is a string and gets past the type check, then fails as a UUID. Only part of the
  // message is compared.
  EXPECT_NE(refusal([](json& m, json&) { m["buildId"] = "2"; }).find("Invalid UUID"), std::string::npos);
  EXPECT_EQ(refusal([](json&, json& p) { p["projectId"] = ""; }), "Нет проекта в профиле.");
  EXPECT_EQ(refusal([](json&, json& p) { p.erase("projectId"); }), "Нет проекта в профиле.");
  EXPECT_EQ(refusal([](json&, json& p) { p["managerDirectory"] = "Mod Manager"; }),
            "Неизвестная папка Mod Manager в комплекте.");
  // The value should be an object and is a string. This case comes last because the damaged file
  // stays in the copy and would affect any later call.
  test::write_file(copy_ / kModManagerGameSettingsFile, json{{"LiveEditorConfig", "x"}}.dump());
  EXPECT_EQ(refusal([](json&, json&) {}), "Повреждены настройки Live Editor в отдельном Mod Manager.");
  // The damaged file is the second one, yet the first is unchanged and no backup exists. Both
  // files are therefore checked before anything is written.
  EXPECT_EQ(test::read_file(copy_ / kModManagerSettingsFile), settings);
  EXPECT_TRUE(backups().empty());
}

TEST_F(PackagedSetup, RefusesALinkedCopy) {
  fs::create_directories(dir_ / "elsewhere");
  // Creates the folders down to proj_1 and no further, because the link has to take the place of
  // the build folder itself.
  fs::create_directories(copy_.parent_path().parent_path());
  fs::create_directory_symlink(dir_ / "elsewhere", copy_.parent_path());
  auto result = setup();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(std::string(kLinkedPathPrefix))) << result.error();
  // The refusal has to come before the first write, or files would land in the folder behind the
  // link.
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

}  // namespace
}  // namespace kvn::runtime
