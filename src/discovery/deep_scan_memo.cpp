/*
 * Keeps the findings of one drive walk and hands them out again while they are recent and were
 * made for the same drives and limits. A call to findings holds walking_ throughout but mutex_
 * only briefly, so forget need not wait for a walk to end.
 */
#include "discovery/deep_scan_memo.h"

#include "discovery/game_discovery.h"

namespace kvn::discovery {

namespace {

bool same_limits(const DeepScanLimits& a, const DeepScanLimits& b) {
  return a.deadline == b.deadline && a.folder_budget == b.folder_budget && a.unreadable_kept == b.unreadable_kept;
}

}  // namespace

void DeepScanMemo::forget() {
  std::lock_guard lock(mutex_);
  kept_.reset();
  ++generation_;
}

DeepScanFindings DeepScanMemo::findings(const std::vector<ScanDrive>& drives, const DeepScanLimits& limits, bool fresh,
                                        const std::function<std::chrono::steady_clock::time_point()>& now,
                                        const std::function<DeepScanFindings()>& walk) {
  std::lock_guard walking(walking_);
  // Read after walking_ is locked, so a lookup that waited gets a time no earlier than the start
  // of the walk it may reuse.
  const auto started = now();
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (!fresh && kept_ && kept_->drives == drives && same_limits(kept_->limits, limits) &&
        started >= kept_->walked_at && started - kept_->walked_at < max_age_)
      return kept_->findings;
    generation = generation_;
  }
  DeepScanFindings found = walk();
  std::lock_guard lock(mutex_);
  // If forget ran during the walk the numbers differ, and the findings go to this caller only.
  if (generation == generation_) kept_ = Kept{drives, limits, started, found};
  return found;
}

DeepScanMemo& process_deep_scan_memo() {
  static DeepScanMemo memo;
  return memo;
}

DiscoveryHost lookup_discovery_host() {
  DiscoveryHost host = system_discovery_host();
  host.deep_scan_memo = &process_deep_scan_memo();
  return host;
}

DiscoveryHost search_discovery_host() {
  DiscoveryHost host = lookup_discovery_host();
  host.deep_scan_fresh = true;
  return host;
}

}  // namespace kvn::discovery
