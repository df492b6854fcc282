// The Run Game automation: one attempt every 700 ms until the game runs,
// the deadline passes, or three clicks in a row stopped having an effect.
#include "runner/run_game_button.h"

#include <algorithm>

namespace kvn::runner {

namespace {

using namespace std::chrono_literals;

constexpr auto kAttemptPause = 700ms;
constexpr auto kRaisePause = 250ms;
// The loop keeps asking whether the game runs during these 8 seconds, but it neither raises the
// window nor clicks.
constexpr auto kClickSpacing = 8s;
// Counted from the latest click, so a further click starts the 25 seconds again.
constexpr auto kGiveUpAfterClicks = 25s;
constexpr unsigned kGiveUpClickCount = 3;

// Both limits must hold. 130 matching pixels spread over columns 100 to 310 pass, since gaps such
// as lettering are allowed, but 130 side by side span only 129 columns and fail.
constexpr std::uint32_t kMinRowPixels = 120;
constexpr std::uint32_t kMinRowSpan = 200;
constexpr std::uint32_t kRunDrift = 6;
constexpr std::uint32_t kRedRowDrift = 8;
constexpr std::uint32_t kRedRowReach = 13;
constexpr std::uint32_t kMinRunSpan = 11;  // last_row - first_row: 12 rows
constexpr std::uint32_t kMaxRunSpan = 39;  // 40 rows

// The first and last column of a row's pixels of one colour, when the row
// has enough of them spread wide enough.
struct RowSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// Expects four bytes a pixel in the order blue, green, red and one unused, with no padding between
// rows. Nothing is bounds-checked here, so callers must have passed area_fits first.
template <typename IsColour>
std::optional<RowSpan> coloured_row(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t row,
                                    IsColour is_colour) {
  const std::size_t start = static_cast<std::size_t>(row) * width * 4;
  std::uint32_t count = 0;
  RowSpan span;
  for (std::uint32_t column = 0; column < width; ++column) {
    const std::uint8_t* pixel = pixels.data() + start + static_cast<std::size_t>(column) * 4;
    if (!is_colour(pixel[0], pixel[1], pixel[2])) continue;
    if (count == 0) span.first = column;
    span.last = column;
    ++count;
  }
  if (count < kMinRowPixels || span.last - span.first < kMinRowSpan) return std::nullopt;
  return span;
}

std::optional<RowSpan> blue_row(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t row) {
  return coloured_row(pixels, width, row, is_blue_pixel);
}

std::optional<RowSpan> red_row(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t row) {
  return coloured_row(pixels, width, row, is_red_pixel);
}

// The smaller value is taken from the larger because an unsigned difference would wrap round
// instead of going negative.
std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// At least width * 4 * height bytes, without forming the product (it can
// pass 64 bits for sizes the capture never gives).
bool area_fits(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return true;
  // A 2 by 3 picture needs 24 bytes: 24 / 4 / 2 gives 3 and fits, while 23 bytes give 2 and are
  // refused.
  return pixels.size() / 4 / width >= height;
}

AutorunOutcome started() { return {AutorunOutcome::Kind::game_started, {}}; }
AutorunOutcome failed(std::string reason) { return {AutorunOutcome::Kind::failed, std::move(reason)}; }

}  // namespace

bool is_blue_pixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  const int b = blue, g = green, r = red;
  // Blue must lead green by more than 25 and red by more than 50, which keeps greys and pale tints
  // out. Blue 180, green 90, red 20 passes; 200, 180, 150 fails on green already.
  return g >= 45 && g <= 170 && r <= 90 && b >= 95 && b > g + 25 && b > r + 50;
}

bool is_red_pixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  return red >= 200 && green <= 110 && blue <= 110;
}

// Groups neighbouring blue rows whose left edges line up within 6 columns. Left edges at 100, 104
// and 108 make two runs, since 108 is 8 away from the first row's 100. Runs come out from top to
// bottom, and a picture smaller than its stated size gives none.
std::vector<BlueRowRun> blue_row_runs(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                      std::uint32_t height) {
  std::vector<BlueRowRun> runs;
  if (!area_fits(pixels, width, height)) return runs;
  std::optional<BlueRowRun> open;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::optional<RowSpan> blue = blue_row(pixels, width, row);
    if (!blue) {
      if (open) runs.push_back(*open);
      open.reset();
      continue;
    }
    // Always compared with the run's first row, so a slow drift splits the band too.
    if (open && distance(blue->first, open->left) <= kRunDrift) {
      open->last_row = row;
      continue;
    }
    if (open) runs.push_back(*open);
    open = BlueRowRun{row, row, blue->first};
  }
  // A band that touches the bottom row has no following row to close it, so it is closed here.
  if (open) runs.push_back(*open);
  return runs;
}

// Takes the topmost blue band that is 12 to 40 rows high and has a red row just below it with
// nearly the same left edge. The answer is in picture coordinates, not screen coordinates. For a
// band on rows 300 to 329, red is looked for on rows 330 to 342, and the point lies on row 314; if
// that row is blue from column 100 to 399, the column is 249.
std::optional<ButtonPoint> find_run_game_button(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                std::uint32_t height) {
  if (!area_fits(pixels, width, height)) return std::nullopt;
  for (const BlueRowRun& run : blue_row_runs(pixels, width, height)) {
    const std::uint32_t span = run.last_row - run.first_row;
    if (span < kMinRunSpan || span > kMaxRunSpan) continue;
    bool red_below = false;
    for (std::uint32_t row = run.last_row + 1; row <= run.last_row + kRedRowReach && row < height; ++row) {
      const std::optional<RowSpan> red = red_row(pixels, width, row);
      if (red && distance(red->first, run.left) <= kRedRowDrift) {
        red_below = true;
        break;
      }
    }
    if (!red_below) continue;
    const std::uint32_t row = (run.first_row + run.last_row) / 2;
    const std::optional<RowSpan> blue = blue_row(pixels, width, row);
    if (!blue) continue;  // cannot happen: every row of a run is blue
    return ButtonPoint{(blue->first + blue->last) / 2, row};
  }
  return std::nullopt;
}

const AutorunHost& system_autorun_host() {
  // Static because the host keeps a pointer to the clock, which must outlive each caller's use of
  // it.
  static const prepared::SteadyLaunchClock clock;
  static const AutorunHost host{&platform::system_desktop(), &clock, &system_elevation()};
  return host;
}

// Blocks until there is an outcome. Each round looks at the deadline and the game, pauses, then
// finds, raises, captures and clicks; a step that fails notes its reason and starts the next
// round.
AutorunOutcome autorun_run_game(std::chrono::steady_clock::duration duration,
                                const std::function<bool()>& game_started,
                                const std::function<void(const std::string&)>& progress, const AutorunHost& host) {
  if (!host.elevation->process_is_elevated()) return {AutorunOutcome::Kind::not_elevated, {}};
  const platform::Desktop& desktop = *host.desktop;
  const prepared::LaunchClock& clock = *host.clock;
  // Has to come before any measuring. Windows gives a process that is not DPI aware scaled
  // coordinates, and the capture and the click could then miss the button on a scaled display.
  desktop.mark_dpi_aware();

  const auto deadline = clock.now() + duration;
  // Holds why an attempt fell short, so that the failure at the deadline can name it.
  std::string_view reason = kNoWindowReason;
  unsigned clicks = 0;
  std::optional<std::chrono::steady_clock::time_point> last_click;
  bool reported = false;
  for (;;) {
    if (clock.now() >= deadline) {
      // Asked once more at the deadline, so a game that came up during the last attempt still
      // counts as started.
      if (game_started()) return started();
      return failed(std::string(kRunGameFailedPrefix) + std::string(reason) + ".");
    }
    if (game_started()) return started();
    clock.sleep_for(kAttemptPause);

    if (last_click) {
      const auto since = clock.now() - *last_click;
      if (clicks >= kGiveUpClickCount && since > kGiveUpAfterClicks) return failed(std::string(kRunGameGaveUpText));
      if (since < kClickSpacing) continue;
    }

    const std::optional<platform::WindowId> window = desktop.find_window(kLauncherWindowClass);
    if (!window || !desktop.is_window_visible(*window)) {
      reason = kNoWindowReason;
      continue;
    }
    reason = kNotInFrontReason;
    const std::optional<platform::WindowId> foreground = desktop.bring_to_front(*window);
    // The picture is taken from the screen, so the raised window needs a moment to be drawn on
    // top.
    clock.sleep_for(kRaisePause);

    const std::optional<platform::ScreenPoint> origin = desktop.client_origin(*window);
    const std::optional<platform::ClientRect> rect = desktop.client_rect(*window);
    if (!origin || !rect) {
      reason = kNotMeasuredReason;
      continue;
    }
    // Compared as unsigned 32-bit values, as the measured sizes are.
    const std::uint32_t width =
        std::min(static_cast<std::uint32_t>(rect->right) - static_cast<std::uint32_t>(rect->left), kCaptureLimit);
    const std::uint32_t height =
        std::min(static_cast<std::uint32_t>(rect->bottom) - static_cast<std::uint32_t>(rect->top), kCaptureLimit);
    const std::optional<std::vector<std::uint8_t>> pixels = desktop.capture_screen_area(
        origin->x, origin->y, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    if (!pixels) {
      reason = kNotCapturedReason;
      continue;
    }
    const std::optional<ButtonPoint> button = find_run_game_button(*pixels, width, height);
    if (!button) {
      // With the launcher in front, the button itself is not showing; otherwise another window may
      // be lying over it.
      reason = foreground == window ? kButtonHiddenReason : kNotInFrontReason;
      continue;
    }
    // The capture began at the client area's origin, so adding that gives screen coordinates:
    // origin (200, 100) and button (249, 314) give (449, 414).
    const platform::ScreenPoint point{origin->x + static_cast<std::int32_t>(button->column),
                                      origin->y + static_cast<std::int32_t>(button->row)};
    // The click goes to a screen position, not to a window, so another window at that point would
    // receive it.
    if (desktop.window_at(point) != window) {
      reason = kButtonCoveredReason;
      continue;
    }
    // The message is sent once per call, however many clicks follow.
    if (!reported) {
      progress(std::string(kPressingRunGameText));
      reported = true;
    }
    desktop.click_at(point.x, point.y);
    last_click = clock.now();
    ++clicks;
  }
}

}  // namespace kvn::runner
