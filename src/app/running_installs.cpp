// The installs of this process and the stop at the window's close.
#include "app/running_installs.h"

namespace kvn::app {

RunningInstalls::Entry::Entry(RunningInstalls& owner) : owner_(owner) {
  std::lock_guard lock(owner_.mutex_);
  ++owner_.running_;
}

RunningInstalls::Entry::~Entry() {
  std::lock_guard lock(owner_.mutex_);
  if (--owner_.running_ == 0) owner_.ended_.notify_all();
}

bool RunningInstalls::stop_and_wait(std::chrono::milliseconds bound) {
  stop_.store(true);
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, bound, [this] { return running_ == 0; });
}

RunningInstalls& running_installs() {
  // Never destroyed: the process ends without exit handlers, and an
  // install may still hold an entry then.
  static RunningInstalls* instance = new RunningInstalls;
  return *instance;
}

}  // namespace kvn::app
