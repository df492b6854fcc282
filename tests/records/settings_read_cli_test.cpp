// The "settings-read" catalog action end to end: the built launcher run as
// a child process with its data folder in a temporary folder.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kvn::records {
namespace {

// Runs the launcher with "catalog-cli settings-read" and compares its exact printed JSON. The
// helper points LOCALAPPDATA at the test's temporary folder, so successive runs see whatever
// settings file the test last wrote there.
test::ChildResult settings_read(const test::TempDir& dir) {
  test::ChildOptions options;
  options.env["LOCALAPPDATA"] = dir.path().string();
  return test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", "settings-read"}, options);
}

TEST(SettingsReadAction, AnswersDefaultsMigratedValuesOrTheDamage) {
  test::TempDir dir;
  auto none = settings_read(dir);
  EXPECT_EQ(none.out,
            "{\"modsLibraryPath\":null,\"schemaVersion\":1,\"showLiveEditorDisclaimer\":false,\"zaro24InstallPath\":null,"
            "\"zaro25InstallPath\":null,\"zaro26InstallPath\":null,\"zaro27InstallPath\":null}\n");
  EXPECT_EQ(none.exit_code, 0);

  // An old document with version 1 keeps its install path, but its stored true for the disclaimer
  // comes back as false. Keys absent from the file are printed as null.
  test::write_file(dir / "com.vantrel.launcher/launcher-settings.json",
                   R"({"schemaVersion":1,"showLiveEditorDisclaimer":true,"zaro26InstallPath":"/games/ZARO 26"})");
  auto old = settings_read(dir);
  EXPECT_EQ(old.out,
            "{\"modsLibraryPath\":null,\"schemaVersion\":1,\"showLiveEditorDisclaimer\":false,\"zaro24InstallPath\":null,"
            "\"zaro25InstallPath\":null,\"zaro26InstallPath\":\"/games/ZARO 26\",\"zaro27InstallPath\":null}\n");

  // The version is a string here, not a number. Column 20 is the closing quote of "2": the key
  // ends at column 16, the colon is 17 and the value spans 18 to 20.
  test::write_file(dir / "com.vantrel.launcher/launcher-settings.json", "{\"schemaVersion\":\"2\"}");
  auto bad = settings_read(dir);
  EXPECT_EQ(bad.out,
            "{\"error\":\"Файл локальных настроек повреждён: invalid type: string \\\"2\\\", expected u32 at line 1 "
            "column 20\"}\n");
  EXPECT_EQ(bad.exit_code, 1);
}

}  // namespace
}  // namespace kvn::records
