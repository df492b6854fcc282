// One test at a time may own the machine's process table. Tests that start
// named stand-ins (ZARO26.exe, a mod manager) or check that no such process
// runs hold this lock for their whole run, so a parallel ctest cannot show
// one test's stand-in game to another test's "is the game running?" check.
// An executable that takes it also runs in a pid namespace of its own where
// the system allows (support/own_process_table.h): the suites of other builds
// cannot show theirs either, and the lock has nothing left to do.
//
//   TEST(Launch, RefusesWhileTheGameRuns) {
//     test::ProcessTableLock lock;
//     ...
//   }
#pragma once

#include <optional>

#include "platform/files.h"

namespace kvn::test {

class ProcessTableLock {
 public:
  // Waits until the lock is free; a lock file that cannot be opened fails the test.
  ProcessTableLock();
  ProcessTableLock(const ProcessTableLock&) = delete;
  ProcessTableLock& operator=(const ProcessTableLock&) = delete;

 private:
  std::optional<platform::LockFile> lock_;
};

}  // namespace kvn::test
