// Keeps every lookup of this test program on this machine: the process-wide
// Title Update feed is configured, before anything uses it, with an address
// on 127.0.0.1 where nothing listens and without a cache folder, so a build
// missing from the built-in tables never reaches the internet.
#include <gtest/gtest.h>

#include "discovery/test_feeds.h"
#include "discovery/title_update_feed.h"

namespace kvn::discovery {
namespace {

const bool kConfigured = test::configure_offline_default_feed();

TEST(OfflineDefaultFeed, IsConfiguredBeforeFirstUse) {
  EXPECT_TRUE(kConfigured);
  EXPECT_EQ(default_title_update_feed().title_update_cache_path(2), std::nullopt);
  // Once in use, the process-wide feed keeps its configuration.
  EXPECT_FALSE(configure_default_title_update_feed(builtin_title_update_feed_config()));
  EXPECT_EQ(default_title_update_feed().title_update_cache_path(2), std::nullopt);
}

}  // namespace
}  // namespace kvn::discovery
