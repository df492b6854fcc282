// The script host through the stand-in PowerShell: the four arguments and
// the encoding, inputs only in the environment, the output and error rules,
// the dialog's acceptance rules, the registry reading, and what a machine
// without PowerShell answers.
#include "runner/script_host.h"

#include <gtest/gtest.h>

#include "runner/runner_fixture.h"
#include "support/result_matchers.h"

namespace kvn::runner {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each expected value is the UTF-16LE bytes in Base64. "A" is 41 00, two bytes, so one "=" pads
// it; "ab" is 61 00 62 00, four bytes, so two do. The last case is D83D DE00, stored as 3D D8 00
// DE.
TEST(ScriptHost, EncodesUtf16LeInBase64) {
  EXPECT_EQ(encode_powershell_command(""), "");
  EXPECT_EQ(encode_powershell_command("A"), "QQA=");
  EXPECT_EQ(encode_powershell_command("ab"), "YQBiAA==");
  EXPECT_EQ(encode_powershell_command("Ж"), "FgQ=");
  EXPECT_EQ(encode_powershell_command("\xF0\x9F\x98\x80"), "PdgA3g==");  // a surrogate pair
}

class WithStandIn : public testing::Test {
 protected:
  test::TempDir dir;
  // Declared after dir because it is built from dir's path. Destruction runs in reverse, so the
  // environment is restored before the folder goes.
  test::StandInPowerShell powershell{dir.path()};
};

TEST_F(WithStandIn, ScriptTravelsUnchangedAndInputsOnlyInTheEnvironment) {
  powershell.set_scenario({{"other", {{"stdout", "  ответ \r\n\t"}}}});
  const std::string script = "Write-Output 'Привет, мир' # ünïcødé";
  auto out = run_powershell_script(script, {{"KVN_ONE", "1"}, {"KVN_TWO", "два"}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "ответ");  // trimmed at both ends
  auto runs = powershell.runs();
  // Must be an ASSERT: runs[0] on an empty vector would be undefined behaviour.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["script"], script);
  EXPECT_EQ(runs[0]["args"].size(), 4u);
  // The encoded script is the last of the four arguments. The expected value comes from the same
  // encoder, whose fixed results are checked in EncodesUtf16LeInBase64.
  EXPECT_EQ(runs[0]["args"][3], encode_powershell_command(script));
  EXPECT_EQ(runs[0]["env"]["KVN_ONE"], "1");
  EXPECT_EQ(runs[0]["env"]["KVN_TWO"], "два");
}

TEST_F(WithStandIn, ANonZeroExitGivesTheErrorStreamUntrimmed) {
  powershell.set_scenario({{"other", {{"stdout", "ignored"}, {"stderr", "line one\r\nline two\n"}, {"exit", 1}}}});
  auto out = run_powershell_script("x", {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "line one\r\nline two\n");
  // Replaces the whole scenario, so the exit code 1 is gone too: empty output from a successful
  // script is a success, not an error.
  powershell.set_scenario({{"other", {{"stdout", ""}}}});
  EXPECT_THAT(run_powershell_script("x", {}), SucceedsWith(""));
}

TEST_F(WithStandIn, FileDialogAcceptsOnlyAnExistingFileOfTheName) {
  // Differs from the requested ZARO26.exe only in letter case, and is still accepted.
  test::write_file(dir / "games/zaro26.EXE", "MZ");
  test::write_file(dir / "games/Other.exe", "MZ");
  // A folder with exactly the right name, so the name alone cannot satisfy the check.
  fs::create_directories(dir / "folder/ZARO26.exe");
  struct Case {
    std::string chosen;
    bool accepted;
  };
  const Case cases[] = {{(dir / "games/zaro26.EXE").string(), true},
                        {(dir / "games/Other.exe").string(), false},
                        {(dir / "folder/ZARO26.exe").string(), false},
                        {(dir / "missing/ZARO26.exe").string(), false},
                        {"", false}};
  for (const Case& c : cases) {
    powershell.set_scenario({{"dialog", {{"stdout", c.chosen}}}});
    auto picked = pick_exe_file_dialog("Выберите ZARO26.exe", "ZARO26.exe");
    if (c.accepted) {
      ASSERT_TRUE(picked) << picked.error();
      // The path comes back as it was chosen, keeping zaro26.EXE rather than the requested
      // spelling.
      EXPECT_EQ(*picked, fs::path(c.chosen));
    } else {
      ASSERT_FALSE(picked) << c.chosen;
      EXPECT_EQ(picked.error(), "Выберите файл ZARO26.exe.");
    }
  }
  EXPECT_EQ(powershell.runs().back()["env"]["KVN_TITLE"], "Выберите ZARO26.exe");
  // The script equals the constant whatever the title, so the caller's text is not spliced into
  // it.
  EXPECT_EQ(powershell.runs().back()["script"], std::string(kFileDialogScript));
}

TEST_F(WithStandIn, MessageBoxCarriesItsTextAndNeverFails) {
  // The script fails here, yet the call has no error to hand back; the recorded run shows that it
  // was attempted.
  powershell.set_scenario({{"message", {{"stderr", "no desktop"}, {"exit", 1}}}});
  show_message_text("Готово.\nДалее.");
  auto runs = powershell.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["env"]["KVN_MESSAGE"], "Готово.\nДалее.");
  EXPECT_NE(runs[0]["script"].get<std::string>().find("'KORVANE'"), std::string::npos);
}

TEST_F(WithStandIn, RegistryValuesGiveTheLiveEditorFolder) {
  test::ScopedEnv drive("SystemDrive", (dir / "C").string());
  // An empty object means no registry values, so the answer falls back to the system drive plus
  // "/ZARO 26 Live Editor". That folder is not created here, so it need not exist.
  powershell.set_scenario({{"registry", {{"stdout", "{}"}}}});
  auto folder = read_live_editor_registry("ZARO26");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->string(), (dir / "C").string() + "/ZARO 26 Live Editor");
  EXPECT_EQ(powershell.runs().back()["env"]["KVN_LE_GAME"], "ZARO 26");

  fs::create_directories(dir / "LE27");
  // A data value naming an existing folder wins over the default, and a null mods beside it does
  // no harm.
  powershell.set_scenario({{"registry", {{"stdout", json{{"data", (dir / "LE27").string()}, {"mods", nullptr}}.dump()}}}});
  folder = read_live_editor_registry("ZARO27");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir / "LE27");
  EXPECT_EQ(powershell.runs().back()["env"]["KVN_LE_GAME"], "ZARO 27");

  // The script succeeds but its output cannot be parsed, which gives a fixed message; a failing
  // script below passes on its own error text instead.
  powershell.set_scenario({{"registry", {{"stdout", "not json"}}}});
  EXPECT_THAT(read_live_editor_registry("ZARO26"),
              FailsWith("KVN_RUNTIME_LAYOUT: Не удалось прочитать папку компонентов запуска."));
  powershell.set_scenario({{"registry", {{"stderr", "Access denied\n"}, {"exit", 1}}}});
  EXPECT_THAT(read_live_editor_registry("ZARO26"), FailsWith("Access denied\n"));
}

TEST_F(WithStandIn, RegistryNeedsAKnownEditionAndASystemDrive) {
  const std::size_t before = powershell.runs().size();
  EXPECT_THAT(read_live_editor_registry("ZARO25"), FailsWith("Неподдерживаемая версия игры."));
  EXPECT_EQ(powershell.runs().size(), before);  // no script ran
  test::ScopedEnv drive("SystemDrive", std::nullopt);
  // With no registry values the default folder is needed, and that cannot be built without
  // SystemDrive.
  powershell.set_scenario({{"registry", {{"stdout", "{}"}}}});
  EXPECT_THAT(read_live_editor_registry("ZARO26"), FailsWith("Не найден системный диск Windows."));
}

TEST(WithoutPowerShell, AnswersAsAMachineWithoutTheThingAskedFor) {
  test::TempDir dir;
  // Kept in a named variable because PATH is restored when the object is destroyed.
  auto path = test::no_powershell_on_path();
  test::ScopedEnv drive("SystemDrive", (dir / "C").string());
  // A missing PowerShell counts as a registry without values, giving the same default folder as
  // "{}" does.
  auto folder = read_live_editor_registry("ZARO26");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->string(), (dir / "C").string() + "/ZARO 26 Live Editor");
  EXPECT_THAT(pick_exe_file_dialog("Выберите ZARO26.exe", "ZARO26.exe"), FailsWith("Выберите файл ZARO26.exe."));
  testing::internal::CaptureStderr();
  show_message_text("Первая\nвторая");
  // The text falls back to the error stream on a single line, its line break turned into a space.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Первая вторая\n");
  auto other = run_powershell_script("x", {});
  ASSERT_FALSE(other);
  // Unlike the calls above, the plain script call reports the missing program itself; error 2 is
  // "no such file or directory".
  EXPECT_NE(other.error().find("(os error 2)"), std::string::npos) << other.error();
}

TEST(ShellOpen, NeedsAProgramFolder) {
  // Neither a bare root nor a file name without a folder gives a program folder to work from.
  EXPECT_THAT(shell_open_process("/", "Live Editor"), FailsWith("Нет папки программы."));
  EXPECT_THAT(shell_open_process("Launcher.exe", "Live Editor"), FailsWith("Нет папки программы."));
}

}  // namespace
}  // namespace kvn::runner
