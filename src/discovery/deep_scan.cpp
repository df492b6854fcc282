// The drive walk. The limits are checked before every item the walk yields,
// for all drives together; skipped folders are neither yielded nor entered.
// Each drive is walked on its own file system only: on this machine other
// mounted file systems are drives of their own.
#include "discovery/deep_scan.h"

#include <algorithm>
#include <array>

#include "core/editions.h"
#include "core/path_text.h"
#include "core/text.h"
#include "discovery/deep_scan_memo.h"
#include "discovery/game_discovery.h"

namespace kvn::discovery {

namespace {

// Entries must be lower case, since they are compared with a lowered name, and 3 to 25 bytes long,
// from "tmp" to "system volume information": deep_scan_skips_dir answers for ASCII names of other
// lengths without looking here.
constexpr std::array<std::string_view, 11> kSkippedNames = {
    "tmp",      ".git",         "temp", "cache", ".cache", "windows", "appdata", "recovery", "$recycle.bin",
    "node_modules", "system volume information",
};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool executable_name(std::string_view name) {
  for (int number : core::kEditionsNewestFirst)
    if (core::equals_ignore_ascii_case(name, core::edition(number).executable)) return true;
  return false;
}

}  // namespace

bool deep_scan_skips_dir(const platform::WalkEntry& entry) {
  // A walk's root is never left out, even if its own name is in the list. Links also answer false
  // here and are passed over later, in on_entry.
  if (!entry.is_directory || entry.is_link || entry.depth == 0) return false;
  if (entry.name.size() < 3 || entry.name.size() > 25) {
    // Lower-casing keeps ASCII lengths; only non-ASCII names can change length.
    if (is_ascii(entry.name)) return false;
  }
  std::string lowered = is_ascii(entry.name) ? core::ascii_lower(entry.name) : core::unicode_lower(core::lossy_utf8(entry.name));
  return std::find(kSkippedNames.begin(), kSkippedNames.end(), lowered) != kSkippedNames.end();
}

namespace {

// The walk itself, for any edition: it notes each place worth a check and
// leaves the checks to the run that asked.
DeepScanFindings walk_drives(DiscoveryHost& host, const std::vector<ScanDrive>& drives) {
  DeepScanFindings found;
  auto now = [&] { return host.monotonic_now ? host.monotonic_now() : std::chrono::steady_clock::now(); };
  // The deadline, the folder count and the ended flag live outside the loop over the drives, so
  // all drives draw on one allowance: a slow first drive leaves less time for the next.
  const auto deadline = now() + host.deep_scan.deadline;
  std::size_t folders = 0;
  bool ended = false;

  auto limits_reached = [&] {
    // With a budget of 80,000 the 80,000th folder is still examined; the next item that is not
    // skipped, even a file, ends the walk and marks it truncated.
    if (now() >= deadline || folders >= host.deep_scan.folder_budget) {
      found.truncated = true;
      ended = true;
      return true;
    }
    return false;
  };

  auto on_entry = [&](const platform::WalkEntry& entry) -> platform::WalkStep {
    // Skipping comes before the limits, so a left-out folder neither uses up the budget nor ends
    // the walk.
    if (deep_scan_skips_dir(entry)) return platform::WalkStep::skip;
    if (limits_reached()) return platform::WalkStep::stop;
    if (entry.is_link) return platform::WalkStep::next;
    std::string path(entry.path);
    if (entry.is_directory) {
      ++folders;
      std::string name = core::lossy_utf8(entry.name);
      // The walk goes on after a match, so one game folder can be noted twice: by its name with
      // bonus 3, and through the executable directly in it with bonus 5.
      if (core::folder_name_matching_edition(name))
        found.sightings.push_back({std::move(path), 3, kDeepScanFolderSentence});
      return platform::WalkStep::next;
    }
    if (executable_name(entry.name)) {
      if (auto folder = core::parent_path_text(path))
        found.sightings.push_back({std::string(*folder), 5, kDeepScanExecutableSentence});
    }
    return platform::WalkStep::next;
  };

  auto on_error = [&](std::string_view path, std::string_view) -> platform::WalkStep {
    if (limits_reached()) return platform::WalkStep::stop;
    if (path.empty()) return platform::WalkStep::next;
    // A full list doesn't stop the walk; it only marks the result as incomplete.
    if (found.inaccessible_locations.size() >= host.deep_scan.unreadable_kept) {
      found.truncated = true;
      return platform::WalkStep::next;
    }
    std::string text = core::display_path_text(path);
    for (const auto& known : found.inaccessible_locations)
      if (core::equals_ignore_ascii_case(known, text)) return platform::WalkStep::next;
    found.inaccessible_locations.push_back(std::move(text));
    return platform::WalkStep::next;
  };

  for (const auto& drive : drives) {
    // WalkStep::stop is an answer to the current walk_tree call, so the ended flag is needed to
    // keep the remaining drives from being started.
    if (ended) break;
    if (!drive.deep_scan) continue;
    platform::walk_tree(drive.root, {.one_file_system = true}, on_entry, on_error);
  }
  return found;
}

}  // namespace

// Needs context.host to be set. The walk knows no edition; its sightings become candidates only
// here, through add_game_candidate and in the order met. Findings reused from the memo and those
// of a new walk therefore take the same path.
void deep_scan_drives(DiscoveryContext& context, const std::vector<ScanDrive>& drives) {
  add_checked_source(context, kDeepScanChecked);
  context.deep_scan_performed = true;
  DiscoveryHost& host = *context.host;
  auto walk = [&] { return walk_drives(host, drives); };
  const DeepScanFindings found =
      host.deep_scan_memo
          ? host.deep_scan_memo->findings(drives, host.deep_scan, host.deep_scan_fresh,
                                          [&] { return host.monotonic_now ? host.monotonic_now()
                                                                          : std::chrono::steady_clock::now(); },
                                          walk)
          : walk();
  for (const auto& sighting : found.sightings)
    add_game_candidate(context, sighting.path, kDeepScanLabel, sighting.bonus, sighting.sentence);
  context.inaccessible_locations.insert(context.inaccessible_locations.end(), found.inaccessible_locations.begin(),
                                        found.inaccessible_locations.end());
  // A flag that was already set stays set, even after a complete walk.
  context.truncated = context.truncated || found.truncated;
}

}  // namespace kvn::discovery
