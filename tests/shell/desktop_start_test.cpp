// The desktop way of the real executable when no window can be built: the
// process ends with code 101 and the start-up failure text, and arguments
// that only look like a command-line way still choose the desktop. The
// window lives in a module beside the executable: without it, or with one
// that is broken or from another build, the window way fails the same way,
// while the command-line ways never need it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/launcher_copy.h"
#include "support/temp_dir.h"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStartFailure = "failed to run KORVANE Launcher: ";

ChildResult run_without_display(const fs::path& exe, const std::vector<std::string>& args) {
  ChildOptions options;
  options.env["DISPLAY"] = std::nullopt;
  options.env["WAYLAND_DISPLAY"] = std::nullopt;
  options.env["LOCALAPPDATA"] = "/nonexistent-kvn-test";
  return run_child(exe.string(), args, options);
}

TEST(DesktopStart, WithoutADisplayTheProcessEndsWith101AndTheShellsText) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"Catalog-cli", "state"}, {"catalog-cli ", "state"}, {"managed-playx"}, {"--help"}};
  for (const auto& args : cases) {
    ChildResult run = run_without_display(KVN_LAUNCHER_EXE, args);
    const std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(run.exit_code, 101) << shown;
    EXPECT_NE(run.err.find(std::string(kStartFailure) + "the display could not be opened"), std::string::npos)
        << shown << ": " << run.err;
    EXPECT_EQ(run.out, "") << shown;
  }
}

class WindowModule : public ::testing::Test {
 protected:
  fs::path module_path() const { return bin_ / fs::path(KVN_LAUNCHER_SHELL_MODULE).filename(); }
  TempDir tmp_;
  fs::path bin_ = tmp_ / "bin";
};

TEST_F(WindowModule, MissingModuleIsAStartUpFailureAndCatalogCliRunsWithoutIt) {
  const fs::path exe = copy_launcher(bin_, test::WindowModule::left_out);
  ASSERT_FALSE(fs::exists(module_path()));

  ChildResult window = run_without_display(exe, {});
  EXPECT_EQ(window.exit_code, 101);
  EXPECT_EQ(window.err.rfind(kStartFailure, 0), 0u) << window.err;
  EXPECT_NE(window.err.find(module_path().string()), std::string::npos) << window.err;
  EXPECT_EQ(window.err.find("the display"), std::string::npos) << window.err;

  ChildOptions options;
  options.env["LOCALAPPDATA"] = (tmp_ / "local").string();
  ChildResult cli = run_child(exe.string(), {"catalog-cli", "progress"}, options);
  EXPECT_EQ(cli.exit_code, 0) << cli.err;
  EXPECT_EQ(cli.out, "null\n");
}

TEST_F(WindowModule, BrokenOrForeignModuleIsAStartUpFailure) {
  const fs::path exe = copy_launcher(bin_, test::WindowModule::left_out);
  struct Case {
    const char* name;
    std::string bytes;
    const char* shown;  // a part of the description after the failure text
  };
  const std::vector<Case> cases = {
      {"empty file", "", ""},
      {"not a library", "this is not a shared library\n", ""},
      {"cut short", read_file(KVN_LAUNCHER_SHELL_MODULE).substr(0, 4096), ""},
      {"another build", read_file(KVN_FOREIGN_SHELL_MODULE), "belongs to another build"},
      {"no entry", read_file(KVN_ENTRYLESS_SHELL_MODULE), "kvn_shell_module"},
  };
  for (const Case& c : cases) {
    write_file(module_path(), c.bytes);
    ChildResult run = run_without_display(exe, {});
    EXPECT_EQ(run.exit_code, 101) << c.name;
    EXPECT_EQ(run.err.rfind(kStartFailure, 0), 0u) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find("the display"), std::string::npos) << c.name << ": " << run.err;
  }
}

TEST_F(WindowModule, CopiedModuleOpensTheWindowWay) {
  const fs::path exe = copy_launcher(bin_);
  ChildResult run = run_without_display(exe, {});
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_NE(run.err.find(std::string(kStartFailure) + "the display could not be opened"), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace kvn::test
