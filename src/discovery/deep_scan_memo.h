// Reuse of a drive walk between discovery runs. The walk is the one slow
// step of a discovery run (seconds on a large drive), and what it finds
// does not depend on the edition asked for, so runs that only look up the
// saved game (the catalog state every few seconds, both editions) share one
// walk for a short while; a search the user asks for walks afresh and
// leaves its findings for the next lookups. The memo is handed to a run
// through DiscoveryHost::deep_scan_memo.
//
//   DiscoveryHost host = system_discovery_host();
//   host.deep_scan_memo = &process_deep_scan_memo();
//   discover_game_installations({}, 2, host);   // walks, keeps the findings
//   discover_game_installations({}, 3, host);   // reuses them
//   process_deep_scan_memo().forget();          // the settings changed
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/discovery_host.h"
#include "discovery/game_discovery.h"

namespace kvn::discovery {

// How long a walk is reused by lookups.
inline constexpr std::chrono::minutes kDeepScanReuseAge{5};

// What one walk saw, before any edition's folder check: each place worth a
// check in the order met, the places it could not read, and whether a
// limit ended it.
struct DeepScanFindings {
  struct Sighting {
    std::string path;
    std::uint8_t bonus = 0;
    std::string_view sentence;
  };
  std::vector<Sighting> sightings;
  std::vector<std::string> inaccessible_locations;
  bool truncated = false;
};

class DeepScanMemo {
 public:
  explicit DeepScanMemo(std::chrono::steady_clock::duration max_age = kDeepScanReuseAge) : max_age_(max_age) {}
  DeepScanMemo(const DeepScanMemo&) = delete;
  DeepScanMemo& operator=(const DeepScanMemo&) = delete;

  // Drops the kept walk; a walk under way when this is called is not kept.
  void forget();

  // The findings for these drives and limits: the kept ones when they are
  // younger than the age and `fresh` is false, else those of `walk`, which
  // are then kept. One walk runs at a time; a lookup that arrives during a
  // walk waits for it and takes its findings.
  DeepScanFindings findings(const std::vector<ScanDrive>& drives, const DeepScanLimits& limits, bool fresh,
                            const std::function<std::chrono::steady_clock::time_point()>& now,
                            const std::function<DeepScanFindings()>& walk);

 private:
  struct Kept {
    std::vector<ScanDrive> drives;
    DeepScanLimits limits;
    std::chrono::steady_clock::time_point walked_at;
    DeepScanFindings findings;
  };
  const std::chrono::steady_clock::duration max_age_;
  std::mutex walking_;  // held for a whole walk
  std::mutex mutex_;    // guards kept_ and generation_
  std::optional<Kept> kept_;
  std::uint64_t generation_ = 0;
};

// The launcher's one memo, shared by everything in the process.
DeepScanMemo& process_deep_scan_memo();

// The machine (system_discovery_host) with the process's memo: a lookup of
// the installed game reuses a recent walk; a search the user asked for
// walks afresh and keeps its walk for the lookups after it.
DiscoveryHost lookup_discovery_host();
DiscoveryHost search_discovery_host();

}  // namespace kvn::discovery
