// A runner stand-in for the interruption tests: it runs one runtime
// operation with file operations that end the process abruptly right after
// the n-th move, copy or delete, as a crash or a killed runner would.
//
//   runtime_helper install <n> <package> <target>
//   runtime_helper cache-reset <n> <local app data> <build id> <edition>
// Exit status: 70 when ended after operation n, 0 when the operation
// finished first, 1 when it failed (the message on standard error).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/cache_reset.h"
#include "runtime/runtime_install.h"
#include "runtime/runtime_seams.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string mode = argv[1];
  kvn::test::CountingFiles files;
  files.exit_after = std::atoi(argv[2]);
  kvn::runtime::RuntimeHost host = kvn::runtime::system_runtime_host();
  host.files = &files;
  kvn::Status result;
  if (mode == "install") {
    result = kvn::runtime::install_package_runtime_files(argv[3], argv[4], false, host);
  } else if (mode == "cache-reset" && argc >= 6) {
    auto journal = kvn::runtime::reset_game_cache(argv[3], argv[4], argv[5], host);
    result = journal ? kvn::Status{} : kvn::Status(std::unexpected(journal.error()));
  } else {
    return 2;
  }
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
