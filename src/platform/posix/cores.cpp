// The affinity mask of the calling thread (which a process's threads take
// over from it), read with sched_getaffinity; a mask larger than the fixed
// set (machines of more than 1,024 processors) is read into a larger one.
#include "platform/cores.h"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace kvn::platform {

unsigned usable_core_count() {
  for (int processors = CPU_SETSIZE; processors <= (1 << 16); processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(processors);
    const bool read = ::sched_getaffinity(0, size, set) == 0;
    const int error = errno;
    const int count = read ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (read) return count > 0 ? static_cast<unsigned>(count) : 1u;
    if (error != EINVAL) break;
  }
  // No mask to be had: the machine's count is the best guess left.
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? machine : 1u;
}

}  // namespace kvn::platform
