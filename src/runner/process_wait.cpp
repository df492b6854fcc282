/*
 * Polls the process list until a snapshot no longer contains the pid, sleeping for the given pause
 * between looks.
 */
#include "runner/process_wait.h"

#include <string>

namespace kvn::runner {

Status wait_for_process_exit(std::uint32_t pid, std::chrono::steady_clock::duration pause,
                             const runtime::RuntimeHost& host) {
  int failures = 0;
  for (;;) {
    auto listed = host.processes->snapshot();
    if (listed) {
      // Only failures in a row count: 29 failed listings and one good one start again from zero.
      // With a one second pause, giving up takes about 29 seconds.
      failures = 0;
      bool present = false;
      for (const auto& entry : *listed)
        if (entry.id == pid) present = true;
      if (!present) return {};
    } else if (++failures >= kListingFailureLimit) {
      const std::string reason = listed.error().text.empty()
                                     ? "код Windows " + std::to_string(listed.error().code)
                                     : listed.error().text;
      return fail("Не удалось получить список процессов: " + reason);
    }
    host.clock->sleep_for(pause);
  }
}

}  // namespace kvn::runner
