// The blocking worker pool of the window process. Every command body that
// touches files, processes or the network runs here, off the window's main
// loop. The pool starts another thread whenever a job arrives and no worker
// is free, so a quick poll never waits behind a long install or library
// move; threads that stay idle for a while end themselves.
//
//   WorkerPool pool;
//   pool.spawn([] { long_install(); });
//   pool.spawn([] { answer_progress_poll(); });   // runs at once, on another thread
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace kvn::shell {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads = 64, std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  // Jobs already running go on to their end (nobody waits for them); jobs
  // not yet started are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job; starts a thread when every worker is busy and the limit
  // allows. Past the limit, jobs wait for the next free worker.
  void spawn(std::function<void()> job);

  // Threads alive now (for tests).
  std::size_t thread_count() const;

  // Shared by the pool and its detached threads.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kvn::shell
