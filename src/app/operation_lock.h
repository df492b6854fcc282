// The process-wide operation lock: one flag that serialises the work which
// changes the library, the settings, the connection, a launch start or the
// update installation. It is only ever tried; a taker that finds it held
// fails at once with its own busy text.
//
//   auto guard = operation_lock().try_lock();
//   if (!guard) return fail("Установка уже выполняется.");
//   ... work; the guard releases on every path ...
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace kvn::app {

class OperationLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();
    // Marks the holder's work as abandoned by an internal fault: the lock is
    // released but refuses every later attempt.
    void poison();

   private:
    friend class OperationLock;
    explicit Guard(OperationLock* lock) : lock_(lock) {}
    OperationLock* lock_;
  };

  // A guard, or nullopt when held or poisoned.
  [[nodiscard]] std::optional<Guard> try_lock();
  bool is_held() const { return held_.load(); }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> poisoned_{false};
};

// The one instance of the process.
OperationLock& operation_lock();

}  // namespace kvn::app
