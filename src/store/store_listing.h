// The cloud catalog's release list for the "state" reply, and the pieces of
// the release compatibility gate that belong to the store: finding a release
// in the store listing and comparing its Title Update with the installed
// game's. The listing is the public GET /v1/store; with a signed-in session
// GET /v1/catalog says which releases the player may download, and a failure
// of that second request is carried beside the list, never failing it.
//
//   KVN_ASSIGN_OR_RETURN(store::StoreListing listing, store::fetch_store_releases(data_dir, config));
//   KVN_TRY(store::check_title_update("ZARO 26", release_tu, installed_tu));
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "store/player_session.h"
#include "store/service_client.h"

namespace kvn::store {

namespace fs = std::filesystem;

// The player's session token for the data folder, or nullopt when nobody is
// signed in (or the session has expired). Secrets never leave it but as the
// bearer token of the catalog request.
using SessionTokenSource = std::function<std::optional<std::string>(const fs::path& data_dir)>;

struct StoreConfig {
  ServiceConfig service;
  // By default the stored player session; without a source the listing is
  // the public one.
  SessionTokenSource session_token = stored_session_token;
};

struct StoreListing {
  std::vector<nlohmann::json> releases;    // store items, in the store's order
  std::optional<std::string> account_error;  // the access-list request's failure
};

[[nodiscard]] Result<StoreListing> fetch_store_releases(const fs::path& data_dir, const StoreConfig& config = {});

// One store entry as a store item: its metadata plus the access and offer
// fields, `canDownload` from the access list. The entry is the item's to
// take: its metadata is moved, not copied.
[[nodiscard]] nlohmann::json store_item_from_entry(nlohmann::json entry, const std::vector<std::string>& access);

// The release the gate looks at: its edition code and Title Update.
struct GateRelease {
  std::string game;
  std::optional<std::string> title_update;
};

// The first GET /v1/store entry whose `id` is the release id; nullopt when
// the store has no such entry (or no `releases` array).
[[nodiscard]] Result<std::optional<GateRelease>> find_store_release(const std::string& release_id,
                                                                    const StoreConfig& config = {});

// "12", "12.1", "1.2.3" from "Title Update 12", "TU 12.1", "v1.2.3"; nullopt
// for anything else.
[[nodiscard]] std::optional<std::string> normalize_title_update(const std::optional<std::string>& text);

// The refusal when the release's and the installed game's Title Updates
// differ; success when either does not normalise or both are equal.
[[nodiscard]] Status check_title_update(std::string_view display_name, const std::optional<std::string>& release_tu,
                                        const std::optional<std::string>& installed_tu);

}  // namespace kvn::store
