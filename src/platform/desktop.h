// The interactive desktop as the Run Game automation needs it: find a
// top-level window by its class, bring it to the front, measure its client
// area, copy screen pixels, ask which window is at a point, and click.
// Windows answers these through its window, screen and input functions;
// this machine has no such desktop, so its implementation finds no window
// and copies nothing, and tests give a fake desktop.
//
//   const platform::Desktop& desktop = platform::system_desktop();
//   if (auto window = desktop.find_window("LiveEditorLauncherWC"); window && desktop.is_window_visible(*window))
//     desktop.bring_to_front(*window);
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kvn::platform {

// A window's handle value; only compared and passed back.
using WindowId = std::uint64_t;

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// A client rectangle as GetClientRect gives it (left and top are 0 there).
struct ClientRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Asks for real pixel coordinates on a scaled display (SetProcessDPIAware).
  virtual void mark_dpi_aware() const = 0;
  // The top-level window of this class, any title (FindWindowW).
  virtual std::optional<WindowId> find_window(std::string_view class_name) const = 0;
  virtual bool is_window_visible(WindowId window) const = 0;
  // Alt pressed and released (so the system lets this process change the
  // foreground), the window restored, set to the foreground and raised;
  // the foreground window afterwards, if any.
  virtual std::optional<WindowId> bring_to_front(WindowId window) const = 0;
  // The client area's top-left corner in screen coordinates.
  virtual std::optional<ScreenPoint> client_origin(WindowId window) const = 0;
  virtual std::optional<ClientRect> client_rect(WindowId window) const = 0;
  // The screen rectangle as width * height * 4 bytes, top row first, each
  // pixel blue, green, red, reserved; nothing when width or height is not
  // positive or the copy fails.
  virtual std::optional<std::vector<std::uint8_t>> capture_screen_area(std::int32_t x, std::int32_t y,
                                                                       std::int32_t width,
                                                                       std::int32_t height) const = 0;
  // The window under a screen point (WindowFromPoint).
  virtual std::optional<WindowId> window_at(ScreenPoint point) const = 0;
  // One left click at the point, the cursor put back where it was after.
  virtual void click_at(std::int32_t x, std::int32_t y) const = 0;
};

// This machine's desktop.
const Desktop& system_desktop();

}  // namespace kvn::platform
