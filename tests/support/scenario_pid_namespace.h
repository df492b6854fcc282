// Runs an end-to-end scenario in a pid namespace of its own, so that its
// stand-ins (a game, Live Editor, Steam) are the only processes it can see
// and nothing another suite starts on the machine can disturb it. The test
// executable runs the one test again under `unshare -pf --mount-proc`; the
// copy inside is the namespace's first process, so every process left in the
// namespace ends with it. Where unshare is refused the test is skipped with
// the reason. The outer run holds the process table lock meanwhile, since
// the namespace's processes stay visible to tests outside it (so a test
// that holds a ProcessTableLock itself must not use this: it would wait for
// its own lock).
//
//   TEST(Launch, Scenario) {
//     KVN_IN_OWN_PID_NAMESPACE();   // the outer run stops here
//     ... the body runs in the namespace ...
//   }
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/process_table_lock.h"

namespace kvn::test {

inline constexpr const char* kInOwnPidNamespaceVariable = "KVN_TEST_IN_OWN_PID_NAMESPACE";

enum class NamespaceRun { inside, done, refused };

// Inside the namespace: `inside`. Outside: runs the current test inside one
// and reports its failures here (`done`), or `refused` with the reason.
inline NamespaceRun run_current_test_in_own_pid_namespace(std::string& reason) {
  if (const char* inside = std::getenv(kInOwnPidNamespaceVariable); inside && std::string(inside) == "1")
    return NamespaceRun::inside;
  ChildResult probe = run_child("/usr/bin/unshare", {"-pf", "--mount-proc", "/bin/true"});
  if (probe.exit_code != 0) {
    reason = "a pid namespace of its own is refused here (unshare -pf --mount-proc: " +
             (probe.err.empty() ? "exit code " + std::to_string(probe.exit_code) : probe.err) + ")";
    return NamespaceRun::refused;
  }
  const std::string& self = own_executable();
  if (self.empty()) {
    ADD_FAILURE() << "cannot find the test executable";
    return NamespaceRun::done;
  }
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  // Processes in the namespace are still visible from outside it: while they
  // run, tests of this build that read the whole process table wait.
  ProcessTableLock lock;
  ChildOptions options;
  options.env[kInOwnPidNamespaceVariable] = "1";
  ChildResult run = run_child("/usr/bin/unshare",
                              {"-pf", "--mount-proc", self,
                               "--gtest_filter=" + filter, "--gtest_color=no"},
                              options);
  EXPECT_EQ(run.exit_code, 0) << "the scenario failed in its pid namespace:\n" << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
  return NamespaceRun::done;
}

}  // namespace kvn::test

#define KVN_IN_OWN_PID_NAMESPACE()                                                           \
  do {                                                                                       \
    std::string kvn_namespace_reason;                                                        \
    switch (::kvn::test::run_current_test_in_own_pid_namespace(kvn_namespace_reason)) {      \
      case ::kvn::test::NamespaceRun::inside: break;                                         \
      case ::kvn::test::NamespaceRun::done: return;                                          \
      case ::kvn::test::NamespaceRun::refused: GTEST_SKIP() << kvn_namespace_reason; return; \
    }                                                                                        \
  } while (false)
