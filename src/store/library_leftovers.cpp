// Leftover work folders of killed installs and library moves, and probe
// files of killed write checks.
#include "store/library_leftovers.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace kvn::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorkPrefixes[] = {".install-", ".relocate-"};
// Only a sweep makes these, from work folders it proved stale under the lock.
constexpr std::string_view kStalePrefix = ".stale-";
constexpr int kStaleNameDraws = 16;

struct Leftovers {
  std::vector<fs::path> work_folders;   // ".install-", ".relocate-"
  std::vector<fs::path> stale_folders;  // ".stale-"
  std::vector<fs::path> probes;
  bool empty() const { return work_folders.empty() && stale_folders.empty() && probes.empty(); }
};

Leftovers find_leftovers(const fs::path& library_dir) {
  Leftovers found;
  std::error_code ec;
  fs::directory_iterator it(library_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type_ec) continue;
    if (type == fs::file_type::directory) {
      bool work = false;
      for (std::string_view prefix : kWorkPrefixes) work = work || name.starts_with(prefix);
      if (work) found.work_folders.push_back(it->path());
      else if (name.starts_with(kStalePrefix)) found.stale_folders.push_back(it->path());
      continue;
    }
    // A probe is always empty; a file of that name with content is not one.
    std::error_code size_ec;
    if (is_probe_file_name(name) && type == fs::file_type::regular && fs::file_size(it->path(), size_ec) == 0 &&
        !size_ec)
      found.probes.push_back(it->path());
  }
  return found;
}

void remove_trees(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

void remove_probes(const std::vector<fs::path>& probes) {
  for (const auto& probe : probes) {
    std::error_code ec;
    fs::remove(probe, ec);
  }
}

// A ".stale-" name for a work folder, or nothing when none could be given
// (the caller then removes the folder in place).
std::optional<fs::path> set_aside_as_stale(const fs::path& library_dir, const fs::path& folder) {
  for (int draw = 0; draw < kStaleNameDraws; ++draw) {
    const fs::path target = library_dir / (std::string(kStalePrefix) + platform::random_temp_name().substr(4));
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) continue;
    fs::rename(folder, target, ec);
    if (!ec) return target;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_probe_file_name(std::string_view name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4)) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

void remove_stale_work_folders(const fs::path& library_dir) {
  const Leftovers found = find_leftovers(library_dir);
  remove_trees(found.work_folders);
  remove_trees(found.stale_folders);
  remove_probes(found.probes);
}

SweepOutcome sweep_idle_library(const fs::path& library_dir) {
  // Most starts find nothing: then nothing is opened, and no lock file is
  // made in a folder that has none.
  if (find_leftovers(library_dir).empty()) return SweepOutcome::nothing_stale;
  const fs::path lock_path = library_dir / "install.lock";
  if (!platform::reject_links_in_path(lock_path)) return SweepOutcome::not_possible;
  auto locked = platform::LockFile::try_acquire(lock_path);
  if (!locked) return SweepOutcome::not_possible;
  if (!*locked) return SweepOutcome::busy;

  std::vector<fs::path> to_remove;
  {
    platform::LockFile lock = std::move(**locked);
    // Listed again under the lock: only that listing is known to be stale.
    Leftovers found = find_leftovers(library_dir);
    std::vector<fs::path> in_place;
    for (const auto& folder : found.work_folders) {
      if (auto aside = set_aside_as_stale(library_dir, folder)) to_remove.push_back(*aside);
      else in_place.push_back(folder);
    }
    // A folder that could not be renamed is removed while the lock is still held.
    remove_trees(in_place);
    remove_probes(found.probes);
    to_remove.insert(to_remove.end(), found.stale_folders.begin(), found.stale_folders.end());
  }
  remove_trees(to_remove);
  return SweepOutcome::swept;
}

}  // namespace kvn::store
