// A test executable whose tests start named stand-ins (ZARO26.exe, Steam.exe,
// Launcher.exe) or ask whether such a process runs must list only its own
// processes: other suites, of this build and of builds in other folders, run
// beside it and start the same names.
//
// Where the system allows it (root here), such an executable moves into a
// pid namespace of its own, with /proc mounted for it, before main() runs:
// the process that started it waits and passes on signals and the exit
// status, pid 1 of the new namespace reaps orphans as init would (and takes
// every leftover stand-in with it when the tests end), and the tests run as
// pid 2. Child processes of the tests (the launcher, the runner, helper
// bodies of this executable) stay in that namespace. Elsewhere the tests see
// the machine's list and ProcessTableLock is what keeps them apart.
//
// Any executable that links support/process_table_lock.cpp (that is, takes
// ProcessTableLock) enters the namespace; KVN_TEST_SHARED_PROCESS_TABLE=1
// keeps the machine's list, for debugging a test from outside.
#pragma once

namespace kvn::test {

// True when this process lists only what this test executable started.
bool owns_process_table();

}  // namespace kvn::test
