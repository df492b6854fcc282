// The Title Update feed against a real HTTP server on 127.0.0.1: fresh and
// stale caches, a server that is down or answers too much or no JSON, the
// refresh throttle under an injected clock, and the entry rules.
#include "discovery/title_update_feed.h"

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "feed_server.h"
#include "support/connect_proxy.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::discovery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'800'000'000;  // seconds since 1970
const std::string kFeedBody = R"({"version":"25.1.0","game_ver":{"1.0.140.1":"1.7.0","1.0.139.20381":"1.6.6"}})";

// A feed whose clocks the test moves and whose threads are real.
class FeedFixture : public ::testing::Test {
 protected:
  void SetUp() override { server_.set_json(kFeedBody); }

  TitleUpdateFeedConfig config() {
    TitleUpdateFeedConfig c;
    c.zaro26_address = server_.url("/zaro26/version.json");
    c.zaro27_address = server_.url("/zaro27/version.json");
    c.data_dir = [this] { return std::optional<fs::path>(tmp_ / "com.vantrel.launcher"); };
    c.system_seconds = [this]() -> std::optional<std::uint64_t> {
      std::uint64_t s = now_;
      if (s == 0) return std::nullopt;  // stands for a clock before 1970
      return s;
    };
    c.monotonic_now = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(mono_.load())); };
    return c;
  }
  std::unique_ptr<TitleUpdateFeed> make_feed() { return std::make_unique<TitleUpdateFeed>(config()); }

  fs::path cache_file(const char* code = "ZARO26") { return tmp_ / "com.vantrel.launcher" / (std::string("title-updates-") + code + ".json"); }
  void write_cache(std::uint64_t fetched_at, const std::string& entries = R"({"1.0.139.5":"1.6.5"})") {
    test::write_file(cache_file(), R"({"entries":)" + entries + R"(,"fetchedAt":)" + std::to_string(fetched_at) +
                                       R"(,"schemaVersion":1})");
  }
  // Looks up and waits for a refresh the lookup may have started.
  std::optional<std::string> lookup_and_settle(TitleUpdateFeed& feed, std::string_view build, int edition = 2) {
    auto answer = feed.feed_cache_lookup(edition, build);
    EXPECT_TRUE(feed.wait_until_idle(10s));
    return answer;
  }

  test::TempDir tmp_;
  test::FeedServer server_;
  std::atomic<std::uint64_t> now_{kNow};
  std::atomic<std::int64_t> mono_{100000};
};

TEST_F(FeedFixture, FirstLookupWithoutCacheStartsOneRefreshThenAnswers) {
  auto feed = make_feed();
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.140.1"), std::nullopt);
  EXPECT_EQ(feed->refreshes_started(), 1u);
  EXPECT_EQ(server_.requests(), 1);
  EXPECT_EQ(server_.user_agent(), "KORVANE-Launcher");

  // The refreshed table answers; within 30 minutes nothing starts again, whatever the build.
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.140.1"), "1.7.0");
  EXPECT_EQ(lookup_and_settle(*feed, "9.9.9.9"), std::nullopt);
  EXPECT_EQ(feed->refreshes_started(), 1u);

  EXPECT_EQ(test::read_file(cache_file()),
            R"({"entries":{"1.0.139.20381":"1.6.6","1.0.140.1":"1.7.0"},"fetchedAt":1800000000,"schemaVersion":1})");
  EXPECT_FALSE(fs::exists(tmp_ / "com.vantrel.launcher" / "title-updates-ZARO26.json.part"));
}

TEST_F(FeedFixture, FreshCacheAnswersWithoutRefresh) {
  write_cache(kNow - 5 * 3600);
  auto feed = make_feed();
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.139.5"), "1.6.5");
  EXPECT_EQ(feed->refreshes_started(), 0u);
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(FeedFixture, StaleCacheAnswersAndRefreshes) {
  write_cache(kNow - 7 * 3600);
  auto feed = make_feed();
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.139.5"), "1.6.5");
  EXPECT_EQ(feed->refreshes_started(), 1u);
  // The new table replaced the old one in memory and in the cache file.
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.139.5"), std::nullopt);
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.140.1"), "1.7.0");
  EXPECT_NE(test::read_file(cache_file()).find("\"fetchedAt\":1800000000"), std::string::npos);
}

TEST_F(FeedFixture, FreshCacheLackingTheBuildRefreshes) {
  write_cache(kNow - 3600);
  auto feed = make_feed();
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.140.1"), std::nullopt);
  EXPECT_EQ(feed->refreshes_started(), 1u);
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.140.1"), "1.7.0");
}

TEST_F(FeedFixture, CacheFromTheFarFutureIsStale) {
  write_cache(kNow + 2 * 86400);
  auto feed = make_feed();
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.139.5"), "1.6.5");
  EXPECT_EQ(feed->refreshes_started(), 1u);

  tmp_.path();  // a second data folder state: slightly ahead only
  write_cache(kNow + 3600);
  auto near_future = make_feed();
  EXPECT_EQ(lookup_and_settle(*near_future, "1.0.139.5"), "1.6.5");
  EXPECT_EQ(near_future->refreshes_started(), 0u);
}

TEST_F(FeedFixture, ClockBefore1970KeepsAFetchedTableFresh) {
  write_cache(kNow);
  now_ = 0;
  auto feed = make_feed();
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.139.5"), "1.6.5");
  EXPECT_EQ(feed->refreshes_started(), 0u);
}

TEST_F(FeedFixture, ServerDownKeepsTableAndRetriesAfterThirtyMinutes) {
  write_cache(kNow - 7 * 3600);
  std::string before = test::read_file(cache_file());
  TitleUpdateFeedConfig c = config();
  c.zaro26_address = test::closed_local_url();
  TitleUpdateFeed feed(c);
  EXPECT_EQ(lookup_and_settle(feed, "1.0.139.5"), "1.6.5");
  EXPECT_EQ(feed.refreshes_started(), 1u);
  EXPECT_EQ(lookup_and_settle(feed, "1.0.139.5"), "1.6.5");  // old table kept
  EXPECT_EQ(test::read_file(cache_file()), before);

  mono_ += 1799;
  EXPECT_EQ(lookup_and_settle(feed, "1.0.139.5"), "1.6.5");
  EXPECT_EQ(feed.refreshes_started(), 1u);
  mono_ += 1;
  EXPECT_EQ(lookup_and_settle(feed, "1.0.139.5"), "1.6.5");
  EXPECT_EQ(feed.refreshes_started(), 2u);
}

TEST_F(FeedFixture, OversizeOrNonJsonReplyLeavesCacheUntouched) {
  write_cache(kNow - 7 * 3600);
  const std::string before = test::read_file(cache_file());
  struct Case {
    const char* name;
    test::FeedServer::Reply reply;
  };
  std::string padded = R"({"game_ver":{"1.0.140.1":"1.7.0"},"pad":")";
  padded += std::string(524289 - padded.size() - 2, 'x') + "\"}";
  ASSERT_EQ(padded.size(), 524289u);
  const Case cases[] = {
      {"one byte over the cap", {.body = padded}},
      {"an HTML error page", {.body = "<html>Service unavailable</html>", .content_type = "text/html"}},
      {"JSON without game_ver", {.body = R"({"version":"1"})"}},
      {"game_ver without one usable member", {.body = R"({"game_ver":{"1.0.140":"1.7.0","1.0.140.1":19}})"}},
      {"not found", {.status = 404, .body = kFeedBody}},
      {"nested too deep", {.body = std::string(200, '[') + std::string(200, ']')}},
  };
  for (const auto& c : cases) {
    server_.set_reply(c.reply);
    auto feed = make_feed();
    EXPECT_EQ(lookup_and_settle(*feed, "1.0.139.5"), "1.6.5") << c.name;
    EXPECT_EQ(feed->refreshes_started(), 1u) << c.name;
    EXPECT_EQ(lookup_and_settle(*feed, "1.0.139.5"), "1.6.5") << c.name;
    EXPECT_EQ(test::read_file(cache_file()), before) << c.name;
  }
}

TEST(FetchTitleUpdateFeed, BodyCapAndDeclaredLength) {
  test::FeedServer server;
  std::string exact = R"({"game_ver":{"1.0.140.1":"1.7.0"},"pad":")";
  exact += std::string(524288 - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 524288u);
  server.set_json(exact);
  auto read = fetch_title_update_feed(server.url());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at("1.0.140.1"), "1.7.0");

  server.set_json(exact + " ");
  auto over = fetch_title_update_feed(server.url());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "feed is too large");

  // A declared length over the cap is refused before the (stalled) body arrives.
  server.set_reply({.declared_length = 524289});
  auto started = std::chrono::steady_clock::now();
  auto declared = fetch_title_update_feed(server.url());
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error(), "feed is too large");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  server.set_json(R"({"game_ver":{}})");
  EXPECT_THAT(fetch_title_update_feed(server.url()), FailsWith("feed has no game_ver table"));
  auto down = fetch_title_update_feed(test::closed_local_url());
  ASSERT_FALSE(down);
  EXPECT_FALSE(down.error().empty());
}

// The feed is fetched over plain http, so http_proxy is the variable that
// applies: when it cannot be read, it is named and its password is not shown.
TEST(FetchTitleUpdateFeed, AnUnreadableProxySettingIsNamedNotQuoted) {
  test::FeedServer server;
  server.set_json(R"({"game_ver":{"1.0.140.1":"1.7.0"}})");
  test::NoProxyVariables clean;
  test::ConnectProxy proxy;
  const std::string value = "http://user:sec@ret@127.0.0.1:" + std::to_string(proxy.port());
  test::ScopedEnvVar env("http_proxy", value.c_str());
  auto read = fetch_title_update_feed(server.url());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Настройка прокси http_proxy записана неверно.")) << read.error();
  EXPECT_EQ(read.error().find("sec"), std::string::npos) << read.error();
  EXPECT_TRUE(proxy.tunnels().empty());
}

TEST(FetchTitleUpdateFeed, InvalidUtf8IsReplacedNotRefused) {
  test::FeedServer server;
  server.set_json("{\"note\":\"caf\xE9\",\"game_ver\":{\"1.0.140.1\":\"1.7.0\"}}");
  auto read = fetch_title_update_feed(server.url());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), 1u);
}

TEST_F(FeedFixture, ThreadThatCannotStartClearsTheMarkAndKeepsTheAttempt) {
  TitleUpdateFeedConfig c = config();
  int starts = 0;
  c.start_thread = [&](std::function<void()>) {
    ++starts;
    return false;
  };
  TitleUpdateFeed feed(c);
  EXPECT_EQ(feed.feed_cache_lookup(2, "1.0.140.1"), std::nullopt);
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(feed.refreshing(2));
  EXPECT_TRUE(feed.wait_until_idle(0ms));
  // The attempt time stays: no new start within 30 minutes, one after.
  feed.feed_cache_lookup(2, "1.0.140.1");
  EXPECT_EQ(starts, 1);
  mono_ += 1800;
  feed.feed_cache_lookup(2, "1.0.140.1");
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(FeedFixture, AtMostOneRefreshPerEditionRunsAtATime) {
  TitleUpdateFeedConfig c = config();
  std::vector<std::function<void()>> held;
  c.start_thread = [&](std::function<void()> body) {
    held.push_back(std::move(body));
    return true;
  };
  TitleUpdateFeed feed(c);
  feed.feed_cache_lookup(2, "1.0.140.1");
  EXPECT_TRUE(feed.refreshing(2));
  mono_ += 7200;  // long past the retry span, but one still runs
  feed.feed_cache_lookup(2, "1.0.140.1");
  EXPECT_EQ(held.size(), 1u);
  // The other edition has its own state.
  feed.feed_cache_lookup(3, "1.0.150.1");
  EXPECT_EQ(held.size(), 2u);
  for (auto& body : held) body();
  EXPECT_FALSE(feed.refreshing(2));
  EXPECT_TRUE(feed.wait_until_idle(1s));
  EXPECT_EQ(feed.feed_cache_lookup(2, "1.0.140.1"), "1.7.0");
  EXPECT_TRUE(fs::exists(cache_file("ZARO27")));
}

TEST_F(FeedFixture, Zaro24And25NeverCreateStateOrFetch) {
  auto feed = make_feed();
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.84.4417", 0), std::nullopt);
  EXPECT_EQ(lookup_and_settle(*feed, "1.0.122.1", 1), std::nullopt);
  EXPECT_EQ(feed->refreshes_started(), 0u);
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_EQ(feed->title_update_cache_path(0), std::nullopt);
}

TEST_F(FeedFixture, WithoutDataFolderEverythingStaysInMemory) {
  TitleUpdateFeedConfig c = config();
  c.data_dir = [] { return std::optional<fs::path>(); };
  TitleUpdateFeed feed(c);
  EXPECT_EQ(lookup_and_settle(feed, "1.0.140.1"), std::nullopt);
  EXPECT_EQ(lookup_and_settle(feed, "1.0.140.1"), "1.7.0");
  EXPECT_FALSE(fs::exists(tmp_ / "com.vantrel.launcher"));
}

TEST_F(FeedFixture, LeftoverPartFileIsOverwritten) {
  test::write_file(tmp_ / "com.vantrel.launcher" / "title-updates-ZARO26.json.part", "interrupted");
  auto feed = make_feed();
  lookup_and_settle(*feed, "1.0.140.1");
  EXPECT_FALSE(fs::exists(tmp_ / "com.vantrel.launcher" / "title-updates-ZARO26.json.part"));
  EXPECT_NE(test::read_file(cache_file()).find("1.7.0"), std::string::npos);
}

TEST_F(FeedFixture, UnusableCacheFilesAreIgnored) {
  const std::string cases[] = {
      R"({"entries":{"1.0.139.5":"1.6.5"},"fetchedAt":1799990000,"schemaVersion":2})",
      R"({"entries":{"1.0.139.5":"1.6.5"},"fetchedAt":1799990000,"schemaVersion":1.0})",
      R"({"entries":{"1.0.139.5":"1.6.5"},"fetchedAt":-5,"schemaVersion":1})",
      R"({"entries":[],"fetchedAt":1799990000,"schemaVersion":1})",
      "{\"entries\":{\"1.0.139.5\":\"1.6.\xE9\"},\"fetchedAt\":1799990000,\"schemaVersion\":1}",
      std::string(300, '[') + std::string(300, ']'),
      "not json",
  };
  for (const auto& text : cases) {
    test::write_file(cache_file(), text);
    TitleUpdateFeedConfig c = config();
    c.start_thread = [](std::function<void()>) { return false; };
    TitleUpdateFeed feed(c);
    EXPECT_EQ(feed.feed_cache_lookup(2, "1.0.139.5"), std::nullopt) << text.substr(0, 80);
    EXPECT_EQ(feed.refreshes_started(), 1u);
  }
  // A cache over the 8 MiB cap of small state files is not read at all.
  test::write_file(cache_file(), R"({"entries":{"1.0.139.5":"1.6.5"},"fetchedAt":1799990000,"schemaVersion":1,"pad":")" +
                                     std::string(8 * 1024 * 1024, 'x') + "\"}");
  TitleUpdateFeedConfig c = config();
  c.start_thread = [](std::function<void()>) { return false; };
  TitleUpdateFeed feed(c);
  EXPECT_EQ(feed.feed_cache_lookup(2, "1.0.139.5"), std::nullopt);
}

TEST(FeedEntries, BuildKeysAndTitleUpdates) {
  for (const char* good : {"1.0.139.20381", "0.0.0.0", "1.0.139.123456789012345678901234"})
    EXPECT_EQ(parse_feed_build_key(good), good) << good;
  for (const char* bad : {"1.0.139", "1.0.139.20381.7", "1.0.139.abc", "1..139.2", "1.0.139.", "",
                          "1.0.139.1234567890123456789012345"})
    EXPECT_EQ(parse_feed_build_key(bad), std::nullopt) << bad;

  struct Case {
    nlohmann::json value;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"19", "19"},          {"14.1", "14.1"},       {"V2.0", "2.0"},          {" v1.6.6 ", "1.6.6"},
      {"\u00a01.6.6\t", "1.6.6"}, {"1.6.6.1", std::nullopt}, {"12345", std::nullopt}, {"1.x", std::nullopt},
      {"", std::nullopt},    {19, std::nullopt},     {"vv1", std::nullopt},    {"v", std::nullopt},
      {"1..6", std::nullopt}, {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_feed_title_update(c.value), c.stored) << c.value.dump();
}

TEST(FeedEntries, FirstFiveHundredMembersInByteOrderCount) {
  nlohmann::json object = nlohmann::json::object();
  for (int i = 0; i < 600; ++i) object["1.0." + std::to_string(i) + ".1"] = "1.0";
  TitleUpdateMap kept = filter_title_update_entries(object);
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_TRUE(kept.count("1.0.10.1"));   // sorts before 1.0.9.1
  EXPECT_TRUE(kept.count("1.0.0.1"));
  EXPECT_FALSE(kept.count("1.0.99.1"));  // among the last hundred in byte order

  // Rejected members count towards the 500 too.
  nlohmann::json mixed = nlohmann::json::object();
  for (int i = 0; i < 500; ++i) mixed["0.bad." + std::to_string(i)] = "1";
  mixed["1.0.0.1"] = "1.0";
  EXPECT_TRUE(filter_title_update_entries(mixed).empty());
}

TEST(FeedEntries, FeedAndCacheParsing) {
  EXPECT_EQ(parse_title_update_feed(R"({"game_ver":{"1.0.140.1":"v1.7.0","bad":"1"}})"),
            (TitleUpdateMap{{"1.0.140.1", "1.7.0"}}));
  EXPECT_TRUE(parse_title_update_feed(R"({"game_ver":["1.0.140.1"]})").empty());
  EXPECT_TRUE(parse_title_update_feed(R"([{"game_ver":{}}])").empty());
  EXPECT_TRUE(parse_title_update_feed("<html/>").empty());

  auto cache = parse_feed_cache(R"({"schemaVersion":1,"extra":true,"fetchedAt":5,"entries":{"1.0.1.1":"1.0"}})");
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->fetched_at, 5u);
  EXPECT_EQ(cache->entries, (TitleUpdateMap{{"1.0.1.1", "1.0"}}));
  EXPECT_EQ(feed_cache_to_json_text({{"1.0.9.1", "1"}, {"1.0.10.1", "2"}}, 7),
            R"({"entries":{"1.0.10.1":"2","1.0.9.1":"1"},"fetchedAt":7,"schemaVersion":1})");
  auto round = parse_feed_cache(feed_cache_to_json_text({{"1.0.9.1", "1"}}, 7));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->entries.at("1.0.9.1"), "1");
}

}  // namespace
}  // namespace kvn::discovery
