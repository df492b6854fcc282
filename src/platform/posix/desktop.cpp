// This machine has no Windows desktop: no window of another program's class
// is ever found, nothing is copied from the screen and no click is sent, so
// a caller that looks for a window simply never finds one.
#include "platform/desktop.h"

namespace kvn::platform {

namespace {

class NoDesktop final : public Desktop {
 public:
  void mark_dpi_aware() const override {}
  std::optional<WindowId> find_window(std::string_view) const override { return std::nullopt; }
  bool is_window_visible(WindowId) const override { return false; }
  std::optional<WindowId> bring_to_front(WindowId) const override { return std::nullopt; }
  std::optional<ScreenPoint> client_origin(WindowId) const override { return std::nullopt; }
  std::optional<ClientRect> client_rect(WindowId) const override { return std::nullopt; }
  std::optional<std::vector<std::uint8_t>> capture_screen_area(std::int32_t, std::int32_t, std::int32_t,
                                                               std::int32_t) const override {
    return std::nullopt;
  }
  std::optional<WindowId> window_at(ScreenPoint) const override { return std::nullopt; }
  void click_at(std::int32_t, std::int32_t) const override {}
};

}  // namespace

const Desktop& system_desktop() {
  static const NoDesktop desktop;
  return desktop;
}

}  // namespace kvn::platform
