/*
 * One atomic flag is the lock: try_lock takes it by compare-exchange and the guard's destructor
 * clears it.
 */
#include "app/operation_lock.h"

namespace kvn::app {

OperationLock::Guard::~Guard() {
  if (lock_) lock_->held_.store(false, std::memory_order_release);
}

void OperationLock::Guard::poison() {
  if (lock_) lock_->poisoned_.store(true);
}

std::optional<OperationLock::Guard> OperationLock::try_lock() {
  bool expected = false;
  if (!held_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return std::nullopt;
  // Poison is never cleared, so the flag just taken is given straight back.
  if (poisoned_.load()) {
    held_.store(false, std::memory_order_release);
    return std::nullopt;
  }
  return Guard(this);
}

OperationLock& operation_lock() {
  static OperationLock instance;
  return instance;
}

}  // namespace kvn::app
