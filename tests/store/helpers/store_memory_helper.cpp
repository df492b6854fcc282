// Runs one reader of outside JSON in a process of its own, so a test can
// see what the read cost at its peak: the store listing from a service at a
// given address, a package's metadata file, or the package check of a
// folder.
//
//   store_memory_helper listing <base address>
//   store_memory_helper metadata <file>
//   store_memory_helper package <folder>
//
// Prints "read" or the refusal's message on one line, then "peak <KiB>"
// (the largest resident set of the process). Exit status 0 when read, 1
// when refused, 2 on a wrong call.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/package_check.h"
#include "store/path_guards.h"
#include "store/store_listing.h"

namespace {

namespace fs = std::filesystem;

long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

template <typename T>
int report(const kvn::Result<T>& result) {
  std::printf("%s\npeak %ld\n", result ? "read" : result.error().c_str(), peak_kib());
  return result ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  if (mode == "listing") {
    kvn::store::StoreConfig config;
    config.service.base_address = argv[2];
    config.session_token = nullptr;  // the public listing
    const fs::path data_dir = fs::temp_directory_path();
    return report(kvn::store::fetch_store_releases(data_dir, config));
  }
  if (mode == "metadata") return report(kvn::store::read_metadata_file(argv[2]));
  if (mode == "package") return report(kvn::store::check_package_manifest(argv[2]));
  return 2;
}
