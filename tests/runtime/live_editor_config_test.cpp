// Live Editor's folder, the known builds and the le_config.json edit on a
// table of existing files.
#include "runtime/live_editor_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures/package_fixtures.h"
#include "fixtures/release_fixtures.h"
#include "runtime/file_primitives.h"
#include "support/temp_dir.h"

namespace kvn::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks how Live Editor is recognised and set up: its build by the digests of launcher and
// library, its folder by the manager's layout, and its le_config.json by an edit in two steps.
// configure_live_editor reads the settings and the package and returns a plan or a refusal;
// write_live_editor_config then carries the plan out and keeps a backup of earlier settings.
// ConfigureTest supplies a package and an editor folder without settings, and its tests place
// there whatever file the plan should meet.
constexpr std::string_view kUnsupported =
    "KVN_RUNTIME_UNSUPPORTED: Для автоматической настройки этой версии Live Editor требуется обновление мода от автора.";

TEST(KnownBuilds, ThePlaceholdersAreTheStandInsDigests) {
  // Launcher and library are generated for the same game and build, so their digests must be found
  // as a pair in the built-in table.
  for (const auto& [game, build] : std::vector<std::pair<std::string, int>>{{"ZARO26", 1}, {"ZARO27", 1}, {"ZARO27", 2}, {"ZARO27", 3}})
    EXPECT_TRUE(identify_live_editor_build(game, test::sha256_hex(test::launcher_stand_in(game, build)),
                                           test::sha256_hex(test::editor_dll_stand_in(game, build))))
        << game << build;
  // Known digests count only under their own game: the ZARO26 pair is not accepted for ZARO27.
  EXPECT_FALSE(identify_live_editor_build("ZARO27", test::sha256_hex(test::launcher_stand_in("ZARO26", 1)),
                                          test::sha256_hex(test::editor_dll_stand_in("ZARO26", 1))));
  std::string upper = test::sha256_hex(test::launcher_stand_in());
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold. The digests must match in capital letters too.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(identify_live_editor_build("ZARO26", upper, test::sha256_hex(test::editor_dll_stand_in())));
  // A launcher of one build with the library of another is no build.
  EXPECT_FALSE(identify_live_editor_build("ZARO27", test::sha256_hex(test::launcher_stand_in("ZARO27", 1)),
                                          test::sha256_hex(test::editor_dll_stand_in("ZARO27", 2))));
  EXPECT_FALSE(identify_live_editor_build("ZARO25", test::sha256_hex(test::launcher_stand_in()),
                                          test::sha256_hex(test::editor_dll_stand_in())));
}

class ConfigureTest : public ::testing::Test {
 protected:
  // Leaves the editor folder empty, so a test that writes no settings file runs the first-install
  // path.
  void SetUp() override {
    pkg_ = test::write_runtime_package(dir_ / "pkg");
    editor_ = dir_ / "Live Editor";
    fs::create_directories(editor_);
  }
  fs::path config() const { return editor_ / "le_config.json"; }
  fs::path backup() const { return editor_ / kFirstRunBackup; }
  // Leaving out the disclaimer means "do not touch that setting", which is different from passing
  // false.
  Result<EditorConfigPlan> configure(std::optional<bool> disclaimer = std::nullopt, const std::string& game = "ZARO26") {
    return configure_live_editor(pkg_.folder, editor_, disclaimer, game);
  }
  test::TempDir dir_;
  test::RuntimePackage pkg_;
  fs::path editor_;
};

TEST_F(ConfigureTest, WritesOnlyLauncherWhenThereWasNoFile) {
  auto plan = configure(true);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_FALSE(plan->previous);
  // The file appears after the plan was made. The plan recorded no previous settings, so the write
  // replaces this file without merging it and makes no backup of it.
  test::write_file(config(), R"({"package": "installed meanwhile"})");
  ASSERT_TRUE(write_live_editor_config(editor_, *plan));
  EXPECT_EQ(test::read_file(config()),
            "{\n  \"launcher\": {\n    \"auto_inject\": true,\n    \"no_mods\": false,\n    \"params\": \"\",\n"
            "    \"show_disclaimer_msg\": true\n  }\n}");
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(ConfigureTest, EditsATableOfExistingFiles) {
  struct Case {
    std::string name;
    std::string file;
    // Without a value the field stays as the file has it, or stays absent; with a value it is set,
    // even if the file lacked it.
    std::optional<bool> disclaimer;
    std::string expected;  // the written file as JSON, or the failure text
    bool written;
  };
  const std::string field = "KVN_RUNTIME_CONFIG: Некорректное поле launcher.";
  const std::string structure =
      "KVN_RUNTIME_CONFIG: Некорректная структура настроек Live Editor. Существующие настройки сохранены.";
  const std::string damaged =
      "KVN_RUNTIME_CONFIG: Настройки Live Editor повреждены. Файл сохранён без изменений; передайте диагностику поддержке.";
  // The keys "dlls" and "game_proc_name" are replaced where they exist and not added where they
  // don't: the first case gains neither, and the third gains no process name. Keys the edit
  // doesn't know are kept at both levels. A field of the wrong type is refused by name and not
  // converted, so the integer 1 does not pass for true.
  const std::vector<Case> cases = {
      {"already as edited", R"({"launcher":{"auto_inject":true,"no_mods":false,"params":""}})", std::nullopt,
       R"({"launcher":{"auto_inject":true,"no_mods":false,"params":""}})", false},
      {"extra keys kept, dlls and process replaced",
       R"({"theme":"dark","launcher":{"dlls":["a.dll","b.dll"],"game_proc_name":"x.exe","x":1.5,"show_disclaimer_msg":false}})",
       std::nullopt,
       R"({"theme":"dark","launcher":{"auto_inject":true,"dlls":["ZAROLiveEditor.DLL"],"game_proc_name":"ZARO26.exe","no_mods":false,"params":"","show_disclaimer_msg":false,"x":1.5}})",
       true},
      {"dlls of another type replaced", R"({"launcher":{"dlls":5,"params":"-x"}})", false,
       R"({"launcher":{"auto_inject":true,"dlls":["ZAROLiveEditor.DLL"],"no_mods":false,"params":"","show_disclaimer_msg":false}})",
       true},
      {"an integer 1 is no boolean", R"({"launcher":{"auto_inject":1}})", std::nullopt,
       field + "auto_inject. Существующие настройки сохранены.", false},
      {"params of another type", R"({"launcher":{"params":5}})", std::nullopt,
       field + "params. Существующие настройки сохранены.", false},
      {"disclaimer as text", R"({"launcher":{"show_disclaimer_msg":"true"}})", std::nullopt,
       field + "show_disclaimer_msg. Существующие настройки сохранены.", false},
      {"root a list", "[]", std::nullopt, structure, false},
      {"root null", "null", std::nullopt, structure, false},
      {"launcher not an object", R"({"launcher":[]})", std::nullopt, structure, false},
      {"empty file", "", std::nullopt, damaged, false},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt, damaged, false},
  };
  for (const Case& c : cases) {
    // Clears the backup of the case before. As an existing backup is never replaced, a leftover
    // one would spoil both checks on it below.
    fs::remove_all(editor_);
    test::write_file(config(), c.file);
    auto plan = configure(c.disclaimer);
    if (!plan) {
      EXPECT_EQ(plan.error(), c.expected) << c.name;
      // A refusal leaves the file as it was, byte for byte.
      EXPECT_EQ(test::read_file(config()), c.file) << c.name;
      continue;
    }
    ASSERT_TRUE(write_live_editor_config(editor_, *plan)) << c.name;
    // Compared as JSON because a written file is laid out anew with indentation, while the table
    // holds compact text.
    EXPECT_EQ(json::parse(test::read_file(config())), json::parse(c.expected)) << c.name;
    // This one compares bytes. The case that needs no change is compact, so even rewriting it with
    // equal content would alter the text and be noticed.
    EXPECT_EQ(test::read_file(config()) != c.file, c.written) << c.name;
    EXPECT_EQ(fs::exists(backup()), c.written) << c.name;
    if (c.written) {
      // The backup is also written out with indentation, so it equals the old file as JSON but not
      // as text.
      EXPECT_EQ(json::parse(test::read_file(backup())), json::parse(c.file)) << c.name;
    }
  }
}

TEST_F(ConfigureTest, TheFirstRunBackupIsMadeOnce) {
  test::write_file(config(), R"({"launcher": {"no_mods": true}})");
  auto first = configure(true);
  ASSERT_TRUE(first);
  ASSERT_TRUE(write_live_editor_config(editor_, *first));
  EXPECT_EQ(test::read_file(backup()), "{\n  \"launcher\": {\n    \"no_mods\": true\n  }\n}");
  // The second plan starts from settings the first run wrote, where no_mods is already false.
  // Changing the disclaimer from true to false forces a real write, yet the backup must still hold
  // the user's no_mods: true.
  auto second = configure(false);
  ASSERT_TRUE(second);
  ASSERT_TRUE(write_live_editor_config(editor_, *second));
  EXPECT_EQ(json::parse(test::read_file(config()))["launcher"]["show_disclaimer_msg"], false);
  EXPECT_EQ(test::read_file(backup()), "{\n  \"launcher\": {\n    \"no_mods\": true\n  }\n}");
}

TEST_F(ConfigureTest, RefusesUnknownBuildsHashingTheLauncherFirst) {
  pkg_.put(test::kLauncherPath, "MZ some other launcher");
  // With the library gone, hashing it would fail with a missing-file error. Getting the
  // unsupported message instead shows that an unknown launcher ends the check before the library
  // is opened.
  fs::remove(pkg_.folder / test::kEditorDllPath);
  auto unknown = configure();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kUnsupported);

  test::TempDir dir;
  auto zaro27 = test::write_runtime_package(dir / "pkg", {.game = "ZARO27", .editor_build = 2});
  EXPECT_TRUE(configure_live_editor(zaro27.folder, editor_, std::nullopt, "ZARO27"));
  // Launcher of build 2 with the library of build 3: both digests are known, but not as a pair.
  zaro27.put(test::kEditorDllPath, test::editor_dll_stand_in("ZARO27", 3));
  auto mixed = configure_live_editor(zaro27.folder, editor_, std::nullopt, "ZARO27");
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error(), kUnsupported);
  auto game = configure_live_editor(zaro27.folder, editor_, std::nullopt, "ZARO25");
  ASSERT_FALSE(game);
  EXPECT_EQ(game.error(), "Неподдерживаемая версия игры.");

  // An injected table knows other builds.
  const std::string other_launcher = test::sha256_hex("MZ some other launcher");
  const LiveEditorBuild mine[] = {{other_launcher, std::string_view()}};
  // Now the launcher is in the table, so the check goes on to the library, which was removed
  // above. The missing-file error is the proof that it got that far.
  auto injected = configure_live_editor(pkg_.folder, editor_, std::nullopt, "ZARO26", {mine, {}});
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error(), (pkg_.folder / test::kEditorDllPath).string() + ": No such file or directory (os error 2)");
}

TEST_F(ConfigureTest, ALinkedConfigurationIsRefused) {
  test::write_file(dir_ / "elsewhere.json", "{}");
  // The link leads to valid settings, so the link alone is the reason for the refusal.
  fs::create_symlink(dir_ / "elsewhere.json", config());
  auto plan = configure();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "Ссылки и junction не поддерживаются: " + config().string());
}

// A FIFO in place of le_config.json fails at once; it never holds the run.
TEST_F(ConfigureTest, AFifoInPlaceOfTheConfigurationFailsAtOnce) {
  ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
  auto plan = configure();
  ASSERT_FALSE(plan);
  // The reader's bare reason is kept and put behind the text for settings that cannot be read,
  // which differs from the one for damaged settings.
  EXPECT_EQ(plan.error(), "KVN_RUNTIME_CONFIG: Не удалось прочитать настройки запуска: not a regular file");
}

TEST(ResolveLiveEditorLayout, FindsTheFolderAndRefusesOtherModsFolders) {
  test::TempDir dir;
  const std::string data = (dir / "LE").string();
  fs::create_directories(dir / "LE/mods");
  fs::create_directories(dir / "Other");
  // Turns a result into its path or its error text, so that both outcomes can be compared in a
  // single expectation.
  auto path = [](const Result<fs::path>& r) { return r ? r->string() : r.error(); };
  EXPECT_EQ(path(resolve_live_editor_layout(json::object(), "C:", "ZARO27")), "C:\\ZARO 27 Live Editor");
  // A data folder that doesn't exist is passed over in favour of the default one, built from the
  // drive and the game.
  EXPECT_EQ(path(resolve_live_editor_layout({{"data", (dir / "missing").string()}}, "C:", "ZARO26")),
            "C:\\ZARO 26 Live Editor");
  EXPECT_EQ(path(resolve_live_editor_layout({{"data", data}, {"mods", data + "/MODS/"}}, "C:", "ZARO26")), data);
  // A separate mods folder matters only if it exists: this missing one is ignored, while the
  // existing "Other" below is refused.
  EXPECT_EQ(path(resolve_live_editor_layout({{"data", data}, {"mods", (dir / "missing").string()}}, "C:", "ZARO26")),
            data);
  EXPECT_EQ(path(resolve_live_editor_layout({{"data", data}, {"mods", (dir / "Other").string()}}, "C:", "ZARO26")),
            "KVN_RUNTIME_LAYOUT: Live Editor использует отдельную нестандартную папку модов. Существующая установка "
            "сохранена; передайте диагностику поддержке.");
  EXPECT_EQ(path(resolve_live_editor_layout(json::object(), "", "ZARO26")),
            "KVN_RUNTIME_LAYOUT: Недопустимая папка компонентов запуска.");
  EXPECT_EQ(path(resolve_live_editor_layout(json::object(), "C:", "ZARO25")), "Неподдерживаемая версия игры.");
  // The key folds letter case, the kind of slash and a trailing separator, so both spellings name
  // one folder.
  EXPECT_EQ(path_compare_key("D:/LE/Mods/"), path_compare_key("d:\\le\\mods"));
}

}  // namespace
}  // namespace kvn::runtime
