#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kvn::platform {

void release_free_memory() {
#if defined(__GLIBC__)
  // Every arena, not only the caller's: pages in the middle of a heap are
  // given back too, which trimming the top alone would leave resident.
  malloc_trim(0);
#endif
}

}  // namespace kvn::platform
