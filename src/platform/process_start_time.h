// When a process started, so that a recorded process id can be told apart
// from a later process that the system has given the same id: a process is
// still the one we recorded only while its start time is the one we expect.
//
//   KVN_ASSIGN_OR_RETURN(auto started, platform::process_start_time(pid));
//   bool ours = started && *started >= recorded_at - slack;
//   KVN_ASSIGN_OR_RETURN(auto mark, platform::process_start_mark(pid));
//   bool same = mark && *mark == recorded_mark;  // whatever the clock did since
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace kvn::platform {

// The moment the process started, on the system clock; nothing when no
// process of that id exists or it has ended (one not yet reaped has ended).
// The time is exact to a few hundredths of a second (the system's tick).
// A failure only when the process list cannot be read at all.
[[nodiscard]] Result<std::optional<std::chrono::system_clock::time_point>> process_start_time(std::uint32_t pid);

// A text that names the start of a live process and that no step of the
// system clock changes: the same for one process as long as it lives, and
// another for a later process given the same id. Only ever compared for
// equality with a mark taken earlier. Nothing as for process_start_time.
[[nodiscard]] Result<std::optional<std::string>> process_start_mark(std::uint32_t pid);

}  // namespace kvn::platform
