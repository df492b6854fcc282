// The fixed configuration that the shell builds the window from.
#include "shell/app_context.h"

#include <gtest/gtest.h>

#include "shell/shell.h"

namespace kvn::shell {
namespace {

TEST(ApplicationContext, HoldsTheOneFramelessWindowAndTheIdentity) {
  auto context = generate_app_context(frontend_assets());
  // Ends the test here on a failed build of the context, because the lines below dereference the
  // result.
  ASSERT_TRUE(context.has_value()) << context.error();
  const auto& c = context->configuration;
  EXPECT_EQ(c.product_name, "KORVANE Launcher");
  EXPECT_EQ(c.version, "0.1.33");
  EXPECT_EQ(c.identifier, "com.vantrel.launcher");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "KORVANE Launcher");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1200, 760));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900, 620));
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  // The parsed version must agree with the text above: "0.1.33" gives 0, 1 and 33. A version bump
  // therefore has to change both sets of expectations.
  EXPECT_EQ(context->package_info.version.major, 0u);
  EXPECT_EQ(context->package_info.version.minor, 1u);
  EXPECT_EQ(context->package_info.version.patch, 33u);

  const auto& updater = c.plugins.at("updater");
  // The order of the endpoints is part of the expectation: the "/v1/" address comes first and the
  // "/api/" one second.
  ASSERT_EQ(updater.at("endpoints").size(), 2u);
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().ends_with("/v1/launcher/update"));
  EXPECT_TRUE(updater.at("endpoints")[1].get<std::string>().ends_with("/api/launcher/update"));
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().starts_with("https://"));
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
}

TEST(ApplicationContext, TheWindowIconIsTheRoundedDarkTile) {
  auto icon = draw_default_window_icon();
  // The icon is 16 pixels wide with four bytes each, row by row, and alpha is the fourth byte.
  // Pixel (8, 8) has its alpha at (8 * 16 + 8) * 4 + 3 = 547.
  auto alpha = [&](int x, int y) { return icon[(y * 16 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(15, 0), 0);
  EXPECT_EQ(alpha(0, 15), 0);
  EXPECT_EQ(alpha(15, 15), 0);
  EXPECT_EQ(alpha(8, 8), 255);
  // Offset 1 in a pixel is the green channel, so this reads byte 225, the green of column 8 in row
  // 3.
  EXPECT_EQ(icon[(3 * 16 + 8) * 4 + 1], 0xdf);  // the green bar
}

TEST(ApplicationContext, VersionsParseStrictly) {
  // Exactly three numeric parts pass. Too few, too many, a letter, a leading "v" and an empty part
  // are each refused.
  EXPECT_TRUE(parse_semantic_version("0.1.33").has_value());
  for (const char* bad : {"", "0.1", "0.1.33.1", "0.1.x", "v0.1.33", "0..1"})
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
}

TEST(PageOrigin, OnlyTheShellsOwnOriginCounts) {
  for (const char* own : {"kvn://app", "kvn://app/", "kvn://app/index.html", "kvn://app?x", "kvn://app#y"})
    EXPECT_TRUE(is_own_page_uri(own)) << own;
  for (const char* other : {"kvn://app.evil/", "kvn://apps/", "kvn://other/", "http://kvn://app/", "https://example.org/",
                            "about:blank", "file:///etc/passwd", "KVN://app/", ""})
    EXPECT_FALSE(is_own_page_uri(other)) << other;
}

}  // namespace
}  // namespace kvn::shell
