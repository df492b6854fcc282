// The sweep of the library's leftovers at the window's start.
#include "app/library_start_sweep.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "app/catalog_dispatcher.h"
#include "app/library_folder.h"

namespace kvn::app {

store::SweepOutcome sweep_library_at_start(const std::filesystem::path& data_dir) {
  // A library folder that cannot be told (unreadable settings, a folder
  // refused) is the install's to report, when one is started.
  auto library = mods_library_dir(data_dir);
  if (!library) return store::SweepOutcome::not_possible;
  return store::sweep_idle_library(*library);
}

void start_library_sweep() {
  try {
    std::thread([] {
      auto data_dir = app_data_dir();
      if (!data_dir) return;
      try {
        (void)sweep_library_at_start(*data_dir);
      } catch (const std::exception& e) {
        // Paths and folder listings may allocate; a sweep that cannot is
        // skipped, never the start.
        std::fprintf(stderr, "the library's leftovers were not removed: %s\n", e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "the library's leftovers were not removed: %s\n", e.what());
  }
}

}  // namespace kvn::app
