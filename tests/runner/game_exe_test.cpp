// Which game executable a launch uses and whether it is the package's build.
#include "runner/game_exe.h"

#include <gtest/gtest.h>

#include "fixtures/release_fixtures.h"
#include "runner/runner_fixture.h"
#include "support/result_matchers.h"

namespace kvn::runner {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Checks how select_game_exe picks an executable and how check_game_version matches it to a
// package descriptor. The fixture lays out one candidate for each source: the command line, the
// remembered path in launcher.json and the default Steam folder. Tests then remove or spoil
// candidates to show which source is tried next, ending in the dialog or an error.
class GameExeSelection : public testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir / "given/zaro26.EXE", "MZ given");
    test::write_file(dir / "remembered/ZARO26.exe", "MZ remembered");
    test::write_file(dir / "x86/Steam/steamapps/common/ZARO 26/ZARO26.exe", "MZ default");
    // A folder with the executable's name lets a test tell "exists" apart from "is a file".
    fs::create_directories(dir / "folder/ZARO26.exe");
    fs::create_directories(product);
  }
  // The program's own name goes first, as in a real argument list, so tests pass just the options.
  RunnerArgs args(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "Play.exe");
    return rest;
  }
  // Takes raw text, not JSON, so that tests can also store a broken file.
  void remember(const std::string& text) { test::write_file(product / "launcher.json", text); }

  // The order of these members matters: the product path and the environment value are both built
  // from dir, so dir must be declared first.
  test::TempDir dir;
  fs::path product = dir / "Vantrel";
  test::ScopedEnv programs{"ProgramFiles(x86)", (dir / "x86").string()};
};

TEST_F(GameExeSelection, TheCommandLineWinsAndIsNeverReplaced) {
  // A usable remembered path is in place, so the failures below show that a bad command line is
  // refused instead of falling back to it.
  remember(json{{"game", (dir / "remembered/ZARO26.exe").string()}}.dump());
  EXPECT_THAT(select_game_exe(args({"--game-exe", (dir / "given/zaro26.EXE").string()}), product, true),
              SucceedsWith(dir / "given/zaro26.EXE"));
  EXPECT_THAT(select_game_exe(args({"--game-exe", (dir / "folder/ZARO26.exe").string()}), product, true),
              FailsWith("Укажите существующий ZARO26.exe."));
  // The option is the last argument, so no path follows it.
  EXPECT_THAT(select_game_exe(args({"--play", "--game-exe"}), product, true), FailsWith("--game-exe требует путь."));
}

TEST_F(GameExeSelection, RememberedThenDefaultThenNothing) {
  remember(json{{"game", (dir / "remembered/ZARO26.exe").string()}, {"manager", "x"}}.dump());
  EXPECT_THAT(select_game_exe(args({}), product, true), SucceedsWith(dir / "remembered/ZARO26.exe"));
  // Each of these is passed over without an error: an array, text that is not JSON, a number as
  // the path, and a path to a file that does not exist.
  for (const std::string& unusable : {std::string("[1, 2]"), std::string("not json"),
                                      json{{"game", 5}}.dump(),
                                      json{{"game", (dir / "gone/ZARO26.exe").string()}}.dump()}) {
    remember(unusable);
    EXPECT_THAT(select_game_exe(args({}), product, true),
                SucceedsWith(dir / "x86/Steam/steamapps/common/ZARO 26/ZARO26.exe"))
        << unusable;
  }
  // launcher.json still holds the path to the missing file from the loop's last round, so with the
  // default folder gone no source is left.
  fs::remove_all(dir / "x86");
  EXPECT_THAT(select_game_exe(args({}), product, true), FailsWith("Укажите --game-exe с путём к ZARO26.exe."));
  EXPECT_THAT(select_game_exe(args({}), product, true, kZaro27Edition),
              FailsWith("Укажите --game-exe с путём к ZARO27.exe."));
}

TEST_F(GameExeSelection, InteractiveAsksTheDialog) {
  fs::remove_all(dir / "x86");
  test::StandInPowerShell powershell(dir.path(), {{"dialog", {{"stdout", (dir / "given/zaro26.EXE").string()}}}});
  // The false here permits the dialog. With true, the same lack of candidates ends in the error
  // checked in the previous test.
  EXPECT_THAT(select_game_exe(args({}), product, false), SucceedsWith(dir / "given/zaro26.EXE"));
  EXPECT_EQ(powershell.runs().at(0)["env"]["KVN_TITLE"], "Выберите ZARO26.exe");
}

TEST(GameVersion, NameAndDigestOfTheDescriptor) {
  test::TempDir dir;
  // Both files hold the same bytes, hence one digest, so a mismatch between ZARO26 and ZARO27 can
  // come only from the file name.
  test::write_file(dir / "ZARO26.exe", "MZ game build");
  test::write_file(dir / "ZARO27.exe", "MZ game build");
  const std::string digest = test::sha256_hex("MZ game build");
  std::string upper = digest;
  // toupper is defined for unsigned char values and EOF, so the character is cast before the call.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    json descriptor;
    fs::path exe;
    std::string error;  // empty: accepted
  };
  const std::string newer =
      "Версия игры отличается от версии сборки мода. Экспортируйте проект заново для установленного обновления игры.";
  // A descriptor with no version id, or with the number 26, is accepted for ZARO26.exe, and
  // digests match in either letter case. The wrong name is refused even when the digest fits. The
  // lowercase id "zaro26" is unknown, and is reported ahead of its absent digest. A missing digest
  // reads the same as a different one.
  const Case cases[] = {
      {{{"gameExeSha256", digest}}, dir / "ZARO26.exe", ""},
      {{{"gameVersionId", 26}, {"gameExeSha256", digest}}, dir / "ZARO26.exe", ""},
      {{{"gameVersionId", "ZARO26"}, {"gameExeSha256", upper}}, dir / "ZARO26.exe", ""},
      {{{"gameVersionId", "ZARO27"}, {"gameExeSha256", digest}}, dir / "ZARO27.exe", ""},
      {{{"gameVersionId", "ZARO27"}, {"gameExeSha256", digest}}, dir / "ZARO26.exe",
       "Для этого комплекта требуется ZARO27.exe."},
      {{{"gameVersionId", "zaro26"}}, dir / "ZARO26.exe", "Неизвестная версия игры в бинарном комплекте."},
      {{{"gameExeSha256", std::string(64, 'a')}}, dir / "ZARO26.exe", newer},
      {json::object(), dir / "ZARO26.exe", newer},
  };
  for (const Case& c : cases) {
    Status checked = check_game_version(c.descriptor, c.exe);
    if (c.error.empty()) EXPECT_TRUE(checked) << c.descriptor.dump() << ": " << checked.error();
    else EXPECT_EQ(checked ? std::string("accepted") : checked.error(), c.error) << c.descriptor.dump();
  }
  // The descriptor is valid, but there is no file to take a digest of, so the check must fail
  // instead of accepting.
  EXPECT_FALSE(check_game_version(json{{"gameExeSha256", digest}}, dir / "missing/ZARO26.exe"));
}

}  // namespace
}  // namespace kvn::runner
