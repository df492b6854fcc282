#include "exe/run_application.h"

#include <cstdio>
#include <string_view>

#include "app/catalog_cli.h"

namespace kvn {

int run_application(int argc, char** argv) {
  // Only an exact, whole first argument selects a command-line way.
  if (argc > 1 && std::string_view(argv[1]) == "managed-play") {
    return 1;  // the managed run arrives with the launch session
  }
  if (argc > 1 && std::string_view(argv[1]) == "catalog-cli") return app::run_catalog_cli_mode(argc, argv);
  std::fputs("The window is not available in this build.\n", stderr);
  return 101;
}

}  // namespace kvn
