// The desktop way of the real executable when no window can be built: the
// process ends with code 101 and the start-up failure text, and arguments
// that only look like a command-line way still choose the desktop.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct ChildRun {
  int exit_code = -1;
  std::string output;
};

ChildRun run_without_display(const std::string& args) {
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA=/nonexistent-kvn-test '" +
                        std::string(KVN_LAUNCHER_EXE) + "' " + args + " 2>&1";
  ChildRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = pclose(pipe);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

TEST(DesktopStart, WithoutADisplayTheProcessEndsWith101AndTheShellsText) {
  for (const char* args : {"", "Catalog-cli state", "'catalog-cli ' state", "managed-playx", "--help"}) {
    ChildRun run = run_without_display(args);
    EXPECT_EQ(run.exit_code, 101) << args;
    EXPECT_NE(run.output.find("failed to run KORVANE Launcher: the display could not be opened"), std::string::npos)
        << args << ": " << run.output;
  }
}

}  // namespace
