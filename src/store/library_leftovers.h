// What an install (".install-" work folders), a library move (".relocate-"
// work folders) or the library's write check (empty ".tmp" probe files)
// leaves in a library folder when its process is killed. None of it holds
// anything the library needs; whoever holds the library's install.lock may
// remove it, since no other install or move can be using it then.
//
//   // with install.lock held:
//   store::remove_stale_work_folders(library);
//   // at the launcher's start, without holding anything:
//   store::sweep_idle_library(library);
#pragma once

#include <filesystem>
#include <string_view>

namespace kvn::store {

// Removes every real folder (never a link) directly in `library_dir` whose
// name starts with ".install-" or ".relocate-" (or ".stale-", what an idle
// sweep set aside), and every empty regular file there named like a write
// probe (is_probe_file_name). Call only with the library's install.lock
// held. What cannot be removed stays for the next holder.
void remove_stale_work_folders(const std::filesystem::path& library_dir);

enum class SweepOutcome {
  nothing_stale,  // nothing to remove; nothing was opened or created
  swept,          // the lock was had and the leftovers were removed
  busy,           // install.lock is held (an install or a move runs): all left as it was
  not_possible,   // the lock file could not be opened, or a link is on its path
};

// The same removal at a time no one asked for one (the window's start):
// only when the library holds leftovers and its install.lock can be had
// at once. Under the lock the leftovers are only renamed to ".stale-"
// names, so the lock is held for a few renames, not for the removal of
// gigabytes: an install the player starts meanwhile is not refused as busy
// for long. The ".stale-" folders are then removed without the lock, since
// nothing but a sweep ever uses them. Best-effort: nothing is reported but
// the outcome.
SweepOutcome sweep_idle_library(const std::filesystem::path& library_dir);

// ".tmp" and six ASCII letters or digits: the name of the empty file that
// the library folder's write check and the same-folder test make and remove
// at once.
[[nodiscard]] bool is_probe_file_name(std::string_view name);

}  // namespace kvn::store
