// The Title Update feed: process-wide table per edition, the refresh thread,
// the cache file and the HTTPS fetch. One lock guards the states of both
// editions; it is never held while the network is used.
#include "discovery/title_update_feed.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "builtin/values.h"
#include "core/editions.h"
#include "core/path_text.h"
#include "core/text.h"
#include "json/value_reader.h"
#include "net/http_client.h"
#include "platform/files.h"
#include "platform/windows_folders.h"
#include "records/json_files.h"

namespace kvn::discovery {

namespace {

using Clock = std::chrono::steady_clock;

// What is known about one edition's feed. Reads and changes happen under Shared's mutex.
struct EditionState {
  TitleUpdateMap entries;
  // Wall-clock seconds since 1970 of the last successful fetch, kept in the cache file. 0 means
  // unknown and is never taken as fresh.
  std::uint64_t fetched_at = 0;
  // Steady time, so setting the system clock does not disturb the retry span. It is not cached, so
  // a new process may try at once.
  std::optional<Clock::time_point> last_attempt;
  bool refreshing = false;
};

// A clock set before 1970 gives nullopt, because a negative count would turn into a huge unsigned
// one.
std::optional<std::uint64_t> real_system_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

// The std::thread constructor throws when the system cannot start a thread; false lets the caller
// undo its bookkeeping. Nothing joins the thread, so the body must own or keep alive whatever it
// uses.
bool start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// True for empty text, so callers test for emptiness themselves.
bool all_ascii_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Held through a shared_ptr by the feed and by each refresh thread it starts, so a refresh can
// finish after the feed is destroyed. The mutex guards the states and both counters; config is
// filled in by the constructor and only read afterwards, without the lock.
struct TitleUpdateFeed::Shared {
  TitleUpdateFeedConfig config;
  mutable std::mutex mutex;
  mutable std::condition_variable idle;
  std::map<std::string, EditionState, std::less<>> states;
  // Counted when a lookup decides to refresh, so one that got no thread is included; direct
  // refreshes are not.
  std::uint64_t started = 0;
  int running = 0;

  // Without a data folder there is no path, and the table then lives in memory only.
  std::optional<fs::path> cache_path(int edition) const {
    if (!config.data_dir) return std::nullopt;
    auto dir = config.data_dir();
    if (!dir) return std::nullopt;
    return *dir / ("title-updates-" + std::string(core::edition(edition).code) + ".json");
  }

  std::string address(int edition) const { return edition == 2 ? config.zaro26_address : config.zaro27_address; }

  std::optional<std::uint64_t> now_seconds() const {
    return config.system_seconds ? config.system_seconds() : real_system_seconds();
  }
  Clock::time_point monotonic() const { return config.monotonic_now ? config.monotonic_now() : Clock::now(); }

  // Called with the lock held.
  EditionState& state_of(int edition) {
    std::string_view code = core::edition(edition).code;
    if (auto it = states.find(code); it != states.end()) return it->second;
    // The first use of an edition loads its cache file; later calls do not read it again. A
    // missing or rejected cache leaves an empty table with time 0, which makes the next allowed
    // lookup refresh.
    EditionState fresh;
    if (auto path = cache_path(edition)) {
      auto text = records::read_json_text_capped(*path);
      if (text && core::is_valid_utf8(*text)) {
        if (auto cache = parse_feed_cache(*text)) {
          fresh.entries = std::move(cache->entries);
          fresh.fetched_at = cache->fetched_at;
        }
      }
    }
    return states.emplace(std::string(code), std::move(fresh)).first->second;
  }

  // Called with the lock held: replaces the cache file through its ".part"
  // sibling. Every failure is swallowed; the table in memory stays updated.
  void store_cache(int edition, const TitleUpdateMap& entries, std::uint64_t fetched_at) const {
    auto path = cache_path(edition);
    if (!path) return;
    std::error_code ec;
    // The error is not examined: if the folder is still missing, creating the file below fails and
    // ends the attempt.
    fs::create_directories(path->parent_path(), ec);
    fs::path part = *path;
    part += ".part";
    auto file = platform::OutputFile::create(part);
    if (!file) return;
    std::string text = feed_cache_to_json_text(entries, fetched_at);
    // The bytes are flushed and the file closed before the rename, so the cache name is not given
    // to a half-written file.
    if (!file->write_all(text) || !file->sync() || !file->close()) {
      fs::remove(part, ec);
      return;
    }
    fs::rename(part, *path, ec);
  }

  // The fetch runs before the lock is taken, so lookups keep answering from the old table
  // meanwhile. A successful fetch replaces the whole table: builds absent from the new feed
  // disappear.
  void refresh(int edition) {
    auto fetched = fetch_title_update_feed(address(edition));
    std::lock_guard lock(mutex);
    EditionState& state = state_of(edition);
    // Cleared before the result is tested, since a mark left by a failed fetch would block later
    // refreshes.
    state.refreshing = false;
    if (!fetched) return;  // the old table stays; the attempt time keeps the next try away
    // When the clock gives no time, 0 is stored: the new table is used but not counted as fresh.
    state.fetched_at = now_seconds().value_or(0);
    state.entries = std::move(*fetched);
    store_cache(edition, state.entries, state.fetched_at);
  }
};

TitleUpdateFeedConfig builtin_title_update_feed_config() {
  TitleUpdateFeedConfig config;
  config.zaro26_address = std::string(builtin::kZaro26FeedAddress);
  config.zaro27_address = std::string(builtin::kZaro27FeedAddress);
  // Evaluated each time a cache path is needed, not when the config is built.
  config.data_dir = []() -> std::optional<fs::path> {
    auto base = platform::windows_folder_var("LOCALAPPDATA");
    if (!base) return std::nullopt;
    return fs::path(*base) / std::string(builtin::kLauncherDataFolderName);
  };
  config.system_seconds = real_system_seconds;
  config.monotonic_now = [] { return Clock::now(); };
  config.start_thread = start_detached_thread;
  return config;
}

// An empty start_thread is replaced here because lookups call it without a test; the other
// functions are tested where they are used.
TitleUpdateFeed::TitleUpdateFeed(TitleUpdateFeedConfig config) : shared_(std::make_shared<Shared>()) {
  shared_->config = std::move(config);
  if (!shared_->config.start_thread) shared_->config.start_thread = start_detached_thread;
}

TitleUpdateFeed::~TitleUpdateFeed() = default;

// The answer is copied from the table at hand before any refresh starts, so what that refresh
// brings serves later lookups only.
std::optional<std::string> TitleUpdateFeed::feed_cache_lookup(int edition, std::string_view build) {
  if (!core::edition_has_feed(edition)) return std::nullopt;
  Shared& s = *shared_;
  std::optional<std::uint64_t> now = s.now_seconds();
  std::optional<std::string> answer;
  bool start = false;
  {
    std::lock_guard lock(s.mutex);
    EditionState& state = s.state_of(edition);
    if (auto it = state.entries.find(build); it != state.entries.end()) answer = it->second;

    bool fresh = false;
    if (state.fetched_at != 0) {
      if (!now) {
        fresh = true;  // a clock before 1970 cannot tell the age
      } else {
        // Guards the unsigned subtraction: fetched at 1000 with the clock at 900 gives age 0, not
        // a huge number.
        std::uint64_t age = *now > state.fetched_at ? *now - state.fetched_at : 0;
        // A fetch time too far ahead of the clock counts as stale; otherwise the table would pass
        // as fresh until the clock caught up.
        bool from_future = state.fetched_at > *now && state.fetched_at - *now > builtin::kFeedFutureToleranceSeconds;
        fresh = age < builtin::kFeedFreshSeconds && !from_future;
      }
    }
    Clock::time_point mono = s.monotonic();
    bool allowed = !state.refreshing &&
                   (!state.last_attempt || mono - *state.last_attempt >= std::chrono::seconds(builtin::kFeedRetrySeconds));
    // A build missing from a fresh table also asks for a refresh, as the feed may have gained it
    // since. The retry span limits how often this happens.
    if (allowed && (!fresh || !answer)) {
      // Marked under the same lock as the decision, so two lookups cannot both start a refresh.
      // Raising running here also keeps wait_until_idle from returning before the thread has
      // begun.
      state.refreshing = true;
      state.last_attempt = mono;
      ++s.started;
      ++s.running;
      start = true;
    }
  }
  if (start) {
    std::shared_ptr<Shared> keep = shared_;
    // Called with the lock released, because the body locks the same mutex and would deadlock if
    // start_thread ran it in place.
    bool started = s.config.start_thread([keep, edition] {
      keep->refresh(edition);
      std::lock_guard lock(keep->mutex);
      // Lowered only after refresh has returned, so a waiter that wakes finds the new table in
      // place.
      --keep->running;
      keep->idle.notify_all();
    });
    if (!started) {
      // No thread: clear the mark so a lookup after the retry span tries again.
      std::lock_guard lock(s.mutex);
      s.state_of(edition).refreshing = false;
      --s.running;
      s.idle.notify_all();
    }
  }
  return answer;
}

// Fetches on the calling thread and returns when done, whatever the table's age or the retry span.
// It leaves last_attempt and the counters alone.
void TitleUpdateFeed::refresh_title_update_feed(int edition) {
  if (!core::edition_has_feed(edition)) return;
  shared_->refresh(edition);
}

std::optional<fs::path> TitleUpdateFeed::title_update_cache_path(int edition) const {
  if (!core::edition_has_feed(edition)) return std::nullopt;
  return shared_->cache_path(edition);
}

std::uint64_t TitleUpdateFeed::refreshes_started() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->started;
}

bool TitleUpdateFeed::refreshing(int edition) const {
  std::lock_guard lock(shared_->mutex);
  // Looks the state up without creating it, so asking does not load the cache file; an edition not
  // used yet is not refreshing.
  auto it = shared_->states.find(core::edition(edition).code);
  return it != shared_->states.end() && it->second.refreshing;
}

// Waits for the lookup-started refreshes of both editions together. Returns true at once when none
// is running and false when the timeout passes first.
bool TitleUpdateFeed::wait_until_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->idle.wait_for(lock, timeout, [&] { return shared_->running == 0; });
}

namespace {

std::mutex g_default_mutex;
std::optional<TitleUpdateFeedConfig> g_default_config;
TitleUpdateFeed* g_default_feed = nullptr;

}  // namespace

// The first call fixes the configuration, taking the one set beforehand or else the built-in one.
TitleUpdateFeed& default_title_update_feed() {
  std::lock_guard lock(g_default_mutex);
  if (!g_default_feed) {
    // Never destroyed: detached refresh threads may outlive main().
    g_default_feed = new TitleUpdateFeed(g_default_config ? std::move(*g_default_config) : builtin_title_update_feed_config());
  }
  return *g_default_feed;
}

// Has effect only before the first default_title_update_feed call; after that the config is
// dropped and false returned. Of several earlier calls, the last one counts.
bool configure_default_title_update_feed(TitleUpdateFeedConfig config) {
  std::lock_guard lock(g_default_mutex);
  if (g_default_feed) return false;
  g_default_config = std::move(config);
  return true;
}

// ---- Fetch ----------------------------------------------------------------

Result<TitleUpdateMap> fetch_title_update_feed(std::string_view address) {
  net::HttpRequest request;
  request.url = std::string(address);
  request.user_agent = std::string(builtin::kFeedUserAgent);
  request.total_timeout = std::chrono::milliseconds(builtin::kFeedTimeoutMs);
  request.protocols = "https,http";
  request.max_body_bytes = builtin::kFeedBodyCap;
  request.redirects = net::RedirectPolicy::none();
  auto reply = net::http_fetch(request);
  if (!reply) {
    if (reply.error().kind == net::HttpErrorKind::too_large) return fail("feed is too large");
    return fail(reply.error().detail);
  }
  const long status = reply->head.status;
  // A status below 400 is not proof of a feed: its body goes to the parser, and one without usable
  // entries fails below.
  if (status >= 400) return fail("HTTP status " + std::to_string(status) + " for url (" + request.url + ")");

  TitleUpdateMap entries = parse_title_update_feed(core::lossy_utf8(reply->body));
  // An empty table counts as a failure, so refresh keeps the old entries instead of wiping them.
  // Entries that were all rejected end here too.
  if (entries.empty()) return fail("feed has no game_ver table");
  return entries;
}

// ---- Parsing --------------------------------------------------------------

std::optional<std::string> parse_feed_build_key(std::string_view name) {
  if (name.size() > 32) return std::nullopt;
  auto groups = core::split(name, '.');
  if (groups.size() != 4) return std::nullopt;
  for (auto g : groups)
    if (g.empty() || !all_ascii_digits(g)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> parse_feed_title_update(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string trimmed = core::unicode_trim(value.get_ref<const std::string&>());
  std::string_view rest = trimmed;
  if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  auto groups = core::split(rest, '.');
  if (groups.empty() || groups.size() > 3) return std::nullopt;
  for (auto g : groups)
    if (g.empty() || g.size() > 4 || !all_ascii_digits(g)) return std::nullopt;
  return std::string(rest);
}

TitleUpdateMap filter_title_update_entries(const nlohmann::json& object) {
  TitleUpdateMap out;
  if (!object.is_object()) return out;
  std::size_t seen = 0;
  // Rejected members count towards the limit too, so a large object of unusable entries cannot
  // prolong the loop.
  for (auto it = object.begin(); it != object.end() && seen < builtin::kFeedMemberLimit; ++it, ++seen) {
    auto build = parse_feed_build_key(it.key());
    if (!build) continue;
    auto title_update = parse_feed_title_update(it.value());
    if (!title_update) continue;
    out[*build] = *title_update;
  }
  return out;
}

// Malformed JSON and a missing or wrongly typed table both give an empty map, which the fetch
// reports as a failure.
TitleUpdateMap parse_title_update_feed(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value || !value->is_object()) return {};
  auto it = value->find("game_ver");
  if (it == value->end() || !it->is_object()) return {};
  return filter_title_update_entries(*it);
}

std::optional<FeedCache> parse_feed_cache(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto schema = value->find("schemaVersion");
  // The type is tested before get, which would throw on a string. A version written as 1.0 or -1
  // is refused as well.
  if (schema == value->end() || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != 1) return std::nullopt;
  auto fetched = value->find("fetchedAt");
  if (fetched == value->end() || !fetched->is_number_unsigned()) return std::nullopt;
  auto entries = value->find("entries");
  if (entries == value->end() || !entries->is_object()) return std::nullopt;
  // Cached entries pass the same filter as the feed's, so an edited file cannot bring in malformed
  // builds or versions.
  return FeedCache{filter_title_update_entries(*entries), fetched->get<std::uint64_t>()};
}

std::string feed_cache_to_json_text(const TitleUpdateMap& entries, std::uint64_t fetched_at) {
  nlohmann::json value = nlohmann::json::object();
  // Created as an object up front, so an empty table is written as {} and not null, which
  // parse_feed_cache would refuse.
  value["entries"] = nlohmann::json::object();
  for (const auto& [build, title_update] : entries) value["entries"][build] = title_update;
  value["fetchedAt"] = fetched_at;
  value["schemaVersion"] = 1;
  return records::to_compact_json(value);
}

}  // namespace kvn::discovery
