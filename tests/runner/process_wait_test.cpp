// Waiting for a process to end with a process list that sometimes fails.
#include "runner/process_wait.h"
#include "support/result_matchers.h"

#include <deque>

#include <gtest/gtest.h>

namespace kvn::runner {
namespace {

using Snapshot = std::expected<std::vector<platform::ProcessEntry>, prepared::SnapshotFailure>;

// Answers the scripted listings in order, then "the process is gone".
class ScriptedTable final : public prepared::ProcessTable {
 public:
  // Once the script runs out, an empty listing is returned, so a wait that reads on sees the
  // process as ended instead of hanging.
  mutable std::deque<Snapshot> answers;
  mutable int calls = 0;
  Snapshot snapshot() const override {
    ++calls;
    if (answers.empty()) return std::vector<platform::ProcessEntry>{};
    Snapshot next = answers.front();
    answers.pop_front();
    return next;
  }
  platform::ProcessImage image_path(std::uint32_t, std::string_view) const override { return {}; }
};

// Time stands still and sleeping returns at once, so a deadline taken from this clock would never
// arrive. The waits end through the listings alone.
class NoSleep final : public prepared::LaunchClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return {}; }
  void sleep_for(std::chrono::steady_clock::duration) const override {}
};

Snapshot running(std::uint32_t pid) { return std::vector<platform::ProcessEntry>{{pid, {"ZARO26.exe"}}}; }
Snapshot failed() { return std::unexpected(prepared::SnapshotFailure{.step = prepared::SnapshotFailure::Step::take, .text = "no list", .code = 0}); }

struct Waits : testing::Test {
  ScriptedTable table;
  NoSleep clock;
  // A system host with two parts replaced. It points into the fixture, so it must not outlive the
  // test.
  runtime::RuntimeHost host() {
    runtime::RuntimeHost h = runtime::system_runtime_host();
    h.processes = &table;
    h.clock = &clock;
    return h;
  }
};

// Each round stops one failure short of the limit and then lists the process, which has to reset
// the count.
TEST_F(Waits, SingleFailuresCountAsRunning) {
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kListingFailureLimit - 1; ++i) table.answers.push_back(failed());
    table.answers.push_back(running(7));
  }
  EXPECT_TRUE(wait_for_process_exit(7, std::chrono::seconds(1), host()));
  // Three full rounds plus the empty listing that ends the wait: with a limit of 30 that is 3 * 30
  // + 1 = 91.
  EXPECT_EQ(table.calls, 3 * kListingFailureLimit + 1);
}

TEST_F(Waits, ThirtyFailuresInARowEndTheWait) {
  table.answers.push_back(running(7));
  // More failures than the limit, so the call count shows where the wait stopped.
  for (int i = 0; i < 100; ++i) table.answers.push_back(failed());
  EXPECT_THAT(wait_for_process_exit(7, std::chrono::seconds(1), host()),
              FailsWith("Не удалось получить список процессов: no list"));
  EXPECT_EQ(table.calls, 1 + kListingFailureLimit);
}

}  // namespace
}  // namespace kvn::runner
