#include "shell/worker_pool.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kvn::shell {

struct WorkerPool::State {
  std::size_t max_threads;
  std::chrono::milliseconds idle_timeout;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void worker_loop(std::shared_ptr<WorkerPool::State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    bool got = state->wake.wait_for(lock, state->idle_timeout,
                                    [&] { return state->stopping || !state->jobs.empty(); });
    --state->idle;
    if (state->stopping || !got) break;
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    // Jobs answer their own faults; one that still throws must not take the
    // process down with it, but it is not passed over in silence either.
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "worker job failed: %s\n", e.what());
    }
    lock.lock();
  }
  --state->threads;
}

}  // namespace

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->idle_timeout = idle_timeout;
}

WorkerPool::~WorkerPool() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->jobs.clear();
  state_->wake.notify_all();
}

void WorkerPool::spawn(std::function<void()> job) {
  std::lock_guard lock(state_->mutex);
  state_->jobs.push_back(std::move(job));
  // Threads are detached and share the state, so a job that outlives the
  // pool object still finds its state.
  if (state_->jobs.size() > state_->idle && state_->threads < state_->max_threads) {
    ++state_->threads;
    std::thread(worker_loop, state_).detach();
  }
  state_->wake.notify_one();
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace kvn::shell
