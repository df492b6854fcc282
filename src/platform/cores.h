// How many processor cores the process may run on, for sizing a pool of
// workers: the cores its CPU affinity allows (a process pinned to one core
// of eight gets 1), where the machine's core count would overcommit it.
//
//   unsigned workers = std::min(8u, platform::usable_core_count());
#pragma once

namespace kvn::platform {

// At least 1.
unsigned usable_core_count();

}  // namespace kvn::platform
