// The package runner shipped inside release packages as Play.exe (and as
// their install executable). A failure is written to standard error, where
// the launcher's "verify" takes it from, and ends with exit code 1.
#include <cstdio>
#include <string>

#include "platform/process_end.h"
#include "runner/package_runner.h"

namespace {

int run_package_runner(int argc, char** argv) {
  auto ran = kvn::runner::package_runner_main(kvn::runner::RunnerArgs(argv, argv + argc));
  if (ran) return 0;
  std::string line = ran.error() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace

// Ends without exit handlers, as the launcher does: a message box thread may
// still be running.
int main(int argc, char** argv) { kvn::platform::end_process(run_package_runner(argc, argv)); }
