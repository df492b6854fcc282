// The core count that sizes the workers follows the process's CPU affinity:
// pinned to one core (as taskset or a container does), one core is usable,
// however many the machine has.
#include "platform/cores.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <vector>

namespace kvn::platform {
namespace {

// Pins the calling thread to the first `count` of the cores it may use now,
// and gives it back its own mask when the scope ends.
class PinnedToCores {
 public:
  explicit PinnedToCores(int count) {
    CPU_ZERO(&saved_);
    ok_ = ::sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    if (!ok_) return;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &pinned);
        ++taken;
      }
    }
    ok_ = taken == count && ::sched_setaffinity(0, sizeof pinned, &pinned) == 0;
  }
  ~PinnedToCores() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  bool ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

TEST(UsableCores, FollowsTheAffinityMask) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  const int allowed = CPU_COUNT(&own);
  EXPECT_EQ(usable_core_count(), static_cast<unsigned>(allowed));
  for (int count : {1, 2}) {
    if (count > allowed) continue;
    SCOPED_TRACE(count);
    PinnedToCores pinned(count);
    ASSERT_TRUE(pinned.ok());
    EXPECT_EQ(usable_core_count(), static_cast<unsigned>(count));
  }
  EXPECT_EQ(usable_core_count(), static_cast<unsigned>(allowed));
}

}  // namespace
}  // namespace kvn::platform
