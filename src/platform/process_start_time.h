// When a process started, so that a recorded process id can be told apart
// from a later process that the system has given the same id: a process is
// still the one we recorded only while its start time is the one we expect.
//
//   KVN_ASSIGN_OR_RETURN(auto started, platform::process_start_time(pid));
//   bool ours = started && *started >= recorded_at - slack;
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/result.h"

namespace kvn::platform {

// The moment the process started, on the system clock; nothing when no
// process of that id exists or it has ended (one not yet reaped has ended).
// The time is exact to a few hundredths of a second (the system's tick).
// A failure only when the process list cannot be read at all.
[[nodiscard]] Result<std::optional<std::chrono::system_clock::time_point>> process_start_time(std::uint32_t pid);

}  // namespace kvn::platform
