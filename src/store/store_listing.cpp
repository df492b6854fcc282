// The store listing and the Title Update comparison of the compatibility
// gate. Nothing is cached: each call asks the service anew.
#include "store/store_listing.h"

#include <algorithm>
#include <cstdint>

#include "core/text.h"

namespace kvn::store {

namespace {

using Json = nlohmann::json;

// Builds the player's view of the store and judges whether a release fits the installed game. The
// listing path fetches the public store, collects the ids the session may download, and turns each
// entry into an item marked from those ids. The gate path looks up one release's game and Title
// Update; the comparison then normalises both versions before comparing them by number. JSON
// fields are looked up through one helper that gives null for a missing member, so each use tests
// the type it needs.
constexpr const char* kBadStore = "Некорректный каталог сервера.";
constexpr const char* kStoreTooLarge = "Каталог слишком большой.";

// A reference, never a copy: a listing's entries are most of its memory.
const Json& member_or_null(const Json& entry, std::string_view key) {
  // Static, because callers keep the returned reference. A lookup inside this null gives null
  // again, so lookups can be chained without checking each level; otherwise the reference points
  // into `entry`, which must outlive it.
  static const Json null_value;
  if (!entry.is_object()) return null_value;
  auto it = entry.find(key);
  return it == entry.end() ? null_value : *it;
}

// Two runs of digits compared as numbers of any length: leading zeros do
// not count, and a long run is never cut down to 64 bits. Negative when
// `a` is lower.
int compare_segments(std::string_view a, std::string_view b) {
  // For a run of zeros the search gives npos, and min turns that into the full length: "000"
  // becomes empty and equals "0".
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros the longer run is the larger number, as 10 against 9; at equal length
  // the text order of digits is their numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

Json store_item_from_entry(Json entry, const std::vector<std::string>& access) {
  Json item = Json::object();
  // Metadata of another kind than an object cannot carry the item's keys;
  // the item then holds only the access and offer fields. The entry is the
  // item's own, so its metadata moves into the item rather than being copied.
  if (entry.is_object()) {
    if (auto it = entry.find("metadata"); it != entry.end() && it->is_object()) item = std::move(*it);
  }
  // Written after the metadata is in place, so these fields replace any metadata keys of the same
  // name.
  item["accessMode"] = member_or_null(entry, "accessMode");
  const Json& featured = member_or_null(entry, "featured");
  // The type is tested first because get<bool>() throws on another kind; a missing flag, a string
  // or the number 1 counts as not featured.
  item["featured"] = featured.is_boolean() && featured.get<bool>();
  item["modId"] = member_or_null(entry, "modId");
  item["purchase"] = nullptr;
  item["oneTimePurchase"] = nullptr;
  item["amountCents"] = member_or_null(entry, "amountCents");
  item["currency"] = member_or_null(entry, "currency");
  item["requiredTierId"] = member_or_null(entry, "requiredTierId");
  item["tierTitle"] = member_or_null(entry, "tierTitle");
  // Only the presence of a checkout address is passed on, not the address itself.
  item["canSubscribe"] = member_or_null(entry, "checkoutUrl").is_string();
  bool can_download = false;
  // An entry without a text id can't match the access list and stays not downloadable.
  if (const Json& id = member_or_null(entry, "id"); id.is_string()) {
    const auto& text = id.get_ref<const std::string&>();
    for (const std::string& allowed : access) {
      if (allowed == text) {
        can_download = true;
        break;
      }
    }
  }
  item["canDownload"] = can_download;
  return item;
}

Result<StoreListing> fetch_store_releases(const fs::path& data_dir, const StoreConfig& config) {
  KVN_ASSIGN_OR_RETURN(ApiClient client, open_api_client(config.service));
  KVN_ASSIGN_OR_RETURN(Json reply, api_request(client, "GET", "/v1/store", std::nullopt, std::nullopt));
  // Checked before the operator[] below, which would throw on a reply that is an array or a plain
  // value.
  if (!member_or_null(reply, "releases").is_array()) return fail(kBadStore);
  Json& entries = reply["releases"];
  if (entries.size() > builtin::kMaxListingReleases) return fail(kStoreTooLarge);

  StoreListing listing;
  std::vector<std::string> access;
  // The source may be empty, and calling an empty std::function throws.
  std::optional<std::string> token = config.session_token ? config.session_token(data_dir) : std::nullopt;
  if (token) {
    auto releases = fetch_api_catalog(client, token);
    if (releases) {
      for (const auto& release : *releases) access.push_back(release.id);
    } else {
      // The access list stays empty here, so each item says canDownload false while the public
      // listing is still returned.
      listing.account_error = releases.error();
    }
    // Overwrites this copy of the token after its last use, whether the request succeeded or not.
    std::fill(token->begin(), token->end(), '\0');
  }
  listing.releases.reserve(entries.size());
  // Moving empties the entries inside `reply`, so they must not be read after this loop.
  for (Json& entry : entries) listing.releases.push_back(store_item_from_entry(std::move(entry), access));
  return listing;
}

Result<std::optional<GateRelease>> find_store_release(const std::string& release_id, const StoreConfig& config) {
  KVN_ASSIGN_OR_RETURN(ApiClient client, open_api_client(config.service));
  KVN_ASSIGN_OR_RETURN(Json reply, api_request(client, "GET", "/v1/store", std::nullopt, std::nullopt));
  const Json& entries = member_or_null(reply, "releases");
  // Unlike the listing, a reply without a releases array is no failure here: it reads as a release
  // not found.
  if (!entries.is_array()) return std::optional<GateRelease>();
  for (const Json& entry : entries) {
    const Json& id = member_or_null(entry, "id");
    if (!id.is_string() || id.get_ref<const std::string&>() != release_id) continue;
    const Json& metadata = member_or_null(entry, "metadata");
    const Json& game = member_or_null(metadata, "game");
    const Json& title_update = member_or_null(metadata, "titleUpdate");
    GateRelease found;
    // A release that names no game is taken as ZARO26.
    found.game = game.is_string() ? game.get<std::string>() : std::string("ZARO26");
    if (title_update.is_string()) found.title_update = title_update.get<std::string>();
    return std::optional<GateRelease>(std::move(found));
  }
  return std::optional<GateRelease>();
}

std::optional<std::string> normalize_title_update(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string value = core::unicode_trim(*text);
  const std::string lower = core::ascii_lower(value);
  // Lowering ASCII letters keeps the length, so the prefix found in `lower` can be cut from
  // `value` by the same count: 12 characters for "title update".
  if (lower.starts_with("title update")) {
    value = core::unicode_trim(value.substr(12));
  } else if (value.size() >= 2 && lower.starts_with("tu")) {
    value = core::unicode_trim(value.substr(2));
  }
  // Runs after the prefixes are cut, so "TU v12.1" also ends as "12.1".
  if (!value.empty() && (value.front() == 'v' || value.front() == 'V')) value = core::unicode_trim(value.substr(1));
  if (value.empty()) return std::nullopt;
  const auto segments = core::split(value, '.');
  if (segments.size() >= 4) return std::nullopt;
  for (std::string_view segment : segments) {
    if (segment.empty() || segment.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  }
  // Leading zeros stay in the text, so "012" and "12" differ here and are made equal only by the
  // segment comparison.
  return value;
}

Status check_title_update(std::string_view display_name, const std::optional<std::string>& release_tu,
                          const std::optional<std::string>& installed_tu) {
  const auto release = normalize_title_update(release_tu);
  const auto installed = normalize_title_update(installed_tu);
  if (!release || !installed || *release == *installed) return {};
  constexpr std::string_view kUpdateGame = "Обновите игру и повторите.";
  constexpr std::string_view kWaitForMod = "Дождитесь выпуска мода для вашей версии игры.";
  // Segment by segment as numbers; a missing trailing segment counts as 0,
  // so 12, 12.0 and 12.00 are one Title Update.
  const auto game_parts = core::split(*installed, '.');
  const auto release_parts = core::split(*release, '.');
  int order = 0;
  for (std::size_t i = 0; order == 0 && i < std::max(game_parts.size(), release_parts.size()); ++i) {
    const std::string_view game = i < game_parts.size() ? game_parts[i] : std::string_view("0");
    const std::string_view wanted = i < release_parts.size() ? release_parts[i] : std::string_view("0");
    // The first unequal segment decides and ends the loop. Installed 12.9 against release 12.10:
    // 12 ties, then "9" is shorter than "10", so the order is negative.
    order = compare_segments(game, wanted);
  }
  if (order == 0) return {};
  // A negative order means the installed game is older, so the player is told to update it;
  // otherwise the mod is behind the game and the advice is to wait.
  const std::string_view advice = order < 0 ? kUpdateGame : kWaitForMod;
  return fail("Мод собран для Title Update " + *release + ", а у вас " + std::string(display_name) +
              " с Title Update " + *installed + ". " + std::string(advice));
}

}  // namespace kvn::store
