// The platform pieces the Steam launch stands on, with real child
// processes: starting a program hidden (argument list, working folder, null
// streams, a stand-in without an executable header run as a script) and
// the image path of a running process.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/steam_fixtures.h"
#include "platform/hard_link.h"
#include "platform/new_file.h"
#include "platform/process_image.h"
#include "platform/process_start.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::platform {
namespace {

namespace fs = std::filesystem;

TEST(StartHiddenProcess, RunsAStandInWithItsArgumentsInTheWorkingFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "work");
  const fs::path program = dir / "Tool.exe";
  test::write_file(program,
                   "MZ=stand-in\n"
                   "pwd > \"$1\"\n"
                   "printf '%s|' \"$@\" >> \"$1\"\n"
                   "if read line; then echo stdin >> \"$1\"; fi\n"
                   "echo to-stdout\n");
  fs::permissions(program, fs::perms::owner_all);
  const fs::path out = dir / "out.txt";
  auto pid = start_hidden_process(program, {out.string(), "two words", "\"quoted\""}, dir / "work");
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_GT(*pid, 0u);
  std::string text = test::wait_for_file(out);
  for (int i = 0; i < 200 && text.find('|') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = test::read_file(out);
  }
  EXPECT_EQ(text, (dir / "work").string() + "\n" + out.string() + "|two words|\"quoted\"|");
}

TEST(StartHiddenProcess, ReportsAProgramThatCannotStart) {
  test::TempDir dir;
  auto missing = start_hidden_process(dir / "none.exe", {}, dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  test::write_file(dir / "plain.exe", "MZ");
  auto not_executable = start_hidden_process(dir / "plain.exe", {}, dir.path());
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "Permission denied (os error 13)");
}

TEST(ProcessImagePath, TakesTheLoadersFirstArgumentOnlyForTheExpectedName) {
  test::TempDir dir;
  test::write_file(dir / "ZARO26.exe", "MZ");
  test::NamedProcess game = test::start_named_process(dir / "ZARO26.exe");
  const auto pid = static_cast<std::uint32_t>(game.pid());
  ProcessImage image = process_image_path(pid, "zaro26.EXE");
  ASSERT_EQ(image.outcome, ProcessImage::Outcome::found);
  EXPECT_EQ(image.path, dir / "ZARO26.exe");
  ProcessImage other = process_image_path(pid, "Steam.exe");
  ASSERT_EQ(other.outcome, ProcessImage::Outcome::found);
  EXPECT_EQ(other.path.filename(), "sleep");  // the executable file itself
  game.stop();
  EXPECT_EQ(process_image_path(pid, "ZARO26.exe").outcome, ProcessImage::Outcome::ended);
}

TEST(HardLinks, NameOneFileTwiceAndNeverReplace) {
  test::TempDir dir;
  test::write_file(dir / "a", "x");
  ASSERT_TRUE(platform::create_hard_link(dir / "a", dir / "b"));
  EXPECT_EQ(read_file_identity(dir / "a").value(), read_file_identity(dir / "b").value());
  test::write_file(dir / "c", "y");
  EXPECT_THAT(platform::create_hard_link(dir / "a", dir / "c"), FailsWith("File exists (os error 17)"));
  EXPECT_EQ(test::read_file(dir / "c"), "y");
  auto none = read_file_identity(dir / "none");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().open_failed);
  EXPECT_THAT(create_new_folder(dir / "c"), FailsWith("File exists (os error 17)"));
  EXPECT_THAT(create_new_folder(dir / "x/y"), FailsWith("No such file or directory (os error 2)"));
  EXPECT_TRUE(create_new_folder(dir / "x"));
}

}  // namespace
}  // namespace kvn::platform
