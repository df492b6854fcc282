// The URL opener's refusals, made before anything is started (the start
// itself is driven through a stand-in xdg-open by the store's link tests).
#include <gtest/gtest.h>

#include "platform/url_opener.h"
#include "support/result_matchers.h"

namespace kvn::platform {
namespace {

TEST(UrlOpener, RefusesWhatTheHandlerWouldMisread) {
  for (const std::string_view address : {std::string_view(""), std::string_view("--help"), std::string_view("-x"),
                                         std::string_view("https://a/\0b", 12)}) {
    EXPECT_THAT(open_url_in_browser(address), FailsWith("not a web address"));
  }
}

}  // namespace
}  // namespace kvn::platform
