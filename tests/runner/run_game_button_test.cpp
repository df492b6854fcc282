// The Run Game automation: the button finder over synthetic captures (one
// table of bands, red rows and drifts), the pixel rules at their edges, and
// the attempt loop on a fake desktop driven by a virtual clock.
#include "runner/run_game_button.h"

#include <algorithm>
#include <array>
#include <functional>

#include <gtest/gtest.h>

#include "runtime/runtime_seams.h"

namespace kvn::runner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fields follow the byte order of a capture, blue first, so values in braces read blue, green,
// red.
struct Bgr {
  std::uint8_t b, g, r;
};
// Both colours lie well inside their rules, so the shape tests do not depend on the colour limits:
// 200 is above 100 + 25 and above 30 + 50.
constexpr Bgr kBlue{200, 100, 30};
constexpr Bgr kRed{30, 30, 230};

// A black capture, 4 bytes a pixel (blue, green, red, reserved), top row first.
struct Image {
  // The default size equals the largest area that the attempt loop captures.
  std::uint32_t width = 260;
  std::uint32_t height = 260;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0);

  Image() = default;
  Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), bytes(std::size_t(w) * h * 4, 0) {}
  // Pixels outside the image are dropped, so a drawing may run over the edge. The fourth byte
  // stays 0. In a 260 wide image, column 2 of row 1 starts at byte (260 + 2) * 4 = 1048.
  void set(std::uint32_t column, std::uint32_t row, Bgr c) {
    if (column >= width || row >= height) return;
    std::uint8_t* p = &bytes[(std::size_t(row) * width + column) * 4];
    p[0] = c.b, p[1] = c.g, p[2] = c.r;
  }
  void line(std::uint32_t row, std::uint32_t left, std::uint32_t length, Bgr c) {
    for (std::uint32_t i = 0; i < length; ++i) set(left + i, row, c);
  }
  // `rows` blue rows of 210 pixels from `first`, each starting at left(row).
  void band(std::uint32_t first, std::uint32_t rows, const std::function<std::uint32_t(std::uint32_t)>& left) {
    for (std::uint32_t row = first; row < first + rows; ++row) line(row, left(row), 210, kBlue);
  }
  void band(std::uint32_t first, std::uint32_t rows, std::uint32_t left) {
    band(first, rows, [left](std::uint32_t) { return left; });
  }
};

std::optional<ButtonPoint> find(const Image& image) {
  return find_run_game_button(image.bytes, image.width, image.height);
}

// The cases sit on both sides of each limit: 12 and 40 rows for the height, 13 rows for the
// distance of the red row, 8 columns for its sideways offset.
TEST(RunGameFinder, TakesTheFirstBandOfTwelveToFortyRowsWithARedRowJustBelow) {
  // The expected point is the middle of the band, rounded down. Twelve rows from row 50 end at 61,
  // which gives row 55; forty end at 89, which gives 69.
  struct Case {
    const char* name;
    std::uint32_t rows;         // blue band height from row 50
    std::uint32_t red_below;    // red row this many rows below the band's last row (0: none)
    std::uint32_t red_left;     // first red column (the band starts at 20)
    std::optional<ButtonPoint> expected;
  };
  // The band's rows span columns 20..229, so the click column is 124.
  const Case cases[] = {
      {"11 rows", 11, 1, 20, std::nullopt},
      {"12 rows", 12, 1, 20, ButtonPoint{124, 55}},
      {"40 rows", 40, 1, 20, ButtonPoint{124, 69}},
      {"41 rows", 41, 1, 20, std::nullopt},
      {"red row 13 below", 20, 13, 20, ButtonPoint{124, 59}},
      {"red row 14 below", 20, 14, 20, std::nullopt},
      {"no red row", 20, 0, 20, std::nullopt},
      {"red row 8 columns off", 20, 1, 28, ButtonPoint{124, 59}},
      {"red row 9 columns off", 20, 1, 11, std::nullopt},
  };
  for (const Case& c : cases) {
    Image image;
    image.band(50, c.rows, 20);
    // 50 + rows - 1 is the band's last row. For 20 rows that is 69, so a distance of 13 puts the
    // red row at 82.
    if (c.red_below) image.line(50 + c.rows - 1 + c.red_below, c.red_left, 210, kRed);
    EXPECT_EQ(find(image), c.expected) << c.name;
  }
}

TEST(RunGameFinder, ADriftOfMoreThanSixColumnsFromTheFirstRowStartsANewRun) {
  // 30 rows from row 50; the lower 15 start `drift` columns further right.
  // The red row lies 16 rows below the upper half, within reach only of the lower one.
  for (std::uint32_t drift : {6u, 7u}) {
    Image image;
    image.band(50, 30, [drift](std::uint32_t row) { return row < 65 ? 20u : 20u + drift; });
    image.line(80, 20, 210, kRed);
    const auto runs = blue_row_runs(image.bytes, image.width, image.height);
    // At a drift of 6 the band stays one run, 50 to 79, and its middle is row 64. At 7 it splits.
    // The upper run ends at 64, out of reach of the red row at 80, so the lower one is chosen:
    // rows 65 to 79 give 72, columns 27 to 236 give 131.
    if (drift == 6) {
      EXPECT_EQ(runs, (std::vector<BlueRowRun>{{50, 79, 20}}));
      EXPECT_EQ(find(image), (ButtonPoint{124, 64}));
    } else {
      EXPECT_EQ(runs, (std::vector<BlueRowRun>{{50, 64, 20}, {65, 79, 27}}));
      EXPECT_EQ(find(image), (ButtonPoint{131, 72}));
    }
  }
  // One column a row: the eighth row is 7 from the first, so the band
  // falls into runs of 7 rows, none of them tall enough.
  Image slow;
  slow.band(50, 30, [](std::uint32_t row) { return 20 + (row - 50); });
  // The red row starts at column 49, just like the last blue row, so the missing button is due to
  // the short runs and not to the red row.
  slow.line(80, 49, 210, kRed);
  // Thirty rows split into 7 + 7 + 7 + 7 + 2.
  EXPECT_EQ(blue_row_runs(slow.bytes, slow.width, slow.height).size(), 5u);
  EXPECT_EQ(find(slow), std::nullopt);
}

// Both limits must hold at once, and the first two cases miss exactly one of them by one. The span
// is the last column minus the first: pixels at 0 and 200 span 200, although that covers 201
// columns.
TEST(RunGameFinder, ARowNeedsAHundredAndTwentyPixelsSpanningTwoHundredColumns) {
  struct Case {
    const char* name;
    std::function<void(Image&, std::uint32_t)> draw;
    bool blue_row;
  };
  const Case cases[] = {
      {"119 pixels spanning 200", [](Image& i, std::uint32_t r) { i.line(r, 0, 118, kBlue), i.set(200, r, kBlue); }, false},
      {"120 pixels spanning 199", [](Image& i, std::uint32_t r) { i.line(r, 0, 119, kBlue), i.set(199, r, kBlue); }, false},
      {"120 pixels spanning 200", [](Image& i, std::uint32_t r) { i.line(r, 0, 119, kBlue), i.set(200, r, kBlue); }, true},
  };
  for (const Case& c : cases) {
    Image image;
    // Twenty rows, well inside the height limits, with the red row directly below, so the row rule
    // alone decides the result.
    for (std::uint32_t row = 10; row < 30; ++row) c.draw(image, row);
    image.line(30, 0, 210, kRed);
    EXPECT_EQ(!blue_row_runs(image.bytes, image.width, image.height).empty(), c.blue_row) << c.name;
    EXPECT_EQ(find(image).has_value(), c.blue_row) << c.name;
  }
  // The red row follows the same counting rule.
  Image thin_red;
  thin_red.band(10, 20, 0);
  // 119 pixels and one more at column 199 make 120, but they span only 199, so this red row does
  // not count.
  thin_red.line(30, 0, 119, kRed);
  thin_red.set(199, 30, kRed);
  EXPECT_EQ(find(thin_red), std::nullopt);
}

TEST(RunGameFinder, PixelColoursAtTheirEdges) {
  struct Case {
    Bgr pixel;
    bool blue, red;
  };
  // The comparisons with G + 25 and R + 50 are strict: 95 passes against 69 + 25 = 94 and fails
  // against 70 + 25 = 95. Red needs R of at least 200 with B and G of at most 110, and the last
  // three rows each miss one of these by one.
  const Case cases[] = {
      {{95, 69, 44}, true, false},    // B exceeds G + 25 and R + 50
      {{95, 70, 44}, false, false},   // B must exceed G + 25
      {{140, 100, 90}, false, false}, // B must exceed R + 50
      {{94, 45, 0}, false, false},    // B at least 95
      {{200, 44, 0}, false, false},   // G at least 45
      {{200, 170, 0}, true, false},   // G at most 170
      {{255, 171, 0}, false, false},
      {{200, 100, 90}, true, false},  // R at most 90
      {{200, 100, 91}, false, false},
      {{110, 110, 200}, false, true},
      {{111, 110, 200}, false, false},
      {{110, 111, 200}, false, false},
      {{110, 110, 199}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_blue_pixel(c.pixel.b, c.pixel.g, c.pixel.r), c.blue) << int(c.pixel.b) << "," << int(c.pixel.g) << "," << int(c.pixel.r);
    EXPECT_EQ(is_red_pixel(c.pixel.b, c.pixel.g, c.pixel.r), c.red) << int(c.pixel.b) << "," << int(c.pixel.g) << "," << int(c.pixel.r);
  }
}

TEST(RunGameFinder, AShortBufferHasNoButton) {
  Image image;
  image.band(50, 20, 20);
  image.line(70, 20, 210, kRed);
  // Shows that the complete image has a button, so the next result can only come from the missing
  // byte.
  ASSERT_TRUE(find(image));
  // Drops the reserved byte of the last pixel, which no colour rule reads. The finder must
  // therefore go by the length of the buffer, here 260 * 260 * 4 bytes.
  image.bytes.pop_back();
  EXPECT_EQ(find(image), std::nullopt);
  EXPECT_EQ(find_run_game_button({}, 0, 0), std::nullopt);
}

// ---- the attempt loop ----

constexpr platform::WindowId kLauncher = 0x5101;
// Serves both as the window that stays in front of the launcher and as the one that covers the
// button.
constexpr platform::WindowId kOther = 0x7702;

// The loop needs to know only whether the process is elevated, so the other answers are fixed.
class FixedElevation final : public Elevation {
 public:
  explicit FixedElevation(bool elevated) : elevated_(elevated) {}
  bool process_is_elevated() const override { return elevated_; }
  bool token_is_limited() const override { return false; }
  platform::ElevatedStart start_elevated(const std::filesystem::path&, const std::string&, const std::filesystem::path&,
                                         bool, bool) const override {
    return {};
  }

 private:
  bool elevated_;
};

// One launcher window whose client area shows `client`; every call is logged.
class FakeDesktop final : public platform::Desktop {
 public:
  // Keeps a reference to the clock, so the clock has to be created first and outlive the desktop.
  explicit FakeDesktop(const test::VirtualClock& clock) : clock_(clock) {}

  // Each flag makes one step of an attempt fail: finding the window, its visibility, raising it,
  // or measuring its client area.
  bool exists = true, visible = true, comes_forward = true, measurable = true;
  // Not at zero, so that mixing up screen and client coordinates shows in the captures and clicks.
  platform::ScreenPoint origin{300, 400};
  // The reported size and the drawn content are separate, so a test that enlarges the window has
  // to set both rect and client.
  platform::ClientRect rect{0, 0, 240, 180};
  Image client{240, 180};
  std::optional<platform::WindowId> covered_by;
  // Runs after the click has been recorded, so it can count clicks and change the window for the
  // next attempt.
  std::function<void(FakeDesktop&)> after_click;

  struct Click {
    platform::ScreenPoint point;
    Clock::duration at;
  };
  // Holds the order of the dpi, find, front and click calls; the fixture adds its progress entry
  // to the same list, so that the two can be compared. Captures are kept separately.
  mutable std::vector<std::string> calls;
  mutable std::vector<Click> clicks;
  mutable std::vector<std::array<std::int32_t, 4>> captures;

  void mark_dpi_aware() const override { calls.push_back("dpi"); }
  std::optional<platform::WindowId> find_window(std::string_view class_name) const override {
    calls.push_back("find " + std::string(class_name));
    return exists ? std::optional(kLauncher) : std::nullopt;
  }
  bool is_window_visible(platform::WindowId) const override { return visible; }
  // Returns the window that is in front afterwards, which need not be the one that was asked for.
  std::optional<platform::WindowId> bring_to_front(platform::WindowId) const override {
    calls.push_back("front");
    return comes_forward ? kLauncher : kOther;
  }
  std::optional<platform::ScreenPoint> client_origin(platform::WindowId) const override {
    return measurable ? std::optional(origin) : std::nullopt;
  }
  std::optional<platform::ClientRect> client_rect(platform::WindowId) const override { return rect; }
  std::optional<std::vector<std::uint8_t>> capture_screen_area(std::int32_t x, std::int32_t y, std::int32_t width,
                                                               std::int32_t height) const override {
    captures.push_back({x, y, width, height});
    // This is how an empty client area turns into a failed capture.
    if (width <= 0 || height <= 0) return std::nullopt;
    Image out(width, height);
    for (std::int32_t row = 0; row < height; ++row)
      for (std::int32_t column = 0; column < width; ++column) {
        // Turns a screen position into a client one: with the origin at x 300, a capture from x
        // 300 reads client column 5 into its own column 5. What lies outside the client area stays
        // black.
        const std::int64_t cx = x - origin.x + column, cy = y - origin.y + row;
        if (cx < 0 || cy < 0 || cx >= client.width || cy >= client.height) continue;
        const std::uint8_t* p = &client.bytes[(cy * client.width + cx) * 4];
        out.set(column, row, {p[0], p[1], p[2]});
      }
    return out.bytes;
  }
  std::optional<platform::WindowId> window_at(platform::ScreenPoint) const override {
    // The point is ignored: a covering window covers every position.
    return covered_by ? covered_by : kLauncher;
  }
  void click_at(std::int32_t x, std::int32_t y) const override {
    calls.push_back("click");
    clicks.push_back({{x, y}, clock_.now() - Clock::time_point{}});
    // click_at is const in the interface, but the hook has to change the desktop. The cast is
    // defined behaviour only as long as the FakeDesktop object itself is not const.
    if (after_click) after_click(const_cast<FakeDesktop&>(*this));
  }

  // The band takes 20 rows and columns 10 to 219, with the red row directly below, so the finder
  // accepts it.
  void draw_button(std::uint32_t first_row = 40) {
    client.band(first_row, 20, 10);
    client.line(first_row + 20, 10, 210, kRed);
  }

 private:
  const test::VirtualClock& clock_;
};

// Runs the loop on the fake desktop with a clock that advances only virtually, so a two-minute
// limit costs no real time. Tests prepare desktop and game_runs, call run, then read clicks,
// progress and elapsed.
class RunGameLoop : public testing::Test {
 protected:
  AutorunOutcome run(Clock::duration duration = 20s, bool elevated = true) {
    FixedElevation elevation(elevated);
    AutorunHost host{&desktop, &clock, &elevation};
    // The lambda reads game_runs at each check, so its answer may change while the loop is
    // running.
    return autorun_run_game(duration, [this] { return game_runs(); },
                            [this](const std::string& text) {
                              progress.push_back(text);
                              desktop.calls.push_back("progress");
                            },
                            host);
  }
  Clock::duration elapsed() const { return clock.now() - Clock::time_point{}; }

  test::VirtualClock clock;
  // Takes the clock by reference, so it must stay declared after it.
  FakeDesktop desktop{clock};
  std::function<bool()> game_runs = [] { return false; };
  std::vector<std::string> progress;
};

std::string failed_text(std::string_view reason) {
  return std::string(kRunGameFailedPrefix) + std::string(reason) + ".";
}

TEST_F(RunGameLoop, ANonElevatedRunnerTouchesNothing) {
  // The button is there to be found, so the idle desktop is due to the missing elevation alone.
  desktop.draw_button();
  AutorunOutcome outcome = run(20s, /*elevated=*/false);
  EXPECT_EQ(outcome.kind, AutorunOutcome::Kind::not_elevated);
  EXPECT_TRUE(desktop.calls.empty());
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(clock.pauses().empty());
}

TEST_F(RunGameLoop, AGameAlreadyRunningIsReportedBeforeAnyWindowIsSought) {
  desktop.draw_button();
  game_runs = [] { return true; };
  EXPECT_EQ(run().kind, AutorunOutcome::Kind::game_started);
  // The exact list shows the order: DPI awareness first, then the check for the game, and no
  // search for a window after that.
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"dpi"}));
}

// Each setup breaks one step and draws the button where a later step would otherwise fail first.
// With the window behind and no button visible, not being in front is the reason reported.
TEST_F(RunGameLoop, TheLastReasonIsReportedAtTheDeadline) {
  struct Case {
    const char* name;
    std::function<void(FakeDesktop&)> setup;
    std::string_view reason;
  };
  const Case cases[] = {
      {"no window", [](FakeDesktop& d) { d.exists = false; }, kNoWindowReason},
      {"hidden window", [](FakeDesktop& d) { d.visible = false, d.draw_button(); }, kNoWindowReason},
      {"stays behind, no button", [](FakeDesktop& d) { d.comes_forward = false; }, kNotInFrontReason},
      {"in front, no button", [](FakeDesktop&) {}, kButtonHiddenReason},
      {"cannot measure", [](FakeDesktop& d) { d.measurable = false, d.draw_button(); }, kNotMeasuredReason},
      {"empty client area", [](FakeDesktop& d) { d.rect = {0, 0, 0, 180}, d.draw_button(); }, kNotCapturedReason},
      {"covered", [](FakeDesktop& d) { d.covered_by = kOther, d.draw_button(); }, kButtonCoveredReason},
      {"button below 260 rows", [](FakeDesktop& d) {
         // The band starts at row 262, but the capture ends with row 259. The window itself is
         // tall enough, so only the size of the capture hides the button.
         d.rect = {0, 0, 240, 400}, d.client = Image(240, 400), d.draw_button(262);
       }, kButtonHiddenReason},
  };
  for (const Case& c : cases) {
    // A new clock and desktop for each case, as time and recorded clicks would otherwise carry
    // over.
    test::VirtualClock case_clock;
    FakeDesktop fake(case_clock);
    c.setup(fake);
    FixedElevation elevation(true);
    AutorunOutcome outcome = autorun_run_game(
        20s, [] { return false; }, [](const std::string&) {}, AutorunHost{&fake, &case_clock, &elevation});
    EXPECT_EQ(outcome.kind, AutorunOutcome::Kind::failed) << c.name;
    EXPECT_EQ(outcome.reason, failed_text(c.reason)) << c.name;
    EXPECT_TRUE(fake.clicks.empty()) << c.name;
    EXPECT_GE(case_clock.now() - Clock::time_point{}, 20s) << c.name;
    // The loop may pass its deadline, but by less than a second.
    EXPECT_LT(case_clock.now() - Clock::time_point{}, 21s) << c.name;
  }
}

TEST_F(RunGameLoop, CapturesAtMostTheTopLeft260PixelsOfTheClientArea) {
  // Wider and higher than 260, so both sides of the capture have to be cut down.
  desktop.rect = {0, 0, 500, 300};
  desktop.client = Image(500, 300);
  desktop.draw_button();
  game_runs = [this] { return !desktop.clicks.empty(); };
  EXPECT_EQ(run().kind, AutorunOutcome::Kind::game_started);
  ASSERT_FALSE(desktop.captures.empty());
  EXPECT_EQ(desktop.captures[0], (std::array<std::int32_t, 4>{300, 400, 260, 260}));
  // The band spans columns 10..219 and rows 40..59.
  ASSERT_EQ(desktop.clicks.size(), 1u);
  // The middle of the band is (10 + 219) / 2 = 114 and (40 + 59) / 2 = 49, rounded down. The click
  // adds the window's origin, which gives 414, 449.
  EXPECT_EQ(desktop.clicks[0].point, (platform::ScreenPoint{300 + 114, 400 + 49}));
}

TEST_F(RunGameLoop, ClicksAtMostEveryEightSecondsAndReportsProgressOnce) {
  desktop.draw_button();
  game_runs = [this] { return desktop.clicks.size() >= 3; };
  EXPECT_EQ(run(120s).kind, AutorunOutcome::Kind::game_started);
  ASSERT_EQ(desktop.clicks.size(), 3u);
  // The first attempt clicks after its pause and the raise.
  EXPECT_EQ(desktop.clicks[0].at, 950ms);
  for (std::size_t i = 1; i < desktop.clicks.size(); ++i) {
    const auto gap = desktop.clicks[i].at - desktop.clicks[i - 1].at;
    // Attempts come at intervals, so a click can fall a little after the eight seconds but never
    // before them.
    EXPECT_GE(gap, 8s);
    EXPECT_LT(gap, 9s);
  }
  EXPECT_EQ(progress, (std::vector<std::string>{std::string(kPressingRunGameText)}));
  // Progress comes just before the first click.
  auto first_click = std::find(desktop.calls.begin(), desktop.calls.end(), "click");
  // Guards the step back on the next line, which is undefined at the start of the list.
  ASSERT_NE(first_click, desktop.calls.begin());
  EXPECT_EQ(*(first_click - 1), "progress");
}

TEST_F(RunGameLoop, GivesUpTwentyFiveSecondsAfterAThirdClickWithoutEffect) {
  desktop.draw_button();
  // After the third click the button is gone behind a dialog.
  desktop.after_click = [](FakeDesktop& d) {
    // Blank content means that no later attempt finds the button, so there is no fourth click and
    // the 25 seconds run from the third.
    if (d.clicks.size() == 3) d.client = Image(240, 180);
  };
  AutorunOutcome outcome = run(120s);
  EXPECT_EQ(outcome.kind, AutorunOutcome::Kind::failed);
  EXPECT_EQ(outcome.reason, kRunGameGaveUpText);
  ASSERT_EQ(desktop.clicks.size(), 3u);
  EXPECT_GT(elapsed() - desktop.clicks[2].at, 25s);
  EXPECT_LT(elapsed() - desktop.clicks[2].at, 26s);
  // The limit of 120 seconds is still far away, so the loop gave up on its own account and with
  // its own text.
  EXPECT_LT(elapsed(), 120s);
  EXPECT_EQ(progress.size(), 1u);
}

TEST_F(RunGameLoop, TwoClicksWithoutEffectWaitForTheDeadline) {
  desktop.draw_button();
  desktop.after_click = [](FakeDesktop& d) {
    // The window vanishes after the second click, so the third one, which would start the 25
    // second limit, never happens and the run lasts to its deadline.
    if (d.clicks.size() == 2) d.exists = false;
  };
  AutorunOutcome outcome = run(60s);
  EXPECT_EQ(outcome.reason, failed_text(kNoWindowReason));
  EXPECT_EQ(desktop.clicks.size(), 2u);
  EXPECT_GE(elapsed(), 60s);
}

TEST_F(RunGameLoop, AGameSeenAtTheDeadlineCountsAsStarted) {
  desktop.exists = false;
  // Turns true exactly when the 20 seconds are over. Only a check made at the deadline or later
  // can see it, so the loop has to look once more before it reports a failure.
  game_runs = [this] { return clock.now() - Clock::time_point{} >= 20s; };
  EXPECT_EQ(run(20s).kind, AutorunOutcome::Kind::game_started);
}

}  // namespace
}  // namespace kvn::runner
