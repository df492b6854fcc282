// The online Title Update table of ZARO 26 and ZARO 27: Live Editor's public
// version file per edition maps game builds to Title Updates. A lookup
// answers from memory at once and, when the table is older than six hours
// or lacks the build, starts a detached refresh thread (at most one per
// edition at a time, at most one start per edition every 30 minutes). A
// refresh fetches the file over HTTPS and stores the table in
// title-updates-<code>.json in the launcher data folder, which seeds the
// table at the next start. Nothing here ever reports an error to a caller.
//
//   auto tu = default_title_update_feed().feed_cache_lookup(2, "1.0.140.1");
//
// Tests build their own TitleUpdateFeed with a configuration that points at
// a local server, a temporary data folder and their own clocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kvn::discovery {

namespace fs = std::filesystem;

// Build text -> Title Update text, in ascending byte order of the build.
using TitleUpdateMap = std::map<std::string, std::string, std::less<>>;

struct TitleUpdateFeedConfig {
  // The feed address per edition that has one (ZARO 26, ZARO 27).
  std::string zaro26_address;
  std::string zaro27_address;
  // The launcher data folder holding the cache files; nothing: no cache.
  std::function<std::optional<fs::path>()> data_dir;
  // Seconds since 1970-01-01 UTC; nothing when the clock is set before 1970.
  std::function<std::optional<std::uint64_t>()> system_seconds;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;
  // Starts `body` on a thread of its own that nobody joins; false when no
  // thread could be started.
  std::function<bool(std::function<void()> body)> start_thread;
};

// The shipped configuration: the built-in addresses, LOCALAPPDATA's launcher
// folder, the real clocks and a detached std::thread.
TitleUpdateFeedConfig builtin_title_update_feed_config();

class TitleUpdateFeed {
 public:
  explicit TitleUpdateFeed(TitleUpdateFeedConfig config);
  TitleUpdateFeed(const TitleUpdateFeed&) = delete;
  TitleUpdateFeed& operator=(const TitleUpdateFeed&) = delete;
  // Running refresh threads keep the shared state alive on their own.
  ~TitleUpdateFeed();

  // The Title Update stored under exactly `build` for the edition (0..3;
  // ZARO 24 and 25 answer nothing at once), possibly starting a refresh.
  std::optional<std::string> feed_cache_lookup(int edition, std::string_view build);

  // The body of a refresh thread: fetch, then replace the table and the
  // cache file on success; a failure changes nothing.
  void refresh_title_update_feed(int edition);

  std::optional<fs::path> title_update_cache_path(int edition) const;

  // For tests: the number of refreshes started so far, and whether one runs.
  std::uint64_t refreshes_started() const;
  bool refreshing(int edition) const;
  // Waits until no refresh runs (or the time passes); true when idle.
  bool wait_until_idle(std::chrono::milliseconds timeout) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The process-wide feed used by the game version reading. Built on first
// use from the configuration given to configure_default_title_update_feed,
// or else from the built-in one.
TitleUpdateFeed& default_title_update_feed();
// Sets the configuration of the process-wide feed; only effective before its
// first use (false afterwards). Test programs call it to keep every lookup
// on 127.0.0.1.
bool configure_default_title_update_feed(TitleUpdateFeedConfig config);

// ---- The pieces, each usable alone --------------------------------------

// One HTTPS GET with the user agent "KORVANE-Launcher", no redirects, an
// 8-second time-out and a 512 KiB body cap.
Result<TitleUpdateMap> fetch_title_update_feed(std::string_view address);

// The "game_ver" table of a feed document; empty when the text is not a JSON
// object with a "game_ver" object.
TitleUpdateMap parse_title_update_feed(std::string_view text);

struct FeedCache {
  TitleUpdateMap entries;
  std::uint64_t fetched_at = 0;
};
// A cache file's content; nothing unless it is an object with
// "schemaVersion" 1, an unsigned "fetchedAt" and an "entries" object.
std::optional<FeedCache> parse_feed_cache(std::string_view text);
// Compact JSON, keys in ascending byte order at every level.
std::string feed_cache_to_json_text(const TitleUpdateMap& entries, std::uint64_t fetched_at);

// The entry rules for a feed's "game_ver" object or a cache's "entries".
TitleUpdateMap filter_title_update_entries(const nlohmann::json& object);
// Four groups of ASCII digits, at most 32 bytes: the build as given.
std::optional<std::string> parse_feed_build_key(std::string_view name);
// A JSON text: trimmed, one leading "v"/"V" dropped, one to three groups of
// one to four digits.
std::optional<std::string> parse_feed_title_update(const nlohmann::json& value);

}  // namespace kvn::discovery
