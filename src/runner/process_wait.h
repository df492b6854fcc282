// Waiting for a process to end by looking at the process list, as the
// launch flows do for the game and for Live Editor. One listing that fails
// counts as "still running" (a busy system may refuse a snapshot now and
// then), but a list that cannot be taken 30 times in a row ends the wait
// with a message instead of waiting for ever.
//
//   KVN_TRY(wait_for_process_exit(game_pid, std::chrono::seconds(1)));
#pragma once

#include <chrono>
#include <cstdint>

#include "core/result.h"
#include "runtime/runtime_host.h"

namespace kvn::runner {

inline constexpr int kListingFailureLimit = 30;

[[nodiscard]] Status wait_for_process_exit(std::uint32_t pid, std::chrono::steady_clock::duration pause,
                                           const runtime::RuntimeHost& host = runtime::system_runtime_host());

}  // namespace kvn::runner
