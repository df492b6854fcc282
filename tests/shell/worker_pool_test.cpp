// The blocking pool never makes a quick job wait behind long ones: a poll
// is answered while other workers are occupied.
//
// The workers are detached and may still be leaving a job after its test has
// returned, so whatever a job touches (latch, promise) is shared with it,
// never on the test's stack.
#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <memory>
#include <semaphore>
#include <thread>
#include <utility>

namespace kvn::shell {
namespace {

using namespace std::chrono_literals;

// A promise a job keeps alive for as long as it runs.
struct Signal {
  std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
  std::future<void> done = promise->get_future();
  std::function<void()> job() const {
    return [promise = promise] { promise->set_value(); };
  }
};

// Jobs that hold their worker until let go, at the latest when the test ends.
struct Holders {
  std::shared_ptr<std::latch> latch = std::make_shared<std::latch>(1);
  std::shared_ptr<std::counting_semaphore<>> started = std::make_shared<std::counting_semaphore<>>(0);
  bool let_go = false;
  ~Holders() { release(); }
  void release() {
    if (!std::exchange(let_go, true)) latch->count_down();
  }
  std::function<void()> job() const {
    return [latch = latch, started = started] {
      started->release();
      latch->wait();
    };
  }
};

TEST(WorkerPool, AQuickJobRunsWhileLongJobsHoldTheOtherWorkers) {
  WorkerPool pool;
  Holders holders;
  for (int i = 0; i < 8; ++i) pool.spawn(holders.job());
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(holders.started->try_acquire_for(5s)) << "long job " << i;
  Signal poll;
  pool.spawn(poll.job());
  EXPECT_EQ(poll.done.wait_for(5s), std::future_status::ready);
}

TEST(WorkerPool, PastItsLimitJobsWaitForAFreeWorker) {
  WorkerPool pool(2, 100ms);
  Holders holders;
  Signal third;
  pool.spawn(holders.job());
  pool.spawn(holders.job());
  pool.spawn(third.job());
  EXPECT_EQ(third.done.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(pool.thread_count(), 2u);
  holders.release();
  EXPECT_EQ(third.done.wait_for(5s), std::future_status::ready);
}

TEST(WorkerPool, IdleThreadsEndThemselves) {
  WorkerPool pool(4, 50ms);
  Signal ran;
  pool.spawn(ran.job());
  ran.done.wait();
  for (int i = 0; i < 1000 && pool.thread_count() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(WorkerPool, AThrowingJobDoesNotTakeItsWorkerDown) {
  WorkerPool pool(1, 1s);
  pool.spawn([] { throw std::runtime_error("fault"); });
  Signal next;
  pool.spawn(next.job());
  EXPECT_EQ(next.done.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace kvn::shell
