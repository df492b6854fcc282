// A runner stand-in for the tests that need a process of their own: it runs
// one runtime operation with file operations that end the process abruptly
// right after the n-th move, copy or delete, as a crash or a killed runner
// would; or reads one JSON file under a cap on its heap; or installs onto a
// tiny file system of its own.
//
//   runtime_helper install <n> <package> <target>
//   runtime_helper cache-reset <n> <local app data> <build id> <edition>
//   runtime_helper read <heap MiB> json|editor <path>
//   runtime_helper full-disk <mount point> <package>
// Exit status of install and cache-reset: 70 when ended after operation n,
// 0 when the operation finished first, 1 when it failed (the message on
// standard error). read: 0 when read, 1 when refused (the message on
// standard error); running out of heap ends it on a signal. full-disk: 3
// when the file system cannot be mounted here, else 0 when the install
// succeeded and 1 when it failed, the message and then "kept" or "changed"
// (the outside file at the planned path) on standard output.
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/cache_reset.h"
#include "runtime/file_primitives.h"
#include "runtime/live_editor_config.h"
#include "runtime/runtime_install.h"
#include "runtime/runtime_seams.h"

namespace {

namespace fs = std::filesystem;

// The outside file that stands where the package's file goes, larger than
// half the file system, so its backup copy cannot fit.
constexpr std::size_t kOutsideBytes = 160 * 1024;
constexpr const char* kFileSystemSize = "size=256k";

int full_disk(const fs::path& mount_point, const fs::path& package) {
  if (::mount("kvn-full-disk", mount_point.c_str(), "tmpfs", 0, kFileSystemSize) != 0) {
    std::fprintf(stderr, "mount: %s\n", std::strerror(errno));
    return 3;
  }
  const fs::path target = mount_point / "Live Editor";
  const std::string outside(kOutsideBytes, 'o');
  fs::create_directories(target / "Mods");
  std::ofstream(target / "Mods/big.lua", std::ios::binary) << outside;
  kvn::Status result = kvn::runtime::install_package_runtime_files(package, target, false);
  std::ifstream in(target / "Mods/big.lua", std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::printf("%s\n%s\n", result ? "installed" : result.error().c_str(), after == outside ? "kept" : "changed");
  return result ? 0 : 1;
}

int read_capped(long heap_mib, const std::string& kind, const fs::path& path) {
  const rlim_t limit = static_cast<rlim_t>(heap_mib) * 1024 * 1024;
  const struct rlimit data{limit, limit};
  if (::setrlimit(RLIMIT_DATA, &data) != 0) return 2;
  if (kind == "json") {
    auto value = kvn::runtime::read_json_file(path);
    if (!value) {
      std::fprintf(stderr, "%s\n", value.error().c_str());
      return 1;
    }
    return 0;
  }
  // The editor's configuration is read and parsed before the package is
  // looked at; a package that does not exist then ends the plan.
  auto plan = kvn::runtime::configure_live_editor(path.parent_path() / "no package", path.parent_path(), std::nullopt,
                                                  "ZARO26");
  std::fprintf(stderr, "%s\n", plan ? "planned" : plan.error().c_str());
  return plan ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  if (mode == "full-disk") return full_disk(argv[2], argv[3]);
  if (mode == "read" && argc >= 5) return read_capped(std::atol(argv[2]), argv[3], argv[4]);
  if (argc < 5) return 2;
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
