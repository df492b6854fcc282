// The game folder check: one synthetic folder per scoring outcome, the
// input forms a user gives (quotes, the executable itself, links), and the
// record's two JSON forms.
#include "discovery/game_folder_check.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "discovery/commands.h"
#include "fixtures/game_folder_fixtures.h"
#include "support/temp_dir.h"
#include "test_feeds.h"

namespace kvn::discovery {
namespace {

namespace fs = std::filesystem;
using test::GameFolderLayout;
using test::make_game_folder;

// Each test builds a real folder, checks it and compares the record. One helper takes a path, the
// other raw text, for input with blanks, quotes or a NUL; edition 2 is ZARO 26. The feed lives as
// long as the fixture and is passed by dereferencing it, so it must not be null.
class GameFolderCheck : public ::testing::Test {
 protected:
  GamePathCheck check(const fs::path& path, int edition = 2) { return validate_game_folder(path.string(), edition, *feed_); }
  GamePathCheck check_text(std::string_view text, int edition = 2) { return validate_game_folder(text, edition, *feed_); }
  std::string canonical(const fs::path& p) { return fs::canonical(p).string(); }

  test::TempDir tmp_;
  std::unique_ptr<TitleUpdateFeed> feed_ = test::offline_feed();
};

// Evidence lists the markers in this fixed order and with backslashes, although the layouts name
// them with forward slashes.
const std::vector<std::string> kAllMarkerEvidence = {
    "Подтверждён игровой компонент Data\\initfs_Win32.",
    "Подтверждён игровой компонент Data\\layout.toc.",
    "Подтверждён игровой компонент Data\\Win32.",
    "Подтверждён игровой компонент Patch.",
    "Подтверждён игровой компонент Core.",
    "Подтверждён игровой компонент OlvoAntiCheat.cfg.",
    "Подтверждён игровой компонент Runtime_Win64_retail.BuildSettings.",
};

TEST_F(GameFolderCheck, BlankInputAsksForAFolder) {
  // Outer blanks, a pair of quotes and the blanks inside them are stripped before the text counts
  // as empty. input_path still returns the text as it was given.
  for (const char* input : {"", "   ", "\"\"", " \" \" "}) {
    GamePathCheck c = check_text(input);
    EXPECT_EQ(c.input_path, input);
    EXPECT_EQ(c.resolved_path, std::nullopt);
    EXPECT_FALSE(c.exists || c.is_directory || c.valid);
    EXPECT_EQ(c.confidence, 0);
    EXPECT_TRUE(c.evidence.empty());
    EXPECT_EQ(c.message, "Укажите папку, в которой установлен ZARO 26.");
  }
  EXPECT_EQ(check_text("", 3).message, "Укажите папку, в которой установлен ZARO 27.");
}

TEST_F(GameFolderCheck, MissingPathAndFileAreRefused) {
  GamePathCheck missing = check(tmp_ / "nowhere");
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.is_directory);
  EXPECT_EQ(missing.message, "Папка не существует или сейчас недоступна.");

  test::write_file(tmp_ / "notes.txt", "x");
  GamePathCheck file = check(tmp_ / "notes.txt");
  EXPECT_TRUE(file.exists);
  EXPECT_FALSE(file.is_directory);
  // A file exists but is refused without a folder being resolved, so this stays unset.
  EXPECT_EQ(file.resolved_path, std::nullopt);
  EXPECT_EQ(file.message, "Выбранный путь не является папкой.");
}

TEST_F(GameFolderCheck, TextWithANulNamesNoFolder) {
  fs::path folder = make_game_folder(tmp_ / "ZARO 26", {});
  // The part before the NUL names a complete game folder. Code that handed the text on as a C
  // string would stop there and accept it; the whole text has to be refused instead.
  std::string input = folder.string() + std::string(1, '\0') + "/elsewhere";
  GamePathCheck c = check_text(input);
  EXPECT_FALSE(c.exists);
  EXPECT_FALSE(c.valid);
  EXPECT_EQ(c.input_path, input);
  EXPECT_EQ(c.message, "Папка не существует или сейчас недоступна.");
}

// The sum is 72 for the executable, 18 for the markers, 5 for the folder name and 5 for the Steam
// id, whose line break is ignored: exactly 100.
TEST_F(GameFolderCheck, CompleteFolderScoresOneHundred) {
  GameFolderLayout layout;
  layout.steam_appid = "3104260\n";
  layout.installer_build = "1.0.139.20381";
  fs::path folder = make_game_folder(tmp_ / "ZARO 26", layout);

  GamePathCheck c = check(folder);
  EXPECT_TRUE(c.valid);
  EXPECT_TRUE(c.exists);
  EXPECT_TRUE(c.is_directory);
  EXPECT_EQ(c.confidence, 100);
  std::vector<std::string> evidence = {"Найден основной исполняемый файл ZARO26.exe."};
  evidence.insert(evidence.end(), kAllMarkerEvidence.begin(), kAllMarkerEvidence.end());
  evidence.push_back("Имя папки соответствует ZARO 26.");
  evidence.push_back("Steam App ID соответствует ZARO 26 (3104260).");
  EXPECT_EQ(c.evidence, evidence);
  EXPECT_EQ(c.message, "Установка OLVO ZARO 26 подтверждена.");
  EXPECT_EQ(c.resolved_path, canonical(folder));
  ASSERT_TRUE(c.game_version);
  EXPECT_EQ(c.game_version->title_update, "1.6.6");
  EXPECT_EQ(c.game_version->status, "recognized");
}

TEST_F(GameFolderCheck, ScoringOutcomes) {
  struct Case {
    const char* name;
    const char* folder;
    GameFolderLayout layout;
    bool valid;
    int confidence;
    const char* message;
  };
  // A wrapped empty list means no markers at all, whereas a layout that leaves the field unset
  // gets all seven.
  auto markers = [](std::vector<std::string> m) { return std::optional<std::vector<std::string>>(std::move(m)); };
  // The table keeps pointers into these three strings, so they have to stay alive until the loop
  // ends.
  const std::string incomplete = "ZARO26.exe найден, но структура игры выглядит неполной или повреждённой.";
  const std::string absent = "В выбранной папке не найден ZARO26.exe.";
  const std::string confirmed = "Установка OLVO ZARO 26 подтверждена.";
  // The executable gives 72 and each marker 3, up to 18: one marker makes 75, two 78, six or seven
  // 90. A valid folder needs a usable executable and at least two markers. A matching folder name
  // or Steam id adds 5. An executable below 1000000 bytes earns nothing, so a folder named ZARO 26
  // is left with 18 + 5 = 23. The explicit length 14 keeps the NULs that would otherwise end the
  // Steam text.
  std::vector<Case> cases = {
      {"two markers suffice", "Game", {.markers = markers({"Patch", "Core"})}, true, 78, confirmed.c_str()},
      {"one marker is not enough", "Game", {.markers = markers({"Patch"})}, false, 75, incomplete.c_str()},
      {"no markers", "Game", {.markers = markers({})}, false, 72, incomplete.c_str()},
      {"six markers reach the cap", "Game",
       {.markers = markers({"Data/initfs_Win32", "Data/layout.toc", "Data/Win32", "Patch", "Core", "OlvoAntiCheat.cfg"})},
       true, 90, confirmed.c_str()},
      {"seven markers stay at the cap", "Game", {}, true, 90, confirmed.c_str()},
      {"folder name adds five", "OLVO ZARO 26", {}, true, 95, confirmed.c_str()},
      {"executable too small", "ZARO 26", {.executable_size = 999999}, false, 23, incomplete.c_str()},
      {"executable exactly one million bytes", "Game", {.executable_size = 1000000}, true, 90, confirmed.c_str()},
      {"no executable", "Game", {.executable = false}, false, 18, absent.c_str()},
      {"executable of another edition", "Game", {.executable_name = "ZARO25.exe"}, false, 18, absent.c_str()},
      {"executable in other letter case", "Game", {.executable_name = "zaro26.EXE"}, true, 90, confirmed.c_str()},
      {"longer name is not the executable", "Game", {.executable_name = "ZARO26.exe.bak"}, false, 18, absent.c_str()},
      {"steam id with NULs and blanks", "Game", {.steam_appid = std::string("\0\0 3104260 \r\n\0", 14)}, true, 95, confirmed.c_str()},
      {"steam id of another edition", "Game", {.steam_appid = "3104250"}, true, 90, confirmed.c_str()},
      {"steam id not UTF-8", "Game", {.steam_appid = "3104260\xff"}, true, 90, confirmed.c_str()},
  };
  for (const auto& c : cases) {
    // The case name as parent keeps folders with the same last name apart, so files of one case
    // cannot count for another.
    fs::path folder = make_game_folder(tmp_ / c.name / c.folder, c.layout);
    GamePathCheck result = check(folder);
    EXPECT_EQ(result.valid, c.valid) << c.name;
    EXPECT_EQ(result.confidence, c.confidence) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // The version is filled in for valid folders only, while the resolved path is expected for
    // invalid ones too.
    EXPECT_EQ(result.game_version.has_value(), c.valid) << c.name;
    EXPECT_EQ(result.resolved_path, canonical(folder)) << c.name;
  }
}

TEST_F(GameFolderCheck, ExecutableThatIsAFolderIsNotAccepted) {
  fs::path folder = make_game_folder(tmp_ / "Game", {.executable = false});
  // Something with the right name is there, so the message says found, but a folder earns no
  // executable points: the markers' 18 remain.
  fs::create_directory(folder / "ZARO26.exe");
  GamePathCheck c = check(folder);
  EXPECT_FALSE(c.valid);
  EXPECT_EQ(c.confidence, 18);
  EXPECT_EQ(c.message, "ZARO26.exe найден, но структура игры выглядит неполной или повреждённой.");
}

TEST_F(GameFolderCheck, LinkedExecutableIsFollowed) {
  fs::path folder = make_game_folder(tmp_ / "Game", {.executable = false});
  // The link target has the executable without markers, and the checked folder the markers without
  // an executable, so the result is valid only if the link is followed.
  make_game_folder(tmp_ / "elsewhere", {.markers = std::vector<std::string>{}});
  fs::create_symlink(tmp_ / "elsewhere" / "ZARO26.exe", folder / "ZARO26.exe");
  EXPECT_TRUE(check(folder).valid);
  // The link entry itself remains and still counts as found, but it no longer leads to a usable
  // executable.
  fs::remove(tmp_ / "elsewhere" / "ZARO26.exe");  // now a dangling link
  GamePathCheck dangling = check(folder);
  EXPECT_FALSE(dangling.valid);
  EXPECT_EQ(dangling.message, "ZARO26.exe найден, но структура игры выглядит неполной или повреждённой.");
}

// Choosing the executable checks its parent folder: input_path keeps the file, resolved_path names
// the folder.
TEST_F(GameFolderCheck, PickedExecutableChecksItsFolder) {
  fs::path folder = make_game_folder(tmp_ / "ZARO 26", {});
  GamePathCheck c = check(folder / "ZARO26.exe");
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.input_path, (folder / "ZARO26.exe").string());
  EXPECT_EQ(c.resolved_path, canonical(folder));
  // Any other file is not a folder.
  GamePathCheck other = check(folder / "OlvoAntiCheat.cfg");
  EXPECT_EQ(other.message, "Выбранный путь не является папкой.");
}

TEST_F(GameFolderCheck, QuotedInputWithTrailingSeparatorAndLink) {
  fs::path folder = make_game_folder(tmp_ / "real" / "ZARO 26", {});
  fs::create_directory_symlink(tmp_ / "real", tmp_ / "link");
  // The outer blanks and the quotes have to come off before the trailing slash, which is inside
  // the quotes, can be dealt with. The folder name still earns its points through the link: 90 + 5
  // = 95.
  std::string input = "  \"" + (tmp_ / "link" / "ZARO 26").string() + "/\"  ";
  GamePathCheck c = check_text(input);
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.input_path, input);
  EXPECT_EQ(c.resolved_path, canonical(folder));
  EXPECT_EQ(c.confidence, 95);
}

// The same folder passes as ZARO 27 with 72 + 18 + 5 = 95 and fails as ZARO 26, because the
// executable name follows the edition asked for.
TEST_F(GameFolderCheck, EditionDecidesNamesAndSteamId) {
  fs::path folder = make_game_folder(tmp_ / "ZARO 27", {.edition = 3, .steam_appid = ""});
  GamePathCheck as27 = check(folder, 3);
  EXPECT_TRUE(as27.valid);
  EXPECT_EQ(as27.confidence, 95);  // no Steam line for ZARO 27, even with an empty steam_appid.txt
  EXPECT_EQ(as27.message, "Установка OLVO ZARO 27 подтверждена.");
  GamePathCheck as26 = check(folder, 2);
  EXPECT_FALSE(as26.valid);
  EXPECT_EQ(as26.message, "В выбранной папке не найден ZARO26.exe.");
}

TEST_F(GameFolderCheck, JsonFormsKeepTheirKeyOrders) {
  fs::path folder = make_game_folder(tmp_ / "Game", {.markers = std::vector<std::string>{"Core"}});
  GamePathCheck c = check(folder);
  std::string text = game_path_check_to_json_text(c);
  std::string resolved = canonical(folder);
  // The paths are pasted in without JSON escaping, which works as long as the temporary path has
  // no quotes, backslashes or control characters. The score is 72 + 3 = 75, and the invalid folder
  // has a null gameVersion.
  EXPECT_EQ(text, "{\"inputPath\":\"" + folder.string() + "\",\"resolvedPath\":\"" + resolved +
                      "\",\"exists\":true,\"isDirectory\":true,\"valid\":false,\"confidence\":75,"
                      "\"evidence\":[\"Найден основной исполняемый файл ZARO26.exe.\",\"Подтверждён игровой компонент Core.\"],"
                      "\"gameVersion\":null,\"message\":\"ZARO26.exe найден, но структура игры выглядит неполной или повреждённой.\"}");
  nlohmann::json value = game_path_check_to_json_value(c);
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"confidence", "evidence", "exists", "gameVersion", "inputPath", "isDirectory",
                                             "message", "resolvedPath", "valid"}));
  EXPECT_TRUE(value["gameVersion"].is_null());

  fs::path valid = make_game_folder(tmp_ / "Valid", {.installer_build = "1.0.139.20381"});
  nlohmann::json good = game_path_check_to_json_value(check(valid));
  // Comparing two json objects ignores key order; the text search that follows checks the order.
  EXPECT_EQ(good["gameVersion"], nlohmann::json::parse(R"({"olvoBuildVersion":"1.0.139.20381","source":"__Installer/installerdata.xml",
      "status":"recognized","steamBuildId":null,"titleUpdate":"1.6.6"})"));
  EXPECT_NE(game_path_check_to_json_text(check(valid)).find(
                "\"gameVersion\":{\"titleUpdate\":\"1.6.6\",\"olvoBuildVersion\":\"1.0.139.20381\",\"steamBuildId\":null,"
                "\"status\":\"recognized\",\"source\":\"__Installer/installerdata.xml\"}"),
            std::string::npos);
}

// The command takes the path alone and checks it as ZARO 26. The version is not compared here.
TEST_F(GameFolderCheck, CommandChecksZaro26) {
  fs::path folder = make_game_folder(tmp_ / "ZARO 26", {.installer_build = "1.0.139.20381"});
  GamePathCheck c = validate_zaro26_path(folder.string());
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.message, "Установка OLVO ZARO 26 подтверждена.");
}

}  // namespace
}  // namespace kvn::discovery
