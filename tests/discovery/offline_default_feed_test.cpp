// Keeps every lookup of this test program on this machine: the process-wide
// Title Update feed is configured, before anything uses it, with an address
// on 127.0.0.1 where nothing listens and without a cache folder, so a build
// missing from the built-in tables never reaches the internet.
#include <gtest/gtest.h>

#include "discovery/title_update_feed.h"

namespace kvn::discovery {
namespace {

const bool kConfigured = [] {
  TitleUpdateFeedConfig config = builtin_title_update_feed_config();
  config.zaro26_address = "http://127.0.0.1:9/zaro26/version.json";
  config.zaro27_address = "http://127.0.0.1:9/zaro27/version.json";
  config.data_dir = [] { return std::optional<std::filesystem::path>(); };
  return configure_default_title_update_feed(std::move(config));
}();

TEST(OfflineDefaultFeed, IsConfiguredBeforeFirstUse) {
  EXPECT_TRUE(kConfigured);
  EXPECT_EQ(default_title_update_feed().title_update_cache_path(2), std::nullopt);
  // Once in use, the process-wide feed keeps its configuration.
  EXPECT_FALSE(configure_default_title_update_feed(builtin_title_update_feed_config()));
  EXPECT_EQ(default_title_update_feed().title_update_cache_path(2), std::nullopt);
}

}  // namespace
}  // namespace kvn::discovery
