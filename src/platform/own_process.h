// Whether a recorded process id still stands for a run of this program: the
// process exists, has not ended (a zombie that nobody has reaped yet has
// ended), and runs the same executable file as this process. A process id
// that the system has since given to an unrelated program is not ours.
#pragma once

#include <cstdint>

#include "core/result.h"

namespace kvn::platform {

// A failure only when the process list cannot be read at all.
[[nodiscard]] Result<bool> process_runs_own_executable(std::uint32_t pid);

}  // namespace kvn::platform
