// What a discovery run asks of the machine, in one object: the registry,
// the Windows folder variables, the drives, the process table, the clock and
// the Title Update feed. system_discovery_host() is the real machine; tests
// build one with a fake registry, their own variables and temporary folders
// standing in for drives.
//
//   DiscoveryHost host = system_discovery_host();
//   GameDiscoveryResult r = discover_game_installations({}, 2, host);
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/drives.h"
#include "platform/process_snapshot.h"
#include "platform/registry.h"

namespace kvn::discovery {

class TitleUpdateFeed;
class DeepScanMemo;

struct DeepScanLimits {
  std::chrono::milliseconds deadline{15000};
  std::size_t folder_budget = 80000;
  std::size_t unreadable_kept = 16;
};

struct DiscoveryHost {
  const platform::Registry* registry = nullptr;
  // A variable as Unicode text (ProgramFiles(x86), ProgramFiles, ProgramData).
  std::function<std::optional<std::string>(std::string_view name)> env;
  std::function<std::vector<platform::Drive>()> drives;
  std::function<Result<std::vector<platform::ProcessEntry>>()> processes;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;
  TitleUpdateFeed* feed = nullptr;
  DeepScanLimits deep_scan;
  // When set, the drive walk goes through it (deep_scan_memo.h): a recent
  // walk of the same drives is reused, unless deep_scan_fresh asks for a
  // new one, and a walk made is kept for the next runs.
  DeepScanMemo* deep_scan_memo = nullptr;
  bool deep_scan_fresh = false;
};

// The machine's registry (none here), the mapped Windows folder variables,
// the mounted drives, /proc, the steady clock and the process-wide feed.
DiscoveryHost system_discovery_host();

}  // namespace kvn::discovery
