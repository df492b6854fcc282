// Title Update feeds for tests that must not reach any network: the address
// is a closed port on 127.0.0.1, there is no cache folder, and no thread is
// ever started (a refresh attempt only counts).
#pragma once

#include <memory>

#include "discovery/title_update_feed.h"

namespace kvn::test {

inline std::unique_ptr<discovery::TitleUpdateFeed> offline_feed() {
  discovery::TitleUpdateFeedConfig config;
  config.zaro26_address = "http://127.0.0.1:9/zaro26/version.json";
  config.zaro27_address = "http://127.0.0.1:9/zaro27/version.json";
  config.data_dir = [] { return std::optional<std::filesystem::path>(); };
  config.start_thread = [](std::function<void()>) { return false; };
  return std::make_unique<discovery::TitleUpdateFeed>(std::move(config));
}

// The process's default feed made offline the same way (the built-in
// configuration otherwise), for tests whose code asks the default feed.
// Call it once, from a namespace-scope initialiser.
inline bool configure_offline_default_feed() {
  discovery::TitleUpdateFeedConfig config = discovery::builtin_title_update_feed_config();
  config.zaro26_address = "http://127.0.0.1:9/zaro26/version.json";
  config.zaro27_address = "http://127.0.0.1:9/zaro27/version.json";
  config.data_dir = [] { return std::optional<std::filesystem::path>(); };
  return discovery::configure_default_title_update_feed(std::move(config));
}

}  // namespace kvn::test
