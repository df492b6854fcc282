// This machine's desktop has no windows of other programs: the Run Game
// automation finds none, copies nothing and clicks nowhere.
#include "platform/desktop.h"

#include <gtest/gtest.h>

namespace kvn::platform {
namespace {

TEST(SystemDesktop, FindsNoWindowAndCopiesNothing) {
  const Desktop& desktop = system_desktop();
  desktop.mark_dpi_aware();
  EXPECT_EQ(desktop.find_window("LiveEditorLauncherWC"), std::nullopt);
  EXPECT_FALSE(desktop.is_window_visible(1));
  EXPECT_EQ(desktop.bring_to_front(1), std::nullopt);
  EXPECT_EQ(desktop.client_origin(1), std::nullopt);
  EXPECT_FALSE(desktop.client_rect(1).has_value());
  EXPECT_EQ(desktop.capture_screen_area(0, 0, 10, 10), std::nullopt);
  EXPECT_EQ(desktop.capture_screen_area(0, 0, 0, 10), std::nullopt);
  EXPECT_EQ(desktop.window_at({0, 0}), std::nullopt);
  desktop.click_at(5, 5);  // nothing to click on; it must simply return
}

}  // namespace
}  // namespace kvn::platform
