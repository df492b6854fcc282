// What killed installs and library moves left in the mods library (their
// work folders, gigabytes of download and unpacked files that nothing
// shows) is removed when the window opens, not only by the next install:
// a player who closed the window during an install and never installs
// again would keep it for good. Only while no install or move of any
// process uses the library (its install.lock had at once); otherwise all
// is left for the next install. Best-effort: nothing is shown.
//
//   app::start_library_sweep();   // the window way, before the window opens
#pragma once

#include <filesystem>

#include "store/library_leftovers.h"

namespace kvn::app {

// The current library folder of `data_dir` (mods_library_dir) swept with
// store::sweep_idle_library; not_possible when the folder cannot be told.
store::SweepOutcome sweep_library_at_start(const std::filesystem::path& data_dir);

// sweep_library_at_start of the launcher's own data folder on a thread of
// its own, so that the window opens at once. Returns at once; a thread that
// cannot be started only means no sweep this time.
void start_library_sweep();

}  // namespace kvn::app
