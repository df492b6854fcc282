// Handing the allocator's free memory back to the system. A job on a worker
// thread allocates in an arena of that thread's, and glibc returns a thread
// arena's memory only from the top of its heaps: whatever a job freed
// beneath a block still in use stays resident, a whole poll's worth at
// times. Called when a window command's job ends.
//
//   job();
//   platform::release_free_memory();
#pragma once

namespace kvn::platform {

// Returns whole free pages of every arena to the system; nothing is moved.
// A no-op where the allocator offers no such call.
void release_free_memory();

}  // namespace kvn::platform
