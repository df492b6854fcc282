// The blocking pool never makes a quick job wait behind long ones: a poll
// is answered while other workers are occupied.
#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace kvn::shell {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, AQuickJobRunsWhileLongJobsHoldTheOtherWorkers) {
  WorkerPool pool;
  std::latch release(1);
  std::atomic<int> long_started = 0;
  for (int i = 0; i < 8; ++i)
    pool.spawn([&] {
      ++long_started;
      release.wait();
    });
  std::promise<void> poll;
  pool.spawn([&] { poll.set_value(); });
  EXPECT_EQ(poll.get_future().wait_for(5s), std::future_status::ready);
  release.count_down();
}

TEST(WorkerPool, PastItsLimitJobsWaitForAFreeWorker) {
  WorkerPool pool(2, 100ms);
  std::latch release(1);
  std::promise<void> third;
  pool.spawn([&] { release.wait(); });
  pool.spawn([&] { release.wait(); });
  pool.spawn([&] { third.set_value(); });
  auto done = third.get_future();
  EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(pool.thread_count(), 2u);
  release.count_down();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(WorkerPool, IdleThreadsEndThemselves) {
  WorkerPool pool(4, 50ms);
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  ran.get_future().wait();
  for (int i = 0; i < 100 && pool.thread_count() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(WorkerPool, AThrowingJobDoesNotTakeItsWorkerDown) {
  WorkerPool pool(1, 1s);
  pool.spawn([] { throw std::runtime_error("fault"); });
  std::promise<void> next;
  pool.spawn([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace kvn::shell
