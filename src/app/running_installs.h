// The installs running in this process, and what the window's close does
// to them: the process would end at once and leave the install's work
// folder behind, so the close first asks them to stop and waits a short,
// bounded time for each to remove its folder on the way out. What is left
// after that is removed at the next start (library_start_sweep.h).
//
//   auto running = app::running_installs().enter();   // for the install's whole run
//   config.stop_requested = [] { return app::running_installs().stop_requested(); };
//   ...
//   app::running_installs().stop_and_wait(std::chrono::seconds(3));   // at the close
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kvn::app {

class RunningInstalls {
 public:
  // Counts one install while it lives.
  class Entry {
   public:
    explicit Entry(RunningInstalls& owner);
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();

   private:
    RunningInstalls& owner_;
  };

  [[nodiscard]] Entry enter() { return Entry(*this); }
  // True once stop_and_wait was called; never false again.
  [[nodiscard]] bool stop_requested() const { return stop_.load(); }
  // Asks every install to stop and waits until none runs, for at most
  // `bound`. True when none runs any more.
  bool stop_and_wait(std::chrono::milliseconds bound);

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
};

// The one instance of the process, which the install action uses.
RunningInstalls& running_installs();

}  // namespace kvn::app
