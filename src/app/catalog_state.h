// The "state" reply (which releases the catalog source offers, what is
// installed, where the library lies, which source is active, which builds
// of ZARO 26 and ZARO 27 are installed), the "library-location" reply, and
// the lookups they share with the launch actions and the compatibility gate.
// Every call reads everything anew, except the drive walk of a discovery
// run, which lookups of the installed game share for a few minutes
// (discovery/deep_scan_memo.h).
//
//   KVN_ASSIGN_OR_RETURN(Json reply, app::build_catalog_state(data_dir));
//   KVN_ASSIGN_OR_RETURN(fs::path exe, app::game_exe_for(data_dir, "ZARO26"));
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/editions.h"
#include "core/result.h"
#include "discovery/discovery_host.h"
#include "discovery/game_version.h"
#include "distribution/installed.h"
#include "records/connection.h"
#include "store/catalog_source.h"
#include "store/store_listing.h"

namespace kvn::app {

namespace fs = std::filesystem;

// How the catalog sources are reached. The shipped launcher uses the
// defaults; tests point the store at their local server and give web
// catalog sources their certificate.
struct CatalogStateConfig {
  store::StoreConfig store;
  store::SourceFetchConfig catalog_fetch;
  // Where a game without a saved folder is looked for: the machine, with
  // the process's walk memo, when null.
  discovery::DiscoveryHost* discovery = nullptr;
};

// The connected publisher catalog: catalog-connection.json of the data
// folder, else connection.json of the default catalog folder.
[[nodiscard]] Result<records::Connection> read_catalog_connection(const fs::path& data_dir);

// "ZARO26" or "ZARO27" once every space is removed (case-sensitive).
[[nodiscard]] Result<core::Edition> parse_game_code(std::string_view code);

// The edition's main executable: the saved folder, else (ZARO 26) the
// default Steam folder, else the first installation a discovery run finds
// (on the host given, else on the machine with the process's walk memo).
[[nodiscard]] Result<fs::path> game_exe_for(const fs::path& data_dir, std::string_view code,
                                            discovery::DiscoveryHost* host = nullptr);

// The installed build of the edition; nullopt when it has no executable path
// or the executable is not there.
[[nodiscard]] std::optional<discovery::GameVersionInfo> installed_game_version(
    const fs::path& data_dir, std::string_view code, discovery::DiscoveryHost* host = nullptr);

// launcher-settings.json as a plain value; an empty object when unreadable.
[[nodiscard]] nlohmann::json read_settings_json(const fs::path& data_dir);

// [{"directory": ..., "release": ...}, ...] in the list's order.
[[nodiscard]] nlohmann::json installed_release_items(const std::vector<distribution::InstalledHead>& installed);

// The "state" reply.
[[nodiscard]] Result<nlohmann::json> build_catalog_state(const fs::path& data_dir, const CatalogStateConfig& config = {});

// The "library-location" reply: {"defaultDirectory", "directory"}.
[[nodiscard]] Result<nlohmann::json> build_library_location(const fs::path& data_dir);

// The gate before an install or a checkout: the release's Title Update
// against the installed game's. A release the active catalog lacks passes.
[[nodiscard]] Status check_release_compatibility(const fs::path& data_dir, const std::string& release_id,
                                                 const CatalogStateConfig& config = {});

}  // namespace kvn::app
