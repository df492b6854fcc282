#include "support/process_table_lock.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/own_process_table.h"

namespace kvn::test {

namespace {
// One lock per build folder: the suites of one build share a machine, and
// separate builds of other checkouts wait for each other too through the
// shared temporary folder when the build folder is not known.
std::filesystem::path lock_path() {
  if (const char* build = std::getenv("KVN_BUILD_DIR"); build != nullptr && *build != '\0')
    return std::filesystem::path(build) / "process-table.lock";
  return std::filesystem::temp_directory_path() / "kvn-tests-process-table.lock";
}

// Taking this lock links the move into a pid namespace of this executable's
// own (support/own_process_table.h), made before main().
[[maybe_unused]] const bool own_table = owns_process_table();
}  // namespace

ProcessTableLock::ProcessTableLock() {
  // In a pid namespace of this executable's own (one per ctest case) no
  // other test's processes show: there is nothing to wait for.
  if (owns_process_table()) return;
  const std::filesystem::path path = lock_path();
  for (;;) {
    auto tried = platform::LockFile::try_acquire(path);
    if (!tried) {
      ADD_FAILURE() << "process table lock " << path << ": " << tried.error();
      return;
    }
    if (*tried) {
      lock_ = std::move(**tried);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kvn::test
