// Moving the mods library to another folder. Every current release of the
// old library is copied into the new folder, proved against its signed
// release, and recorded in the new library.sqlite in one transaction. The
// old library is never changed (only its install.lock is taken and its
// database may be brought to the current schema), so a failure at any step
// leaves the launcher on a working library. A release is copied into a
// ".relocate-" folder of the new library and renamed into place only after
// its copy passed the check; a crash leaves at most such a folder, and a
// later move adopts release folders that an interrupted one already placed.
//
//   KVN_TRY(store::relocate_library(current_library, chosen_folder, {},
//                                   [&] { return save_setting(chosen_folder); }));
#pragma once

#include <filesystem>
#include <functional>

#include "core/result.h"
#include "store/library_db.h"

namespace kvn::store {

namespace fs = std::filesystem;

// Copies and records every current release of `old_library` in `new_library`.
// Succeeds without doing anything when both name the same folder or the old
// folder holds no library.sqlite; one that cannot be looked at (anything but
// "not found") fails with the system's text. Holds install.lock of both libraries for
// the whole call and never waits for them; an old folder without
// library.sqlite still has its install.lock taken, since a first install
// may be running there. Stale ".relocate-" and ".install-" folders of the
// new library are removed under its lock, and once the rows are written so
// are build folders of the old library's releases that lie in the new one
// without a row (placed by a move killed before its rows, then outdated by
// an update in the old library). A full disk under the new library is told
// as such, with the system's or SQLite's text after it.
//
// `switch_over`, when given, is what makes the new folder the library (the
// settings save): it runs on success, while the locks are still held, so no
// install can slip into the old library between the move and the switch.
// Its failure is the call's failure.
[[nodiscard]] Status relocate_library(const fs::path& old_library, const fs::path& new_library,
                                      const LibraryDbOptions& options = {},
                                      const std::function<Status()>& switch_over = {});

// Copies a release folder's files, depth first, into `destination`: file
// contents only, each new file flushed to disk; links are refused, also one
// put in place of a folder or file while the copy runs.
[[nodiscard]] Status copy_release_tree(const fs::path& source, const fs::path& destination);

}  // namespace kvn::store
