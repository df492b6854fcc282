// launcher-settings.json: defaults, the migration rule, the reading rules
// on the file and on a value, and the saved layout, on real files.
#include <gtest/gtest.h>

#include <filesystem>

#include "records/launcher_settings.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::records {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Start of the message for a settings file that was read but not understood; the reader's own
// message follows it. The tests load settings from real files through load_text or by folder, and
// compare the record or the full error. Loading a file also applies the migration rule, which the
// value reader leaves out, so tests that carry the disclaimer flag must mind the schema number.
// Saving is checked for its exact layout, for reading back equal, and for leaving the old entry in
// place when the move fails.
const char* const kDamaged = "Файл локальных настроек повреждён: ";

// Writes the text under the same name on each call, replacing the previous case, and loads it by
// the file road, so the result includes migration and the prefixed errors.
Result<LauncherSettings> load_text(const TempDir& dir, const std::string& text) {
  write_file(dir / "launcher-settings.json", text);
  return load_launcher_settings_file(dir / "launcher-settings.json");
}

TEST(LauncherSettings, MissingFileGivesTheDefaultsAndCreatesNothing) {
  TempDir dir;
  // This loader takes the folder and finds launcher-settings.json in it, while
  // load_launcher_settings_file takes the full path.
  auto s = load_launcher_settings(dir.path());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, LauncherSettings{});
  EXPECT_EQ(s->schema_version, 1u);
  EXPECT_FALSE(s->zaro26_install_path);
  EXPECT_FALSE(s->show_live_editor_disclaimer);
  EXPECT_FALSE(fs::exists(dir / "launcher-settings.json"));
  // An empty object and an empty array both leave every field at its default, just as a missing
  // file does.
  EXPECT_THAT(load_text(dir, "{}"), SucceedsWith(LauncherSettings{}));
  EXPECT_THAT(load_text(dir, "[]"), SucceedsWith(LauncherSettings{}));
}

TEST(LauncherSettings, MigrationFromAnOlderFile) {
  TempDir dir;
  struct Case {
    std::string text;
    std::uint32_t schema;
    bool flag;
  };
  // Below schema 2 the disclaimer flag is cleared on loading, whatever the file says; from 2
  // upward it is kept. The schema number itself is not raised: a file with 0 loads as 0 with the
  // flag false. A file without the number counts as 1 and loses its flag too.
  const Case cases[] = {
      {R"({"schemaVersion":1,"showLiveEditorDisclaimer":true})", 1, false},
      {R"({"schemaVersion":0,"showLiveEditorDisclaimer":true})", 0, false},
      {R"({"showLiveEditorDisclaimer":true})", 1, false},
      {R"({"schemaVersion":2,"showLiveEditorDisclaimer":true})", 2, true},
      {R"({"schemaVersion":3,"showLiveEditorDisclaimer":true})", 3, true},
      {R"({"schemaVersion":2,"showLiveEditorDisclaimer":false})", 2, false},
  };
  for (const auto& c : cases) {
    auto s = load_text(dir, c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(s->schema_version, c.schema) << c.text;
    EXPECT_EQ(s->show_live_editor_disclaimer, c.flag) << c.text;
  }
  // The value reader does not migrate.
  auto v = launcher_settings_from_json_value(nlohmann::json{{"schemaVersion", 1}, {"showLiveEditorDisclaimer", true}});
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->show_live_editor_disclaimer);
}

TEST(LauncherSettings, OlderFileWithPathsAndUnknownKeys) {
  TempDir dir;
  // An older file as it may be found: no schema number, an unknown nested key, one path given as
  // null and one of blanks only.
  auto s = load_text(dir, "{\n  \"zaro26InstallPath\": \"C:\\\\Games\\\\ZARO 26\",\n  \"theme\": {\"dark\": [1]},\n"
                          "  \"modsLibraryPath\": null,\n  \"zaro27InstallPath\": \"  \"\n}\n");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->zaro26_install_path, "C:\\Games\\ZARO 26");
  EXPECT_EQ(s->zaro27_install_path, "  ");  // blank text stays as it is
  EXPECT_FALSE(s->mods_library_path);
  // Saved again, the unknown key is gone and every key is present.
  ASSERT_TRUE(save_launcher_settings_file(dir / "launcher-settings.json", *s));
  // The saved keys follow a fixed order of their own, not the alphabet. Unset paths are written as
  // null instead of being left out, and the text ends with a line break, unlike the files from
  // write_json_value_atomic.
  EXPECT_EQ(read_file(dir / "launcher-settings.json"),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"zaro27InstallPath\": \"  \",\n"
            "  \"zaro26InstallPath\": \"C:\\\\Games\\\\ZARO 26\",\n"
            "  \"zaro25InstallPath\": null,\n"
            "  \"zaro24InstallPath\": null,\n"
            "  \"showLiveEditorDisclaimer\": false,\n"
            "  \"modsLibraryPath\": null\n"
            "}\n");
}

TEST(LauncherSettings, DamagedFilesFailWithTheReadersMessage) {
  TempDir dir;
  struct Case {
    std::string text, message;
  };
  // 4294967296 is 2^32, one more than a u32 can hold, and 2.0 is refused because it is written as
  // a floating point number. null is allowed for the paths but not for the flag. The last row has
  // eight elements for seven fields, and column 34 is where the eighth one stands.
  const Case cases[] = {
      {R"({"zaro26InstallPath":5})", "invalid type: integer `5`, expected a string at line 1 column 22"},
      {R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"schemaVersion":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"schemaVersion":2.0})", "invalid type: floating point `2.0`, expected u32 at line 1 column 20"},
      {R"({"showLiveEditorDisclaimer":null})", "invalid type: null, expected a boolean at line 1 column 32"},
      {R"({"schemaVersion":2,"schemaVersion":2})", "duplicate field `schemaVersion` at line 1 column 34"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"true", "invalid type: boolean `true`, expected struct LauncherSettings at line 1 column 4"},
      {R"([2,null,null,null,null,true,null,1])", "trailing characters at line 1 column 34"},
  };
  for (const auto& c : cases) {
    auto s = load_text(dir, c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), kDamaged + c.message);
  }
  // In array form the fields come in the saved order: schema, the paths for 27, 26, 25 and 24, the
  // flag, then the mods library. So "a" belongs to 27 and "d" to 24. Schema 2 lets the flag
  // through migration.
  auto seven = load_text(dir, R"([2,"a","b",null,"d",true,"m"])");
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(seven->zaro27_install_path, "a");
  EXPECT_EQ(seven->zaro24_install_path, "d");
  EXPECT_TRUE(seven->show_live_editor_disclaimer);
  EXPECT_EQ(seven->mods_library_path, "m");
  // A shorter array is accepted, and the fields it does not reach keep their defaults.
  auto two = load_text(dir, R"([2,"a"])");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->zaro27_install_path, "a");
}

TEST(LauncherSettings, UnreadableFileIsReported) {
  TempDir dir;
  // A folder under the file's name exists but cannot be read as a file. Such a failure must not
  // fall back to the defaults as a missing file does, and its message differs from the one for
  // damaged content.
  fs::create_directory(dir / "launcher-settings.json");
  auto s = load_launcher_settings(dir.path());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Не удалось прочитать локальные настройки: Is a directory (os error 21)");
}

TEST(LauncherSettings, SaveCreatesTheFolderAndReadsBack) {
  TempDir dir;
  LauncherSettings s;
  // Needed for the comparison at the end: with schema 1 loading would clear the flag set on the
  // next line, and the record read back would differ from the saved one.
  s.schema_version = 2;
  s.show_live_editor_disclaimer = true;
  s.mods_library_path = "/home/u/Моды";
  // Two folder levels are missing here, and saving has to create both.
  fs::path path = dir / "new" / "com.vantrel.launcher" / "launcher-settings.json";
  ASSERT_TRUE(save_launcher_settings_file(path, s));
  std::string text = read_file(path);
  EXPECT_TRUE(text.ends_with("}\n"));
  // Cyrillic letters stand in the file as plain UTF-8, not as escapes.
  EXPECT_NE(text.find("\"modsLibraryPath\": \"/home/u/Моды\""), std::string::npos);
  auto back = load_launcher_settings_file(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(LauncherSettings, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  // The replacing move fails: a non-empty folder stands under the name.
  fs::create_directories(dir / "launcher-settings.json" / "x");
  // A file cannot replace this folder, so the save fails at its last step, after the new content
  // was prepared. The single entry counted below is the folder, so the temporary file was removed.
  auto r = save_launcher_settings_file(dir / "launcher-settings.json", LauncherSettings{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Не удалось атомарно сохранить настройки: ")) << r.error();
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
  // A bare name has no parent folder, and the save is refused with its own message instead of
  // writing to the current directory.
  EXPECT_THAT(save_launcher_settings_file("launcher-settings.json", LauncherSettings{}),
              FailsWith("У файла настроек нет родительской папки."));
}

TEST(LauncherSettings, ValueAndTextForms) {
  LauncherSettings s;
  s.zaro26_install_path = "D:\\ZARO 26";
  auto v = launcher_settings_to_json_value(s);
  // All seven keys are present even though just one path is set; the others hold null.
  EXPECT_EQ(v.size(), 7u);
  EXPECT_TRUE(v["modsLibraryPath"].is_null());
  EXPECT_EQ(v.begin().key(), "modsLibraryPath");  // byte order
  // The text form keeps the order of the saved file on a single line, whereas the value built
  // above sorts its keys.
  EXPECT_EQ(launcher_settings_to_json_text(s),
            R"({"schemaVersion":1,"zaro27InstallPath":null,"zaro26InstallPath":"D:\\ZARO 26","zaro25InstallPath":null,)"
            R"("zaro24InstallPath":null,"showLiveEditorDisclaimer":false,"modsLibraryPath":null})");
  auto back = launcher_settings_from_json_value(v);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  EXPECT_THAT(launcher_settings_from_json_value(nlohmann::json("x")),
              FailsWith("invalid type: string \"x\", expected struct LauncherSettings"));
  // Eight elements again, as in the damaged file row. The value reader knows the whole length and
  // reports 8, while the file reader stops at the surplus element and gives its position.
  EXPECT_THAT(launcher_settings_from_json_value(nlohmann::json::array({1, nullptr, nullptr, nullptr, nullptr, false, nullptr, 0})),
              FailsWith("invalid length 8, expected fewer elements in array"));
}

}  // namespace
}  // namespace kvn::records
