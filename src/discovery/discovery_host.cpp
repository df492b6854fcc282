// The real machine behind discovery.
#include "discovery/discovery_host.h"

#include "discovery/title_update_feed.h"
#include "platform/windows_folders.h"

namespace kvn::discovery {

// Binds the discovery run to the live machine: the registry and feed are borrowed pointers, the
// drives, processes and clock are asked anew on each call, and scan limits and memo keep their
// defaults.
DiscoveryHost system_discovery_host() {
  DiscoveryHost host;
  host.registry = &platform::system_registry();
  host.env = [](std::string_view name) { return platform::windows_folder_var(name); };
  host.drives = [] { return platform::list_drives(); };
  host.processes = [] { return platform::process_snapshot(); };
  host.monotonic_now = [] { return std::chrono::steady_clock::now(); };
  host.feed = &default_title_update_feed();
  return host;
}

}  // namespace kvn::discovery
