// Installing the package's runtime files into a Live Editor folder: the
// record, the backups, reinstalls, and every way an install can stop, from
// a failed file operation to a process that ends in the middle.
#include "runtime/runtime_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <utility>

#include <gtest/gtest.h>

#include "fixtures/package_fixtures.h"
#include "fixtures/release_fixtures.h"
#include "runtime/file_primitives.h"
#include "runtime/runtime_seams.h"
#include "support/child_process.h"
#include "support/special_folders.h"
#include "support/temp_dir.h"

namespace kvn::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Tree = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kProject = "Install Files/Project Files/";
const std::string kBuildA = "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283";
const std::string kBuildB = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";

Tree game_tree(const fs::path& target) { return test::tree_digests(target, {"KVN Backups/"}); }

json record_of(const fs::path& target) { return json::parse(test::read_file(target / "kvn-install.json")); }

const json* entry_of(const json& record, const std::string& path) {
  for (const auto& e : record["files"])
    if (e["path"] == path) return &e;
  return nullptr;
}

std::vector<std::string> backup_folders(const fs::path& target) {
  std::vector<std::string> out;
  if (!fs::exists(target / "KVN Backups")) return out;
  for (const auto& e : fs::directory_iterator(target / "KVN Backups")) out.push_back(e.path().filename().string());
  return out;
}

// Record text with every install id replaced, for comparing two runs.
std::string without_install_ids(const std::string& text) {
  return std::regex_replace(text, std::regex("KVN Backups/[0-9a-f-]{36}/"), "KVN Backups/ID/");
}

// The runner's temporary files anywhere below the folder.
std::vector<std::string> temporary_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (is_temporary_file_name(e.path().filename().string())) out.push_back(e.path().string());
  return out;
}

// Name -> content of the files directly in a folder, in name order.
Tree files_in(const fs::path& folder) {
  Tree out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out.emplace_back(e.path().filename().string(), test::read_file(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

// The contents of a folder's files, whatever their names.
std::vector<std::string> contents(const Tree& files) {
  std::vector<std::string> out;
  for (const auto& [name, content] : files) out.push_back(content);
  return out;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override { target_ = dir_ / "Live Editor"; }
  test::RuntimePackage package(const std::string& name, const std::string& build,
                               std::vector<std::pair<std::string, std::string>> extra) {
    return test::write_runtime_package(dir_ / name, {.build_id = build, .extra_files = std::move(extra)});
  }
  test::TempDir dir_;
  fs::path target_;
};

TEST_F(InstallTest, FirstInstallBacksUpOutsideFilesAndTheSameOneAgainChangesNothing) {
  test::write_file(target_ / "Mods/a.lua", "outside a");
  auto pkg = package("pkg", kBuildA, {{std::string(kProject) + "Mods/a.lua", "ours a"}});
  ASSERT_TRUE(install_package_runtime_files(pkg.folder, target_, false));

  const json record = record_of(target_);
  EXPECT_EQ(record["buildId"], kBuildA);
  EXPECT_EQ(record["mode"], "manager");
  const json* a = entry_of(record, "Mods/a.lua");
  ASSERT_TRUE(a);
  ASSERT_TRUE((*a)["original"].is_string());
  const std::string original = (*a)["original"];
  EXPECT_TRUE(std::regex_match(original, std::regex("KVN Backups/[0-9a-f-]{36}/Mods/a.lua")));
  EXPECT_EQ(test::read_file(target_ / original), "outside a");
  EXPECT_EQ(test::read_file(target_ / "Mods/a.lua"), "ours a");
  EXPECT_TRUE((*entry_of(record, "Launcher.exe"))["original"].is_null());
  EXPECT_EQ(test::read_file(target_ / "Launcher.exe"), test::launcher_stand_in());
  EXPECT_TRUE(fs::exists(target_ / "mods/legacy/data/LE_CM_SUPPORTED_LEAGUES_AND_TEAMS.csv"));
  // The record's keys and the entries' keys in byte order; the journal is gone.
  const std::string text = test::read_file(target_ / "kvn-install.json");
  EXPECT_LT(text.find("\"buildId\""), text.find("\"files\""));
  EXPECT_LT(text.find("\"original\""), text.find("\"path\""));
  EXPECT_FALSE(fs::exists(target_ / original.substr(0, original.size() - 10) / "kvn-install-journal.json"));

  const auto folders = backup_folders(target_);
  ASSERT_TRUE(install_package_runtime_files(pkg.folder, target_, false));
  EXPECT_EQ(test::read_file(target_ / "kvn-install.json"), text);
  EXPECT_EQ(backup_folders(target_), folders);

  // A later build without the file gives the outside copy back.
  auto next = package("next", kBuildB, {});
  ASSERT_TRUE(install_package_runtime_files(next.folder, target_, false));
  EXPECT_EQ(test::read_file(target_ / "Mods/a.lua"), "outside a");
  EXPECT_FALSE(entry_of(record_of(target_), "Mods/a.lua"));
  EXPECT_EQ(record_of(target_)["buildId"], kBuildB);
}

TEST_F(InstallTest, FilesChangedByTheUserAreKeptOrBecomeTheOriginal) {
  auto first = package("first", kBuildA,
                       {{std::string(kProject) + "Mods/kept.lua", "ours"}, {std::string(kProject) + "Mods/shipped.lua", "ours"}});
  ASSERT_TRUE(install_package_runtime_files(first.folder, target_, false));
  test::write_file(target_ / "Mods/kept.lua", "user's");
  test::write_file(target_ / "Mods/shipped.lua", "user's too");

  auto second = package("second", kBuildB, {{std::string(kProject) + "Mods/shipped.lua", "ours, newer"}});
  ASSERT_TRUE(install_package_runtime_files(second.folder, target_, false));
  EXPECT_EQ(test::read_file(target_ / "Mods/kept.lua"), "user's");
  const json record = record_of(target_);
  EXPECT_FALSE(entry_of(record, "Mods/kept.lua"));
  const json* shipped = entry_of(record, "Mods/shipped.lua");
  ASSERT_TRUE(shipped);
  EXPECT_EQ(test::read_file(target_ / std::string((*shipped)["original"])), "user's too");
  EXPECT_EQ(test::read_file(target_ / "Mods/shipped.lua"), "ours, newer");
}

TEST_F(InstallTest, SettingsScriptsSkippedFoldersAndSourceOrder) {
  test::write_file(target_ / "le_config.json", "{\"user\": true}");
  test::write_file(target_ / "lua/autorun/kvn_old.lua", "old script");
  test::write_file(target_ / "lua/autorun/other.lua", "other script");
  auto pkg = package("pkg", kBuildA,
                     {{"Install Files/Live Editor/le_config.json", "{}"},
                      {"Install Files/Live Editor/LE_IMGUI.ini", "[imgui]"},
                      {"Install Files/Live Editor/Logs/old.log", "log"},
                      {"Install Files/Live Editor/KEYS/key.txt", "key"},
                      {"Install Files/Project Files/kvn backups/x.txt", "x"},
                      {"Install Files/Live Editor/both.txt", "editor"},
                      {"Install Files/Project Files/both.txt", "project"}});
  ASSERT_TRUE(install_package_runtime_files(pkg.folder, target_, false));
  EXPECT_EQ(test::read_file(target_ / "le_config.json"), "{\"user\": true}");
  EXPECT_EQ(test::read_file(target_ / "LE_IMGUI.ini"), "[imgui]");
  EXPECT_FALSE(fs::exists(target_ / "lua/autorun/kvn_old.lua"));
  EXPECT_TRUE(fs::exists(target_ / "lua/autorun/other.lua"));
  EXPECT_FALSE(fs::exists(target_ / "Logs"));
  EXPECT_FALSE(fs::exists(target_ / "KEYS"));
  EXPECT_FALSE(fs::exists(target_ / "kvn backups"));
  EXPECT_EQ(test::read_file(target_ / "both.txt"), "project");
  const json record = record_of(target_);
  EXPECT_FALSE(entry_of(record, "LE_IMGUI.ini"));
  EXPECT_FALSE(entry_of(record, "le_config.json"));
  bool backed_up = false;
  for (const auto& id : backup_folders(target_))
    backed_up = backed_up || fs::exists(target_ / "KVN Backups" / id / "lua/autorun/kvn_old.lua");
  EXPECT_TRUE(backed_up);

  // An install without those settings files leaves them in place.
  auto next = package("next", kBuildB, {});
  ASSERT_TRUE(install_package_runtime_files(next.folder, target_, false));
  EXPECT_EQ(test::read_file(target_ / "LE_IMGUI.ini"), "[imgui]");
  EXPECT_FALSE(fs::exists(target_ / "both.txt"));
}

TEST_F(InstallTest, RefusesBadRecordsAndBuildIdsBeforeChangingAnything) {
  test::write_file(target_ / "Mods/a.lua", "outside");
  const std::string damaged =
      "Повреждено описание установленного мода. Восстановите kvn-install.json из резервной копии.";
  auto pkg = package("pkg", kBuildA, {{std::string(kProject) + "Mods/a.lua", "ours"}});
  // An entry that names "sha256" twice says two things about one file.
  for (const std::string& record :
       {std::string(R"({"files": {}})"), std::string(R"({"buildId": "x"})"),
        std::string(R"({"files": [{"path": "a"}]})"), std::string("[]"),
        R"({"files": [{"path": "Mods/a.lua", "sha256": "0", "sha256": ")" + test::sha256_hex("outside") +
            R"(", "original": null}]})"}) {
    test::write_file(target_ / "kvn-install.json", record);
    const Tree before = game_tree(target_);
    auto result = install_package_runtime_files(pkg.folder, target_, false);
    ASSERT_FALSE(result) << record;
    EXPECT_EQ(result.error(), damaged) << record;
    EXPECT_EQ(game_tree(target_), before);
  }
  test::write_file(target_ / "kvn-install.json", "null");
  EXPECT_TRUE(install_package_runtime_files(pkg.folder, target_, false));

  for (const auto& [build, message] : std::vector<std::pair<json, std::string>>{
           {json(5), "Нет номера сборки."}, {json(), "Нет номера сборки."}, {json("build-1"), "Invalid UUID"}}) {
    test::TempDir other;
    auto p = test::write_runtime_package(other / "pkg");
    if (build.is_null()) {
      p.manifest.erase("buildId");
    } else {
      p.manifest["buildId"] = build;
    }
    test::write_package_manifest(p.folder, p.manifest);
    auto result = install_package_runtime_files(p.folder, other / "LE", false);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(message)) << result.error();
  }
  test::TempDir upper;
  auto p = test::write_runtime_package(upper / "pkg", {.build_id = "0B9C8D7E-6F50-4A1B-8C2D-3E4F50617283"});
  ASSERT_TRUE(install_package_runtime_files(p.folder, upper / "LE", false));
  EXPECT_EQ(record_of(upper / "LE")["buildId"], "0B9C8D7E-6F50-4A1B-8C2D-3E4F50617283");
}

// Names the player's drive may refuse, or take as another name or a device,
// stop the install before anything is written, wherever in the package.
TEST_F(InstallTest, NamesWindowsCannotHoldAreRefusedBeforeAnythingIsWritten) {
  test::write_file(target_ / "Mods/a.lua", "outside");
  const Tree before = game_tree(target_);
  int n = 0;
  for (const std::string name :
       {std::string(kProject) + "mods/q?.lua", std::string(kProject) + "mods/a<b>|c*.txt",
        std::string(kProject) + "mods/\"q\".txt", std::string(kProject) + "aux.lua", std::string(kProject) + "trail.",
        std::string(kProject) + "sp ", std::string(kProject) + "mods/tab\tname.lua",
        std::string(kProject) + "mods/Trail./x.lua", std::string("Install Files/Live Editor/nul.dll"),
        std::string("Package/Direct Files/com1")}) {
    SCOPED_TRACE(name);
    auto pkg = package("pkg" + std::to_string(++n), kBuildA, {{name, "x"}});
    auto result = install_package_runtime_files(pkg.folder, target_, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Недопустимый путь в комплекте.");
    EXPECT_EQ(game_tree(target_), before);
    EXPECT_FALSE(fs::exists(target_ / "KVN Backups"));
    auto fresh = install_package_runtime_files(pkg.folder, dir_ / ("new" + std::to_string(n)), false);
    ASSERT_FALSE(fresh);
    EXPECT_FALSE(fs::exists(dir_ / ("new" + std::to_string(n))));
  }
}

TEST_F(InstallTest, AFailureInThePlanIsUndoneAndNamed) {
  auto first = package("first", kBuildA, {{std::string(kProject) + "Mods/a.lua", "ours"}});
  ASSERT_TRUE(install_package_runtime_files(first.folder, target_, false));
  // A recorded original in the wrong letter case stops the install.
  json record = record_of(target_);
  record["files"].push_back({{"path", "Mods/b.lua"}, {"sha256", test::sha256_hex("b")}, {"original", "kvn backups/x/b"}});
  test::write_file(target_ / "Mods/b.lua", "b");
  test::write_file(target_ / "kvn-install.json", record.dump());
  const Tree before = game_tree(target_);
  auto second = package("second", kBuildB, {});
  auto result = install_package_runtime_files(second.folder, target_, false);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::regex_match(result.error(),
                               std::regex("Установка остановлена: Недопустимый путь резервной копии\\.\\. "
                                          "Восстановление: выполнено\\. Копия: .*/KVN Backups/[0-9a-f-]{36}")))
      << result.error();
  EXPECT_EQ(game_tree(target_), before);

  // A folder where the first planned file goes: nothing was backed up, and
  // the named backup folder does not exist.
  test::TempDir other;
  fs::create_directories(other / "LE/Launcher.exe");
  auto third = package("third", kBuildA, {});
  auto folder = install_package_runtime_files(third.folder, other / "LE", false);
  ASSERT_FALSE(folder);
  const std::string prefix = "Установка остановлена: Файл назначения занят папкой: Launcher.exe. Восстановление: выполнено. Копия: ";
  ASSERT_TRUE(folder.error().starts_with(prefix)) << folder.error();
  EXPECT_FALSE(fs::exists(folder.error().substr(prefix.size())));
}

TEST_F(InstallTest, TheRollbackGoesOnPastARefusedPath) {
  test::write_file(target_ / "A/x.txt", "outside x");
  test::write_file(target_ / "B/y.txt", "outside y");
  auto pkg = package("pkg", kBuildA, {{std::string(kProject) + "A/x.txt", "ours x"}, {std::string(kProject) + "B/y.txt", "ours y"}});
  test::CountingFiles counting;
  RuntimeHost host = system_runtime_host();
  host.files = &counting;
  fs::copy(target_, dir_ / "count", fs::copy_options::recursive);
  ASSERT_TRUE(install_package_runtime_files(pkg.folder, dir_ / "count", false, host));
  // The record's move is the last but one operation; the journal's removal follows.
  const int record_move = counting.count - 1;
  ASSERT_TRUE(counting.log[static_cast<std::size_t>(record_move - 1)].starts_with("move "));
  ASSERT_TRUE(counting.log[static_cast<std::size_t>(record_move - 1)].ends_with("kvn-install.json"));

  // The record's write fails, and meanwhile A has become a link.
  test::CountingFiles failing;
  failing.failing = {record_move};
  failing.before_failure = [&](int) {
    fs::rename(target_ / "A", target_ / "A.real");
    fs::create_directory_symlink(target_ / "A.real", target_ / "A");
  };
  host.files = &failing;
  auto result = install_package_runtime_files(pkg.folder, target_, false, host);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Установка остановлена: " + test::CountingFiles::injected(record_move) +
                                         ". Восстановление: Ссылки и junction не поддерживаются: " +
                                         (target_ / "A").string() + ". Копия: "))
      << result.error();
  EXPECT_EQ(test::read_file(target_ / "B/y.txt"), "outside y");
  EXPECT_FALSE(fs::exists(target_ / "kvn-install.json"));
}

// The system's file operations; right after the move onto `watched` the
// player (or another tool) saves over what the install has written so far.
class SavesDuringInstall final : public FileOperations {
 public:
  fs::path watched;
  mutable std::function<void()> save;  // runs once

  Status write_new_file(const fs::path& p, std::string_view b) const override { return real_.write_new_file(p, b); }
  platform::MoveOutcome move(const fs::path& from, const fs::path& to) const override {
    auto outcome = real_.move(from, to);
    if (to == watched && save) std::exchange(save, nullptr)();
    return outcome;
  }
  Status copy_file(const fs::path& f, const fs::path& t) const override { return real_.copy_file(f, t); }
  Status remove_file(const fs::path& p) const override { return real_.remove_file(p); }
  void sync_folder(const fs::path& f) const override { real_.sync_folder(f); }
  void discard(const fs::path& p) const override { real_.discard(p); }

 private:
  SystemFileOperations real_;
};

// An install that stops at its last planned path (a folder stands there)
// after the player saved over a file it had replaced and at a path it had
// created: both saves stay and are named, the file the install replaced
// untouched by the player is given back, and the next install has nothing
// of this one to undo.
TEST_F(InstallTest, TheRollbackLeavesWhatThePlayerSavedMeanwhile) {
  test::write_file(target_ / "Mods/a.lua", "outside a");
  test::write_file(target_ / "Mods/c.lua", "outside c");
  fs::create_directories(target_ / "zzz.lua");
  auto pkg = package("pkg", kBuildA,
                     {{std::string(kProject) + "Mods/a.lua", "ours a"},
                      {std::string(kProject) + "Mods/b.lua", "ours b"},
                      {std::string(kProject) + "Mods/c.lua", "ours c"},
                      {std::string(kProject) + "zzz.lua", "ours z"}});
  SavesDuringInstall saving;
  saving.watched = target_ / "Mods/c.lua";
  saving.save = [&] {
    test::write_file(target_ / "Mods/a.lua", "the player's a");
    test::write_file(target_ / "Mods/b.lua", "the player's b");
  };
  RuntimeHost host = system_runtime_host();
  host.files = &saving;
  auto result = install_package_runtime_files(pkg.folder, target_, false, host);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::regex_match(result.error(),
                               std::regex("Установка остановлена: Файл назначения занят папкой: zzz\\.lua\\. "
                                          "Восстановление: Mods/a\\.lua изменён во время установки и оставлен как есть; "
                                          "Mods/b\\.lua изменён во время установки и оставлен как есть\\. "
                                          "Копия: .*/KVN Backups/[0-9a-f-]{36}")))
      << result.error();
  EXPECT_EQ(test::read_file(target_ / "Mods/a.lua"), "the player's a");
  EXPECT_EQ(test::read_file(target_ / "Mods/b.lua"), "the player's b");
  EXPECT_EQ(test::read_file(target_ / "Mods/c.lua"), "outside c");
  EXPECT_FALSE(fs::exists(target_ / "Launcher.exe"));
  EXPECT_FALSE(fs::exists(target_ / "kvn-install.json"));
  // The copy of what the player saved over stays in the backup folder.
  const std::string backup = result.error().substr(result.error().rfind("Копия: ") + std::string("Копия: ").size());
  EXPECT_EQ(test::read_file(fs::path(backup) / "Mods/a.lua"), "outside a");
  EXPECT_FALSE(fs::exists(fs::path(backup) / "kvn-install-journal.json"));

  ASSERT_TRUE(recover_interrupted_install(target_));
  EXPECT_EQ(test::read_file(target_ / "Mods/a.lua"), "the player's a");
  EXPECT_EQ(test::read_file(target_ / "Mods/b.lua"), "the player's b");
}

TEST_F(InstallTest, CheckLiveEditorFilesComparesTheTwoFiles) {
  auto pkg = package("pkg", kBuildA, {});
  ASSERT_TRUE(install_package_runtime_files(pkg.folder, target_, false));
  auto ok = check_live_editor_files(pkg.folder, target_);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["directory"], target_.string());
  EXPECT_EQ((*ok)["files"]["Launcher.exe"], test::sha256_hex(test::launcher_stand_in()));
  EXPECT_EQ((*ok)["files"]["ZAROLiveEditor.DLL"], test::sha256_hex(test::editor_dll_stand_in()));
  test::write_file(target_ / "Launcher.exe", test::launcher_stand_in() + "!");
  fs::remove(target_ / "ZAROLiveEditor.DLL");
  auto mismatch = check_live_editor_files(pkg.folder, target_);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(),
            "KVN_RUNTIME_MISMATCH: Launcher.exe не соответствует выбранному моду. Запуск остановлен; повторите подготовку мода.");
}

TEST_F(InstallTest, DirectFilesComeAndGoWithTheMode) {
  auto pkg = test::write_runtime_package(dir_ / "pkg", {.game = "ZARO27"});
  test::make_legacy_direct_package(pkg, {{"Launcher.exe", test::launcher_stand_in("ZARO27", 2)}});
  ASSERT_TRUE(install_package_runtime_files(pkg.folder, target_, true));
  EXPECT_EQ(record_of(target_)["mode"], "direct");
  // A direct file wins over the Live Editor source.
  EXPECT_EQ(test::read_file(target_ / "Launcher.exe"), test::launcher_stand_in("ZARO27", 2));
  EXPECT_TRUE(fs::exists(target_ / "mods/legacy/data/db/tarsa_ng_db.db"));

  ASSERT_TRUE(install_package_runtime_files(pkg.folder, target_, false));
  EXPECT_EQ(record_of(target_)["mode"], "manager");
  EXPECT_FALSE(fs::exists(target_ / "mods/legacy/data/db/tarsa_ng_db.db"));
  EXPECT_EQ(test::read_file(target_ / "Launcher.exe"), test::launcher_stand_in("ZARO27", 1));
}

TEST_F(InstallTest, AFirstInstallThatReplacesNothingMakesNoBackupFolder) {
  auto pkg = package("pkg", kBuildA, {});
  ASSERT_TRUE(install_package_runtime_files(pkg.folder, target_, false));
  EXPECT_FALSE(fs::exists(target_ / "KVN Backups"));

  // A "KVN Backups" that was there stays, with only what it held.
  test::TempDir other;
  test::write_file(other / "LE/KVN Backups/first-run/le_config.before-kvn.json", "{}");
  ASSERT_TRUE(install_package_runtime_files(pkg.folder, other / "LE", false));
  EXPECT_EQ(backup_folders(other / "LE"), std::vector<std::string>{"first-run"});
}

// On this file system two names that differ in letter case are two files:
// each build's files come and go by their exact names.
TEST_F(InstallTest, LetterCaseChangesBetweenBuildsAreTwoFiles) {
  struct Case {
    std::string name;
    Tree outside;              // in Mods/ before the first install
    std::vector<Tree> builds;  // the files each build ships in Mods/
    Tree expected;             // Mods/ after the last
  };
  const std::vector<Case> cases = {
      {"the player's file, another case, then neither",
       {{"Case.lua", "player's"}},
       {{{"Case.lua", "build 1"}}, {{"case.lua", "build 2"}}, {}},
       {{"Case.lua", "player's"}}},
      {"another case replaces the first",
       {},
       {{{"case.lua", "build 1"}}, {{"CASE.lua", "build 2"}}},
       {{"CASE.lua", "build 2"}}},
      {"the player's two cases, each replaced and given back",
       {{"Case.lua", "player's C"}, {"case.lua", "player's c"}},
       {{{"case.lua", "build 1"}}, {{"Case.lua", "build 2"}}, {}},
       {{"Case.lua", "player's C"}, {"case.lua", "player's c"}}},
  };
  const std::string builds[] = {kBuildA, kBuildB, "2d3e4f5a-6b7c-4d8e-9fa0-b1c2d3e4f5a6"};
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path target = dir / "LE";
    for (const auto& [name, content] : c.outside) test::write_file(target / "Mods" / name, content);
    for (std::size_t i = 0; i < c.builds.size(); ++i) {
      std::vector<std::pair<std::string, std::string>> extra;
      for (const auto& [name, content] : c.builds[i]) extra.emplace_back(std::string(kProject) + "Mods/" + name, content);
      auto pkg = test::write_runtime_package(dir / ("pkg" + std::to_string(i)), {.build_id = builds[i], .extra_files = extra});
      auto installed = install_package_runtime_files(pkg.folder, target, false);
      ASSERT_TRUE(installed) << c.name << " " << i << ": " << installed.error();
    }
    EXPECT_EQ(files_in(target / "Mods"), c.expected) << c.name;
  }
}

// On a drive that ignores letter case (exFAT, a case-insensitive folder) a
// build that only changes a file's letter case replaces that one file, and
// the outside file it once replaced is still the one given back; a failed
// install after such a change puts the earlier build's file back.
TEST(InstallOnFoldingDrives, ACaseOnlyRenameReplacesTheOneFileAndRollsBack) {
  struct Drive {
    std::string name;
    std::function<std::optional<test::SpecialFolder>(const test::TempDir&, std::string*)> mount;
    // Where the drive's files are read back: the backing folder where there
    // is one, so no name the kernel keeps for the mount is read.
    std::function<fs::path(const test::TempDir&, const test::SpecialFolder&)> files;
  };
  const std::vector<Drive> drives = {
      {"case-insensitive folder",
       [](const test::TempDir& dir, std::string* why_not) {
         return test::SpecialFolder::case_insensitive(dir / "backing", dir / "drive", why_not);
       },
       [](const test::TempDir& dir, const test::SpecialFolder&) { return dir / "backing"; }},
      {"exFAT", [](const test::TempDir& dir, std::string* why_not) { return test::SpecialFolder::exfat(dir / "drive", why_not); },
       [](const test::TempDir&, const test::SpecialFolder& drive) { return drive.path(); }},
  };
  const std::string build_c = "2d3e4f5a-6b7c-4d8e-9fa0-b1c2d3e4f5a6";
  for (const Drive& d : drives) {
    SCOPED_TRACE(d.name);
    test::TempDir dir;
    std::string why_not;
    auto drive = d.mount(dir, &why_not);
    if (!drive) {
      std::cout << "[ SKIPPED  ] " << d.name << ": " << why_not << "\n";
      continue;
    }
    const fs::path target = drive->path() / "LE";
    const fs::path files = d.files(dir, *drive) / "LE";
    test::write_file(target / "Mods/Case.lua", "player's");
    auto build = [&](const std::string& name, const std::string& id, Tree shipped) {
      std::vector<std::pair<std::string, std::string>> extra;
      for (const auto& [path, content] : shipped) extra.emplace_back(std::string(kProject) + path, content);
      return test::write_runtime_package(dir / name, {.build_id = id, .extra_files = extra});
    };
    auto first = build("first", kBuildA, {{"Mods/Case.lua", "build 1"}});
    auto second = build("second", kBuildB, {{"Mods/case.lua", "build 2"}});
    auto blocked = build("blocked", kBuildB, {{"Mods/case.lua", "build 2"}, {"Mods/z/blocked.lua", "x"}});
    auto last = build("last", build_c, {});
    ASSERT_TRUE(install_package_runtime_files(first.folder, target, false));
    ASSERT_EQ(files_in(files / "Mods"), (Tree{{"Case.lua", "build 1"}}));

    // A failure after the case change gives build 1's file back, once. The
    // rollback writes it under the spelling the install wrote, the one name
    // every drive reads back the new file by (exfat-fuse keeps a node per
    // spelling, and the earlier one may still show the replaced file), so the
    // name may keep that spelling.
    fs::create_directories(target / "Mods/z/blocked.lua");
    auto refused = install_package_runtime_files(blocked.folder, target, false);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Файл назначения занят папкой: Mods/z/blocked.lua. Восстановление: выполнено."),
              std::string::npos)
        << refused.error();
    EXPECT_EQ(contents(files_in(files / "Mods")), std::vector<std::string>{"build 1"});
    fs::remove(target / "Mods/z/blocked.lua");

    auto installed = install_package_runtime_files(second.folder, target, false);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(contents(files_in(files / "Mods")), std::vector<std::string>{"build 2"});
    const json record = record_of(target);
    const json* entry = entry_of(record, "Mods/case.lua");
    ASSERT_TRUE(entry);
    EXPECT_TRUE((*entry)["original"].is_string()) << "the player's copy is still the one to give back";

    auto given_back = install_package_runtime_files(last.folder, target, false);
    ASSERT_TRUE(given_back) << given_back.error();
    EXPECT_EQ(contents(files_in(files / "Mods")), std::vector<std::string>{"player's"});
  }
}

TEST_F(InstallTest, ADamagedJournalNamesItselfAndWhatToDo) {
  auto first = package("first", kBuildA, {{std::string(kProject) + "Mods/a.lua", "ours"}});
  auto second = package("second", kBuildB, {});
  ASSERT_TRUE(install_package_runtime_files(first.folder, target_, false));
  const fs::path backup = target_ / "KVN Backups/3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7";
  const fs::path journal = backup / "kvn-install-journal.json";
  const std::vector<std::string> damaged = {R"({"installId": "x", "paths": [{"existed": true)",
                                            "[]", R"({"paths": [{"path": 5, "existed": true}]})",
                                            R"({"paths": [{"path": "a", "existed": true, "written": 5}]})", "fifo"};
  for (const std::string& text : damaged) {
    fs::remove_all(backup);
    fs::create_directories(backup);
    if (text == "fifo") {
      ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
    } else {
      test::write_file(journal, text);
    }
    const Tree before = game_tree(target_);
    auto result = install_package_runtime_files(second.folder, target_, false);
    ASSERT_FALSE(result) << text;
    EXPECT_TRUE(result.error().starts_with("Повреждён журнал прерванной установки " + journal.string() + ": "))
        << result.error();
    EXPECT_TRUE(result.error().ends_with(". Верните нужные файлы вручную из папки " + backup.string() +
                                         ", удалите этот журнал и повторите запуск."))
        << result.error();
    EXPECT_EQ(game_tree(target_), before) << text;
  }
  // Once the player has removed it, the install goes on.
  fs::remove_all(backup);
  EXPECT_TRUE(install_package_runtime_files(second.folder, target_, false));
}

// A FIFO where the record stands fails at once, naming it, and holds nothing.
TEST_F(InstallTest, AFifoInPlaceOfTheRecordFailsAtOnce) {
  auto pkg = package("pkg", kBuildA, {});
  fs::create_directories(target_);
  ASSERT_EQ(::mkfifo((target_ / "kvn-install.json").c_str(), 0600), 0);
  auto result = install_package_runtime_files(pkg.folder, target_, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (target_ / "kvn-install.json").string() + ": not a regular file");
}

// A full disk while an outside file is copied into the backup folder: the
// player reads the system's own words, and nothing has changed. The file
// system is a tiny tmpfs in a mount namespace of the helper's own.
TEST_F(InstallTest, AFullDiskDuringABackupCopyIsReportedAsSuch) {
  const char* unshare = "/usr/bin/unshare";
  if (::access(unshare, X_OK) != 0) GTEST_SKIP() << "no unshare program here";
  auto pkg = package("pkg", kBuildA, {{std::string(kProject) + "Mods/big.lua", "ours"}});
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  // A user namespace as well where the test does not run as root.
  std::vector<std::string> args = {::geteuid() == 0 ? "-m" : "-rm", KVN_RUNTIME_HELPER, "full-disk", disk.string(),
                                   pkg.folder.string()};
  auto child = test::run_child(unshare, args);
  if (child.exit_code == 3 || (child.exit_code == 1 && child.out.empty()))
    GTEST_SKIP() << "a private mount namespace with a tmpfs is not permitted here: " << child.err;
  ASSERT_EQ(child.exit_code, 1) << child.out << child.err;
  EXPECT_TRUE(child.out.starts_with("Установка остановлена: No space left on device (os error 28). "
                                    "Восстановление: выполнено. Копия: "))
      << child.out;
  EXPECT_TRUE(child.out.ends_with("\nkept\n")) << child.out;
}

// A target with an earlier install (own files, one replaced outside file,
// an own script) and outside files; the new build drops, restores, removes,
// overwrites and adds files, so an install makes every kind of change.
class InterruptionTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    prestate_ = dir_ / "prestate";
    test::write_file(prestate_ / "Mods/replaced.lua", "outside replaced");
    test::write_file(prestate_ / "Mods/outside.lua", "outside, shipped by the new build");
    auto a = package("a", kBuildA,
                     {{std::string(kProject) + "Mods/replaced.lua", "ours replaced"},
                      {std::string(kProject) + "Mods/dropped.lua", "ours dropped"},
                      {std::string(kProject) + "lua/autorun/kvn_a.lua", "ours script"}});
    ASSERT_TRUE(install_package_runtime_files(a.folder, prestate_, false));
    test::write_file(prestate_ / "lua/autorun/kvn_stray.lua", "stray script");
    b_ = package("b", kBuildB,
                 {{std::string(kProject) + "Mods/outside.lua", "ours outside"},
                  {std::string(kProject) + "Mods/new.lua", "ours new"},
                  {"Install Files/Live Editor/le_launcher_imgui.ini", "[package layout]"}});
    b_.put(test::kLeaguesPath, "league,team\n3,4\n");
    b_.write_manifest();
    before_ = game_tree(prestate_);

    // The tree a clean install of b makes, and the number of operations.
    fs::copy(prestate_, dir_ / "expected", fs::copy_options::recursive);
    test::CountingFiles counting;
    RuntimeHost host = system_runtime_host();
    host.files = &counting;
    ASSERT_TRUE(install_package_runtime_files(b_.folder, dir_ / "expected", false, host));
    operations_ = counting.count;
    expected_ = test::tree_digests(dir_ / "expected", {"KVN Backups/", "kvn-install.json"});
    expected_record_ = without_install_ids(test::read_file(dir_ / "expected/kvn-install.json"));
  }
  fs::path fresh_target(int k) {
    fs::path target = dir_ / ("run" + std::to_string(k));
    fs::copy(prestate_, target, fs::copy_options::recursive);
    return target;
  }
  void expect_completed(const fs::path& target) {
    EXPECT_EQ(test::tree_digests(target, {"KVN Backups/", "kvn-install.json"}), expected_);
    EXPECT_EQ(without_install_ids(test::read_file(target / "kvn-install.json")), expected_record_);
  }

  fs::path prestate_;
  test::RuntimePackage b_;
  Tree before_;
  Tree expected_;
  std::string expected_record_;
  int operations_ = 0;
};

TEST_F(InterruptionTest, FailingAnyOperationLeavesTheTreeAsItWas) {
  ASSERT_GT(operations_, 12);
  for (int k = 1; k <= operations_; ++k) {
    const fs::path target = fresh_target(k);
    test::CountingFiles failing;
    failing.failing = {k};
    RuntimeHost host = system_runtime_host();
    host.files = &failing;
    auto result = install_package_runtime_files(b_.folder, target, false, host);
    ASSERT_FALSE(result) << k;
    EXPECT_TRUE(result.error().starts_with("Установка остановлена: " + test::CountingFiles::injected(k) +
                                           ". Восстановление: выполнено. Копия: "))
        << k << ": " << result.error();
    EXPECT_EQ(game_tree(target), before_) << k << " " << failing.log[static_cast<std::size_t>(k - 1)];
    // Nothing is left for the next install to undo, and it completes.
    ASSERT_TRUE(install_package_runtime_files(b_.folder, target, false)) << k;
    expect_completed(target);
    fs::remove_all(target);
  }
}

TEST_F(InterruptionTest, AFailedRestoreIsListedAndTheNextInstallFinishesIt) {
  int listed = 0;
  for (int k = 1; k <= operations_; ++k) {
    const fs::path target = fresh_target(k);
    test::CountingFiles failing;
    failing.failing = {k, k + 1};
    RuntimeHost host = system_runtime_host();
    host.files = &failing;
    auto result = install_package_runtime_files(b_.folder, target, false, host);
    ASSERT_FALSE(result);
    const std::string restore = failing.count > k ? test::CountingFiles::injected(k + 1) : "выполнено";
    EXPECT_TRUE(result.error().starts_with("Установка остановлена: " + test::CountingFiles::injected(k) +
                                           ". Восстановление: " + restore + ". Копия: "))
        << k << ": " << result.error();
    listed += failing.count > k ? 1 : 0;
    ASSERT_TRUE(recover_interrupted_install(target)) << k;
    EXPECT_EQ(game_tree(target), before_) << k;
    fs::remove_all(target);
  }
  EXPECT_GT(listed, 0);
}

TEST_F(InterruptionTest, AProcessEndedAfterAnyOperationIsUndoneByTheNextRun) {
  int k = 1;
  for (;; ++k) {
    const fs::path target = fresh_target(k);
    auto child = test::run_child(KVN_RUNTIME_HELPER, {"install", std::to_string(k), b_.folder.string(), target.string()});
    if (child.exit_code == 0) {
      expect_completed(target);
      break;
    }
    ASSERT_EQ(child.exit_code, 70) << k << ": " << child.err;
    // The next run first puts back what the cut-off one changed (after the
    // last operation, the journal's removal, the install was complete)...
    ASSERT_TRUE(recover_interrupted_install(target)) << k;
    if (k == operations_) {
      expect_completed(target);
    } else {
      EXPECT_EQ(game_tree(target), before_) << k;
    }
    // ...and then installs the new set in full, leaving none of the cut-off
    // run's temporary files.
    ASSERT_TRUE(install_package_runtime_files(b_.folder, target, false)) << k;
    expect_completed(target);
    EXPECT_EQ(temporary_files(target), std::vector<std::string>{}) << k;
    fs::remove_all(target);
  }
  EXPECT_EQ(k, operations_ + 1);
}

// Between the kill and the next install the player (or Live Editor started
// by hand) writes its own window layout and saves a new version of a file
// the install replaced: the next install keeps every byte of them, the
// layout in place and the saved file as the replaced file's original, and
// leaves no temporary file of the cut-off run.
TEST_F(InterruptionTest, WhatThePlayerWritesAfterAKillSurvivesTheNextInstall) {
  const std::string layout = "[the player's layout]";
  const std::string saved = "the player's version, saved after the kill";
  Tree expected = expected_;
  for (auto& [path, digest] : expected)
    if (path == "le_launcher_imgui.ini") digest = test::sha256_hex(layout);
  int k = 1;
  for (;; ++k) {
    const fs::path target = fresh_target(k);
    auto child = test::run_child(KVN_RUNTIME_HELPER, {"install", std::to_string(k), b_.folder.string(), target.string()});
    if (child.exit_code == 0) break;
    ASSERT_EQ(child.exit_code, 70) << k << ": " << child.err;
    test::write_file(target / "le_launcher_imgui.ini", layout);
    test::write_file(target / "Mods/outside.lua", saved);

    auto installed = install_package_runtime_files(b_.folder, target, false);
    ASSERT_TRUE(installed) << k << ": " << installed.error();
    EXPECT_EQ(test::read_file(target / "le_launcher_imgui.ini"), layout) << k;
    EXPECT_EQ(test::read_file(target / "Mods/outside.lua"), "ours outside") << k;
    const json record = record_of(target);
    ASSERT_TRUE(record.is_object()) << k << ": " << test::read_file(target / "kvn-install.json");
    const json* entry = entry_of(record, "Mods/outside.lua");
    ASSERT_TRUE(entry && (*entry)["original"].is_string()) << k;
    EXPECT_EQ(test::read_file(target / std::string((*entry)["original"])), saved) << k;
    EXPECT_EQ(test::tree_digests(target, {"KVN Backups/", "kvn-install.json"}), expected) << k;
    EXPECT_EQ(temporary_files(target), std::vector<std::string>{}) << k;
    fs::remove_all(target);
  }
  EXPECT_EQ(k, operations_ + 1);
}

}  // namespace
}  // namespace kvn::runtime
