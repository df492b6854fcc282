// Running one step on a thread with a stack of a chosen size, for work that
// needs more stack than the main thread may offer. The call waits for the
// step to end.
//
//   KVN_TRY(platform::run_with_stack(8 * 1024 * 1024, [&] { context = build(); }));
#pragma once

#include <cstddef>
#include <functional>

#include "core/result.h"

namespace kvn::platform {

// Fails with the system's text when the thread cannot be created; the step
// has not run then.
Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& step);

}  // namespace kvn::platform
