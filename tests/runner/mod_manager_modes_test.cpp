// The packaged and the own Tarsa Mod Manager modes. The forms and refusals
// run on the mode functions with recorded services; each mode also runs end
// to end through the runner's entry in this process, with the stand-in
// powershell.exe on PATH (answering the registry, the dialog and the UI
// Automation script) and a stand-in "Tarsa Mod Manager.exe", a Windows
// program started through the tests' Windows program host.
#include "runner/mod_manager_modes.h"

#include <cstdlib>
#include <functional>
#include <fstream>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/package_fixtures.h"
#include "fixtures/release_fixtures.h"
#include "runner/package_runner.h"
#include "runtime/file_primitives.h"
#include "runtime/mod_manager_profile.h"
#include "runtime/packaged_mod_manager.h"
#include "runtime/process_checks.h"
#include "runtime/runtime_seams.h"
#include "runner_fixture.h"
#include "support/program_host.h"
#include "support/temp_dir.h"
#include "support/process_table_lock.h"
#include "support/result_matchers.h"

namespace kvn::runner {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tests expect this id in the manifest from write_runtime_package as well: the modes compare
// it with the install record's buildId, and it also names the copy's folder and the placed mod
// file.
constexpr const char* kBuild = "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283";
// Relative to the package folder. The trailing slash matters, because the mod's file name is
// appended to it as plain text.
const std::string kMods = "Package/Mod Manager/Mods/ZARO26/";

using test::ScopedEnv;

// A stand-in manager: records where it was started, then ends.
std::string manager_stand_in() {
  // The first line starts with the bytes MZ, as a Windows program does, and is also a valid shell
  // assignment, so the rest runs as a script. The record lies beside the program, whatever the
  // working folder, and is appended to: a second start would add a second line and break the tests
  // that expect exactly one.
  return "MZ=tarsa-mod-manager-stand-in\n"
         "printf '%s\\n' \"$PWD\" >> \"$(dirname \"$0\")/started.txt\"\n";
}

// No process runs: stand-in games of tests running beside these must not
// make the modes refuse.
class NoProcesses final : public prepared::ProcessTable {
 public:
  // An empty list is a successful snapshot, not a SnapshotFailure, so the modes see a machine
  // where nothing runs.
  std::expected<std::vector<platform::ProcessEntry>, prepared::SnapshotFailure> snapshot() const override {
    return std::vector<platform::ProcessEntry>{};
  }
  platform::ProcessImage image_path(std::uint32_t, std::string_view) const override { return {}; }
};
// At namespace scope because services() hands out its address, which has to stay valid for as long
// as a mode holds the services.
const NoProcesses kNoProcesses;

// Services that record what a mode asks of the outside world.
struct Recorded {
  // All services but print log into this one list, so a single comparison checks which of them
  // were called, in what order, and that no other was.
  std::vector<std::string> calls;
  // What the automation script answers: after "launched" the modes end quietly, after "manual"
  // they also show a message.
  std::string automation = "launched";
  // The paths the user picks in the dialogs; an empty one stands for a dialog closed without a
  // choice.
  std::string picked_game, picked_manager;
  std::vector<std::string> printed;
  // Overwritten by each script run, so it holds the environment of the last one.
  ScriptEnvironment automation_env;

  // The lambdas capture this object, so it must stay in place and outlive the services it returns.
  // They read the answers when called, so a test may change `automation` or the picked paths
  // between runs.
  ManagerModeServices services() {
    ManagerModeServices s;
    s.run_script = [this](std::string_view script, const ScriptEnvironment& env) -> Result<std::string> {
      // Told apart by the script's full text; a script the test did not foresee is logged as
      // "script" and fails the comparison of calls.
      calls.push_back(script == kManagerAutomationScript ? "automation" : "script");
      automation_env = env;
      return automation;
    };
    s.pick_exe = [this](const std::string& title, const std::string& name) -> Result<fs::path> {
      calls.push_back("dialog " + title);
      const std::string& chosen = name == "ZARO26.exe" ? picked_game : picked_manager;
      // This text reaches the caller unchanged: PackagedRefusals expects it as the mode's own
      // error when no game is picked.
      if (chosen.empty()) return fail("Выберите файл " + name + ".");
      return fs::path(chosen);
    };
    s.show_message = [this](const std::string& m) { calls.push_back("message " + m); };
    s.open_program = [this](const fs::path& program, std::string_view label) -> Result<std::uint32_t> {
      // The folder is left out, so the expected calls do not depend on the temporary directory.
      calls.push_back("open " + program.filename().string() + " as " + std::string(label));
      // A made-up process id, which must come back as KVN_MANAGER_PID in the automation's
      // environment.
      return 4242u;
    };
    s.print = [this](const std::string& line) { printed.push_back(line); };
    // Just the process table is replaced here; a test that needs another seam sets it on the
    // returned services.
    s.runtime.processes = &kNoProcesses;
    return s;
  }
};

class ManagerModes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(live_editor_);
    fs::create_directories(product_);
    test::write_file(game_, "MZ game");
  }

  // A package that carries its own prepared manager.
  test::RuntimePackage packaged_package() {
    test::RuntimePackage pkg = test::write_runtime_package(dir_ / "pkg");
    // The manager itself is the one file here that can run; its companions just have to be present
    // under their names.
    for (std::string_view name : runtime::kManagerProgramFiles)
      pkg.put("Package/Mod Manager/" + std::string(name), name == runtime::kModManagerExe ? manager_stand_in()
                                                                                        : "MZ " + std::string(name));
    pkg.put(kMods + "KVN-proj-main.tarsamod", "main mod");
    // The profile name and the mod's file name here match the package profile below, so the
    // manager's settings and the package speak of the same mod.
    json settings = {{"LastSavedProgramVersion", "16.3.0.0"},
                     {"LastUsedProfileName", {{"ZARO26", "Proj Mod"}}},
                     {"Profiles",
                      {{"ZARO26",
                        {{{"Name", "Proj Mod"},
                          {"AppliedMods", {{{"IsEnabled", true}, {"ModFilePath", "KVN-proj-main.tarsamod"}}}}}}}}}};
    pkg.put("Package/Mod Manager/Tarsa Mod Manager.json", settings.dump(2));
    pkg.put("Package/Mod Manager/Tarsa Mod Manager ZARO26.json", "{}");
    pkg.profile = {{"schemaVersion", 1},
                   {"game", "ZARO26"},
                   {"projectId", "proj"},
                   {"name", "Proj Mod"},
                   {"modFile", kMods + "KVN-proj-main.tarsamod"},
                   {"managerDirectory", "Package/Mod Manager"}};
    pkg.write_profile();
    pkg.write_manifest();
    return pkg;
  }

  // A package played through the user's own manager.
  test::RuntimePackage own_package() {
    test::RuntimePackage pkg = test::write_runtime_package(dir_ / "own-pkg");
    pkg.put("Mods/proj.tarsamod", "own mod v1");
    // Unlike the packaged profile it has no managerDirectory, and its mod lies outside any manager
    // folder: the mode has to copy it into the user's manager.
    pkg.profile = {{"schemaVersion", 1}, {"game", "ZARO26"}, {"projectId", "proj"}, {"name", "Proj Mod"},
                   {"modFile", "Mods/proj.tarsamod"}};
    pkg.write_profile();
    pkg.write_manifest();
    return pkg;
  }

  // The user's own manager installation, set up once.
  fs::path own_manager(const json& settings = {{"Profiles", {{"ZARO26", json::array()}}}}) {
    const fs::path folder = dir_ / "Tarsa";
    test::write_file(folder / "Tarsa Mod Manager.exe", manager_stand_in());
    // A null `settings` leaves the file out, as with a manager that was never set up. The default
    // is a manager that is set up but has no profiles for the game.
    if (!settings.is_null()) test::write_file(folder / "Tarsa Mod Manager.json", settings.dump());
    return folder / "Tarsa Mod Manager.exe";
  }

  void install_record(const json& build, const std::string& mode = "manager") {
    json record = {{"files", json::array()}, {"mode", mode}};
    // A null `build` leaves the key out altogether instead of storing null. As for `mode`, the
    // manager modes accept "manager" and refuse "direct", even with the right build.
    if (!build.is_null()) record["buildId"] = build;
    test::write_file(live_editor_ / "kvn-install.json", record.dump());
  }

  Status packaged(const test::RuntimePackage& pkg, RunnerArgs args, Recorded& rec,
                  const fs::path& exe = "/opt/runner/Play Mod.exe") {
    // Takes the place of the program name, so the tests list just the real arguments. The form
    // also depends on `exe`, whose default is the launch form's name.
    args.insert(args.begin(), "runner");
    return launch_with_packaged_mod_manager(args, pkg.folder, exe, product_, live_editor_, json(pkg.manifest),
                                            json(pkg.profile), rec.services());
  }

  // An unexpected success turns into a text that matches no refusal, so the test fails with a
  // readable difference instead of asking a good result for its error.
  std::string error_of(const Status& s) { return s ? std::string("success") : s.error(); }

  // Has to be declared before the paths below: members are initialized in declaration order, and
  // those paths are built from it.
  test::TempDir dir_;
  fs::path live_editor_ = dir_ / "LE";
  // Lies under "local" because the runner tests point LOCALAPPDATA there, which leads the runner's
  // entry to this same folder.
  fs::path product_ = dir_ / "local/Vantrel";
  fs::path game_ = dir_ / "Game/ZARO26.exe";
};

// The blocks build on each other: the first one leaves the launcher.json from which the later ones
// take the game, so they cannot be reordered or run alone.
TEST_F(ManagerModes, PackagedFormsInTheirOrder) {
  test::RuntimePackage pkg = packaged_package();
  install_record(kBuild);
  // The prepared copy's place is made of the project id and the build id, so another build gets a
  // folder of its own.
  const fs::path copy = product_ / "Packages/proj" / kBuild / "Mod Manager";
  {
    Recorded rec;
    // With both switches given, --prepare-only wins: the answer is printed and the manager stays
    // closed.
    ASSERT_TRUE(packaged(pkg, {"--open-manager", "--prepare-only", "--game-exe", game_.string()}, rec));
    EXPECT_TRUE(rec.calls.empty()) << "the prepare form opens nothing";
    ASSERT_EQ(rec.printed.size(), 1u);
    // The whole text is compared, which works because the json object keeps its keys sorted,
    // whatever order they are listed in. The line break is part of the printed string.
    EXPECT_EQ(rec.printed[0], json({{"buildId", kBuild}, {"manager", (copy / "Tarsa Mod Manager.exe").string()},
                                    {"ok", true}, {"profile", "Proj Mod"}})
                                      .dump() +
                                  "\n");
    EXPECT_EQ(json::parse(test::read_file(product_ / "launcher.json")), (json{{"game", game_.string()}}));
  }
  {
    Recorded rec;
    fs::remove(live_editor_ / "kvn-install.json");  // the open-only form does not look at it
    // With no arguments the program's name alone picks the form: this name opens the manager
    // without automation, while the default name, in the next block, asks for the launch and needs
    // the install record.
    ASSERT_TRUE(packaged(pkg, {}, rec, "/opt/runner/[2] Open.exe"));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"open Tarsa Mod Manager.exe as Mod Manager"}));
  }
  {
    Recorded rec;
    EXPECT_EQ(error_of(packaged(pkg, {}, rec)),
              "Сначала запустите [1] - Install Live Editor.exe из этой папки: он установит файлы именно этого "
              "комплекта.");
    // The right build is not enough: a record left by a direct install is refused just like a
    // missing one.
    install_record(kBuild, "direct");
    EXPECT_EQ(error_of(packaged(pkg, {}, rec)),
              "Сначала запустите [1] - Install Live Editor.exe из этой папки: он установит файлы именно этого "
              "комплекта.");
    EXPECT_TRUE(rec.calls.empty());
  }
  {
    Recorded rec;
    install_record(kBuild);
    rec.automation = "manual";
    ASSERT_TRUE(packaged(pkg, {"--game-exe"}, rec));  // a trailing --game-exe is ignored: launcher.json has one
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"open Tarsa Mod Manager.exe as Mod Manager", "automation",
                                                   "message " + std::string(kPackagedManagerManualMessage)}));
    // Both values are traced through the mode: the id is the one open_program returned, the name
    // comes from the package profile.
    EXPECT_EQ(rec.automation_env, (ScriptEnvironment{{"KVN_MANAGER_PID", "4242"}, {"KVN_PROFILE_NAME", "Proj Mod"}}));
  }
}

TEST_F(ManagerModes, PackagedRefusals) {
  test::RuntimePackage pkg = packaged_package();
  install_record(kBuild);
  Recorded rec;
  // A game path given on the command line has to exist; a wrong one is refused and does not fall
  // back to the dialog.
  EXPECT_EQ(error_of(packaged(pkg, {"--game-exe", (dir_ / "nothing.exe").string()}, rec)),
            "Укажите существующий ZARO26.exe.");
  // Unset so that the machine running the tests cannot supply a game through it. With no game
  // known, the prepare form refuses at once, while the launch form goes on to the dialog, where
  // the empty picked_game makes it fail.
  ScopedEnv programs("ProgramFiles(x86)", std::nullopt);
  EXPECT_EQ(error_of(packaged(pkg, {"--prepare-only"}, rec)), "Для проверки укажите --game-exe с путём к ZARO26.exe.");
  EXPECT_EQ(error_of(packaged(pkg, {}, rec)), "Выберите файл ZARO26.exe.");
  // Valid JSON, but an array where an object is needed: it counts as damaged even though
  // --game-exe already names a good game.
  test::write_file(product_ / "launcher.json", "[]");
  EXPECT_EQ(error_of(packaged(pkg, {"--game-exe", game_.string()}, rec)), "Повреждены настройки запускателя.");
  // All the refusals so far came before the manager was copied.
  EXPECT_FALSE(fs::exists(product_ / "Packages"));

  // No build id on either side passes the record check, then the setup refuses.
  fs::remove(product_ / "launcher.json");
  fs::remove(live_editor_ / "kvn-install.json");
  // Changes the manifest in memory, which is the one packaged() passes to the mode.
  pkg.manifest.erase("buildId");
  EXPECT_EQ(error_of(packaged(pkg, {"--game-exe", game_.string()}, rec)), "Нет номера сборки.");
}

TEST_F(ManagerModes, OwnManagerPlacesTheModPointsTheSettingsAndPressesLaunch) {
  test::RuntimePackage pkg = own_package();
  install_record(kBuild);
  // The starting settings mix what must survive with what must change: "A.tarsamod" and "Other"
  // are the user's own, while "KVN-proj-old.tarsamod" is this project's mod from an earlier build.
  const fs::path manager = own_manager({{"Profiles", {{"ZARO26", {{{"Name", "Proj Mod"},
                                                                    {"AppliedMods",
                                                                     {{{"IsEnabled", true}, {"ModFilePath", "A.tarsamod"}},
                                                                      {{"IsEnabled", true},
                                                                       {"ModFilePath", "KVN-proj-old.tarsamod"}}}}}}}}},
                                        {"Other", 1}});
  test::write_file(manager.parent_path() / "Tarsa Mod Manager ZARO26.json", R"({"Keep": true})");
  Recorded rec;
  rec.picked_manager = manager.string();
  rec.picked_game = game_.string();
  // Takes new services from the same `rec` on each call, so both runs log into one list and see
  // the answers set at that moment.
  auto run = [&] {
    return run_own_mod_manager_mode(pkg.folder, product_, live_editor_, json(pkg.manifest), rec.services());
  };
  ASSERT_TRUE(run());
  // With no launcher.json yet both paths are asked for, the manager first. The settings are
  // written before the manager is opened, so it starts with the new ones.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"dialog Выберите Tarsa Mod Manager.exe", "dialog Выберите ZARO26.exe",
                                                 "open Tarsa Mod Manager.exe as Mod Manager", "automation"}));
  const fs::path folder = manager.parent_path();
  const std::string mod = std::string("KVN-proj-") + kBuild + ".tarsamod";
  EXPECT_EQ(test::read_file(folder / "Mods/ZARO26" / mod), "own mod v1");
  const json settings = json::parse(test::read_file(folder / "Tarsa Mod Manager.json"));
  // Two entries, not three: the KVN-proj- entry of the old build gives way to the new file name,
  // and the user's entry stays ahead of it.
  EXPECT_EQ(settings["Profiles"]["ZARO26"][0]["AppliedMods"],
            (json{{{"IsEnabled", true}, {"ModFilePath", "A.tarsamod"}}, {{"IsEnabled", true}, {"ModFilePath", mod}}}));
  EXPECT_EQ(settings["Other"], 1);
  EXPECT_EQ(settings["GamesConfig"]["DefaultGameExecutablePath"], game_.string());
  // Compares the whole file: LiveEditorConfig is merged in beside the user's "Keep", and nothing
  // else is added.
  EXPECT_EQ(json::parse(test::read_file(folder / "Tarsa Mod Manager ZARO26.json")),
            (json{{"Keep", true},
                  {"LiveEditorConfig",
                   {{"AutoLaunchLiveEditor", true}, {"LauncherPath", (live_editor_ / "Launcher.exe").string()}}}}));
  EXPECT_EQ(json::parse(test::read_file(product_ / "launcher.json")),
            (json{{"game", game_.string()}, {"manager", manager.string()}}));

  // A second run asks nothing, copies nothing new, keeps one entry and makes a new backup.
  const std::string first = test::read_file(folder / "Tarsa Mod Manager.json");
  // The picked paths stay set, so a dialog would still succeed; it is its absence from the calls
  // that shows launcher.json was used.
  rec.calls.clear();
  rec.automation = "manual";
  ASSERT_TRUE(run());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"open Tarsa Mod Manager.exe as Mod Manager", "automation",
                                                 "message " + std::string(kOwnManagerManualMessage)}));
  // Compared as text, so even a change of formatting or key order on the second run would fail.
  EXPECT_EQ(test::read_file(folder / "Tarsa Mod Manager.json"), first) << "applying twice equals applying once";
  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(folder / "KVN Backups")) backups.push_back(e.path());
  // One backup folder per run, although the second run had nothing to change.
  ASSERT_EQ(backups.size(), 2u);
  for (const fs::path& b : backups) EXPECT_TRUE(fs::exists(b / "Tarsa Mod Manager ZARO26.json"));
}

TEST_F(ManagerModes, OwnManagerRefusals) {
  test::RuntimePackage pkg = own_package();
  const fs::path manager = own_manager();
  // Both paths are known beforehand, so no dialog can appear in the calls and the refusals below
  // come from the checks themselves.
  test::write_file(product_ / "launcher.json",
                   json{{"game", game_.string()}, {"manager", manager.string()}}.dump());
  Recorded rec;
  auto run = [&](const json& manifest) {
    return error_of(run_own_mod_manager_mode(pkg.folder, product_, live_editor_, manifest, rec.services()));
  };
  const std::string first_install =
      "Сначала запустите [1] - Install Live Editor.exe из этой папки. Для этого проекта требуется его комплект файлов.";
  EXPECT_EQ(run(json(pkg.manifest)), first_install);
  // Three ways to fail the record check with one message: no record at all, a record of another
  // build, and the right build installed in another mode.
  install_record("another-build");
  EXPECT_EQ(run(json(pkg.manifest)), first_install);
  install_record(kBuild, "direct");
  EXPECT_EQ(run(json(pkg.manifest)), first_install);
  EXPECT_TRUE(rec.calls.empty());

  install_record(kBuild);
  // LiveEditorConfig must be an object to be merged into; a string is refused before a backup is
  // made, though the mod file has already been placed by then.
  test::write_file(manager.parent_path() / "Tarsa Mod Manager ZARO26.json", R"({"LiveEditorConfig": "x"})");
  EXPECT_EQ(run(json(pkg.manifest)), "Повреждены настройки Live Editor в Mod Manager.");
  EXPECT_FALSE(fs::exists(manager.parent_path() / "KVN Backups"));

  // A link where the mod file goes, or on the backups, is refused.
  fs::remove(manager.parent_path() / "Tarsa Mod Manager ZARO26.json");
  const fs::path outside = dir_ / "outside.tarsamod";
  test::write_file(outside, "outside");
  fs::create_directories(manager.parent_path() / "Mods/ZARO26");
  const fs::path target = manager.parent_path() / "Mods/ZARO26" / (std::string("KVN-proj-") + kBuild + ".tarsamod");
  fs::remove(target);  // placed by the run that stopped at the Live Editor settings
  // Writing through this link would change a file outside the manager's folder, so the test also
  // checks that the outside file keeps its contents.
  fs::create_symlink(outside, target);
  EXPECT_THAT(run(json(pkg.manifest)), ::testing::StartsWith(std::string(runtime::kLinkedPathPrefix)));
  EXPECT_EQ(test::read_file(outside), "outside");
  // Removes the link itself, not the file it points to. Without this the next run would stop here
  // again and never reach the backups link.
  fs::remove(target);
  fs::create_directories(dir_ / "elsewhere");
  // The folder behind the link has to stay empty: the refusal must come before the first backup is
  // written.
  fs::create_directory_symlink(dir_ / "elsewhere", manager.parent_path() / "KVN Backups");
  EXPECT_THAT(run(json(pkg.manifest)), ::testing::StartsWith(std::string(runtime::kLinkedPathPrefix)));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  fs::remove(manager.parent_path() / "KVN Backups");

  // A manager never set up is opened for its first run.
  fs::remove(manager.parent_path() / "Tarsa Mod Manager.json");
  rec.calls.clear();
  EXPECT_EQ(run(json(pkg.manifest)),
            "Завершите первоначальную настройку Mod Manager, закройте его и повторите запуск мода.");
  // The manager is opened but not automated, and the run still ends as a refusal, because the user
  // has to finish the setup first.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"open Tarsa Mod Manager.exe as Mod Manager"}));
}

using test::RefusingMoves;

class RunningManager final : public prepared::ProcessTable {
 public:
  // Reports one process that carries the manager's name. With the empty image path below, the name
  // alone is enough for the modes to refuse.
  std::expected<std::vector<platform::ProcessEntry>, prepared::SnapshotFailure> snapshot() const override {
    return std::vector<platform::ProcessEntry>{{.id = 77, .names = {"Tarsa Mod Manager.exe"}}};
  }
  platform::ProcessImage image_path(std::uint32_t, std::string_view) const override { return {}; }
};

TEST_F(ManagerModes, OwnManagerRestoresTheFirstSettingsFileWhenTheSecondCannotBeWritten) {
  test::RuntimePackage pkg = own_package();
  install_record(kBuild);
  const fs::path manager = own_manager();
  const fs::path folder = manager.parent_path();
  test::write_file(folder / "Tarsa Mod Manager ZARO26.json", R"({"Keep": true})");
  const std::string before = test::read_file(folder / "Tarsa Mod Manager.json");
  test::write_file(product_ / "launcher.json", json{{"game", game_.string()}, {"manager", manager.string()}}.dump());
  Recorded rec;
  RefusingMoves refusing;
  // Just the move onto the second settings file fails. The first one has been replaced by then, so
  // its old contents below show that it was put back.
  refusing.refused = folder / "Tarsa Mod Manager ZARO26.json";
  ManagerModeServices services = rec.services();
  // The services keep a plain pointer, so `refusing` has to outlive the run.
  services.runtime.files = &refusing;
  auto result = run_own_mod_manager_mode(pkg.folder, product_, live_editor_, json(pkg.manifest), services);
  EXPECT_EQ(error_of(result), "disk full (os error 28)");
  EXPECT_EQ(test::read_file(folder / "Tarsa Mod Manager.json"), before);
  EXPECT_EQ(test::read_file(folder / "Tarsa Mod Manager ZARO26.json"), R"({"Keep": true})");
  EXPECT_TRUE(rec.calls.empty()) << "nothing is opened after a failed write";

  RunningManager running;
  // Replaces the whole runtime, which drops the refusing file seam and the empty process table
  // together; the running manager therefore has to be set after this line.
  services.runtime = runtime::system_runtime_host();
  services.runtime.processes = &running;
  EXPECT_EQ(error_of(run_own_mod_manager_mode(pkg.folder, product_, live_editor_, json(pkg.manifest), services)),
            "Сначала закройте Tarsa Mod Manager.exe, затем повторите действие.");
  Recorded packaged_rec;
  ManagerModeServices packaged_services = packaged_rec.services();
  packaged_services.runtime.processes = &running;
  // Called directly because packaged() builds its own services, without the running manager. An
  // empty profile will do here, as the refusal comes before the profile could matter.
  EXPECT_EQ(error_of(launch_with_packaged_mod_manager({"runner"}, packaged_package().folder, "/x/Play Mod.exe",
                                                      product_, live_editor_, json(pkg.manifest), json::object(),
                                                      packaged_services)),
            "Сначала закройте Tarsa Mod Manager.exe, затем повторите действие.");
}

// A cut-off install (its journal still in "KVN Backups") had written this
// build's record and a launcher: both modes undo it before they read the
// record, as the launch flows do, so neither starts from a half-installed
// folder.
TEST_F(ManagerModes, BothModesUndoACutOffInstallBeforeReadingTheRecord) {
  // The packages lie in separate folders but share one live_editor_, so each case has to lay out
  // the cut-off install anew.
  test::RuntimePackage packaged_pkg = packaged_package();
  test::RuntimePackage own_pkg = own_package();
  struct Case {
    std::string name;
    std::function<Status(Recorded&)> run;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"packaged", [&](Recorded& rec) { return packaged(packaged_pkg, {"--game-exe", game_.string()}, rec); },
       std::string(kPackagedManagerInstallFirstMessage)},
      {"own",
       [&](Recorded& rec) {
         return run_own_mod_manager_mode(own_pkg.folder, product_, live_editor_, json(own_pkg.manifest), rec.services());
       },
       std::string(kOwnManagerInstallFirstMessage)},
  };
  for (const Case& c : cases) {
    // Written before the journal, which needs the digest of this very file. Its build and mode are
    // the right ones, so a mode that read it before the undo would not give the install-first
    // refusal.
    install_record(kBuild);
    test::write_file(live_editor_ / "Launcher.exe", "MZ half-installed");
    const fs::path journal = live_editor_ / "KVN Backups/4f5a6b7c-8d9e-4fa0-b1c2-d3e4f5a6b7c8/kvn-install-journal.json";
    // "existed": false says the path was absent before the install, so undoing means deleting it.
    // "written" is the digest of the contents that lie there now.
    const json paths = json::array(
        {{{"existed", false}, {"path", "Launcher.exe"}, {"written", test::sha256_hex("MZ half-installed")}},
         {{"existed", false},
          {"path", "kvn-install.json"},
          {"written", test::sha256_hex(test::read_file(live_editor_ / "kvn-install.json"))}}});
    test::write_file(journal, json{{"installId", "4f5a6b7c-8d9e-4fa0-b1c2-d3e4f5a6b7c8"}, {"paths", paths}}.dump());
    Recorded rec;
    EXPECT_EQ(error_of(c.run(rec)), c.refusal) << c.name;
    EXPECT_FALSE(fs::exists(live_editor_ / "Launcher.exe")) << c.name;
    EXPECT_FALSE(fs::exists(live_editor_ / "kvn-install.json")) << c.name;
    // The journal goes once the undo is complete, so the next run finds nothing left to undo.
    EXPECT_FALSE(fs::exists(journal)) << c.name;
    EXPECT_TRUE(rec.calls.empty()) << c.name;
  }
}

TEST(OwnManagerModFile, NameFromProjectAndBuild) {
  EXPECT_THAT(own_manager_mod_file_name({{"projectId", "proj"}}, {{"buildId", "2"}}),
              SucceedsWith("KVN-proj-2.tarsamod"));
  // Without a projectId the name falls back to "project"; a missing build id has no such fallback
  // and is refused.
  EXPECT_THAT(own_manager_mod_file_name(json::object(), {{"buildId", "2"}}), SucceedsWith("KVN-project-2.tarsamod"));
  // Each slash becomes an underscore and the leading dots are dropped: "a/b" gives "a_b" and
  // "../x" gives "_x". The result is a single file name that cannot lead out of the mods folder.
  EXPECT_THAT(own_manager_mod_file_name({{"projectId", "a/b"}}, {{"buildId", "../x"}}),
              SucceedsWith("KVN-a_b-_x.tarsamod"));
  // A number is not converted to text: 2 is refused with the same message as a missing id, while
  // "2" above is accepted.
  EXPECT_THAT(own_manager_mod_file_name({{"projectId", "p"}}, {{"buildId", 2}}), FailsWith("Нет номера сборки."));
}

// The runner's entry in this process, with the stand-ins of PowerShell and
// the manager on a machine that has neither.
class ManagerModesThroughTheRunner : public ManagerModes {
  // The runner checks the real process table, and these tests start named managers.
  kvn::test::ProcessTableLock process_lock_;

 protected:
  void SetUp() override {
    // Comes first because it creates the folders that the variables below point into.
    ManagerModes::SetUp();
    set("LOCALAPPDATA", (dir_ / "local").string());
    set("SystemDrive", "/");
    set("ProgramFiles(x86)", std::nullopt);
    // The modes refuse while a game runs, and the runner's entry reads the
    // machine's process table: a stand-in game of another test running in
    // parallel would stop them for a reason that is not theirs.
    if (auto running = runtime::refuse_if_processes_running({"ZARO26.exe", "Tarsa Mod Manager.exe"}); !running)
      GTEST_SKIP() << running.error();
  }
  void set(const char* name, const std::optional<std::string>& value) {
    // Kept in the fixture, so the value lasts beyond this call, through the test body; nullopt
    // stands for a variable that is not set.
    env_.emplace_back(std::make_unique<ScopedEnv>(name, value));
  }
  json scenario(const std::string& automation, const std::string& dialog = "") {
    // The runner learns the Live Editor folder from this registry answer. Scripts that are neither
    // registry nor dialog get `automation`, ended with \r\n as PowerShell ends its lines, so the
    // runner has to accept the word with the line break after it.
    return {{"registry", {{"stdout", json{{"data", live_editor_.string()}, {"mods", nullptr}}.dump()}}},
            {"dialog", {{"stdout", dialog}}},
            {"other", {{"stdout", automation + "\r\n"}}}};
  }
  // The manager stand-in writes its start record on its own time.
  static std::string started_record(const fs::path& file) {
    // Waits up to 1200 × 50 ms, one minute. The text returned when no file appears makes the
    // comparison fail with a clear reason.
    for (int i = 0; i < 1200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(file) ? test::read_file(file) : std::string("never started");
  }

  test::ProgramHost host_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(ManagerModesThroughTheRunner, PackagedManagerIsSetUpOpenedAndLaunched) {
  test::RuntimePackage pkg = packaged_package();
  install_record(kBuild);
  set("KVN_MANAGED_PACKAGE", pkg.folder.string());
  // Has to exist before the runner's entry is called, which looks for powershell.exe on PATH.
  test::StandInPowerShell powershell(dir_.path(), scenario("launched"));
  const fs::path copy = product_ / "Packages/proj" / kBuild / "Mod Manager";

  auto ran = package_runner_main({"runner", "--game-exe", game_.string()});
  ASSERT_TRUE(ran) << ran.error();
  // Shows two things at once: the manager was started from the copy, not from the package, with
  // the copy's folder as its working folder, and it was started once.
  EXPECT_EQ(started_record(copy / "started.txt"), copy.string() + "\n");
  const auto runs = powershell.runs();
  ASSERT_EQ(runs.size(), 2u);  // the registry, then the automation; no message
  EXPECT_EQ(runs[0]["kind"], "registry");
  EXPECT_EQ(runs[1]["script"], std::string(kManagerAutomationScript));
  EXPECT_EQ(runs[1]["env"]["KVN_PROFILE_NAME"], "Proj Mod");
  // A real process is started here, so its id is not known beforehand; it has to be a number above
  // zero, and text that is not a number makes stoul throw.
  EXPECT_GT(std::stoul(runs[1]["env"]["KVN_MANAGER_PID"].get<std::string>()), 0u);
  const json settings = json::parse(test::read_file(copy / "Tarsa Mod Manager.json"));
  EXPECT_EQ(settings["GamesConfig"]["DefaultGameExecutablePath"], game_.string());
  EXPECT_EQ(json::parse(test::read_file(copy / "Tarsa Mod Manager ZARO26.json"))["LiveEditorConfig"]["LauncherPath"],
            (live_editor_ / "Launcher.exe").string());
  // No "manager" key, unlike the own mode: the packaged manager's place follows from the project
  // and the build.
  EXPECT_EQ(json::parse(test::read_file(product_ / "launcher.json")), (json{{"game", game_.string()}}));
}

TEST_F(ManagerModesThroughTheRunner, OwnManagerAsksForTheGameShowsTheManualMessageAndRemembers) {
  test::RuntimePackage pkg = own_package();
  install_record(kBuild);
  const fs::path manager = own_manager();
  // The manager is remembered but the game is not, so exactly one dialog is due, the one for the
  // game.
  test::write_file(product_ / "launcher.json", json{{"manager", manager.string()}}.dump());
  set("KVN_MANAGED_PACKAGE", pkg.folder.string());
  test::StandInPowerShell powershell(dir_.path(), scenario("manual", game_.string()));

  auto ran = package_runner_main({"runner"});
  ASSERT_TRUE(ran) << ran.error();
  const auto runs = powershell.runs();
  // In order: the registry, the game dialog, the automation, and the message that its "manual"
  // answer calls for. The indexes below rely on this order.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[1]["kind"], "dialog");
  EXPECT_EQ(runs[1]["env"]["KVN_TITLE"], "Выберите ZARO26.exe");
  EXPECT_EQ(runs[2]["script"], std::string(kManagerAutomationScript));
  EXPECT_EQ(runs[3]["kind"], "message");
  EXPECT_EQ(runs[3]["env"]["KVN_MESSAGE"], std::string(kOwnManagerManualMessage));
  EXPECT_EQ(started_record(manager.parent_path() / "started.txt"), manager.parent_path().string() + "\n");
  // The picked game is added beside the manager that was already there, so the next launch need
  // not ask.
  EXPECT_EQ(json::parse(test::read_file(product_ / "launcher.json")),
            (json{{"game", game_.string()}, {"manager", manager.string()}}));
  EXPECT_TRUE(fs::exists(manager.parent_path() / "Mods/ZARO26" / (std::string("KVN-proj-") + kBuild + ".tarsamod")));
}

}  // namespace
}  // namespace kvn::runner
