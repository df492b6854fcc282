// Pressing the "Run Game" button of Live Editor's launcher window for the
// player: find the window by its class, bring it forward, copy the top-left
// 260 x 260 pixels of its client area, look for the button by colour (a
// band of blue rows with a red row just below), make sure nothing covers
// the point, click, and click again at most every 8 seconds until the game
// runs. It acts only in an elevated runner; when it gives up it says why,
// in a text the launch shows the player.
//
//   AutorunOutcome outcome = autorun_run_game(std::chrono::seconds(120), game_runs, report);
//   if (outcome.kind == AutorunOutcome::Kind::failed) show(outcome.reason + kPressRunGameHint);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "prepared/steam_host.h"
#include "runner/elevation.h"

namespace kvn::runner {

struct AutorunOutcome {
  enum class Kind { game_started, not_elevated, failed };
  Kind kind = Kind::failed;
  std::string reason;  // only for failed
};

// What the automation drives; the machine's by default.
struct AutorunHost {
  const platform::Desktop* desktop = nullptr;
  const prepared::LaunchClock* clock = nullptr;
  const Elevation* elevation = nullptr;
};
const AutorunHost& system_autorun_host();

inline constexpr std::string_view kLauncherWindowClass = "LiveEditorLauncherWC";
inline constexpr std::string_view kPressingRunGameText = "Нажимаем Run Game в Live Editor…";
inline constexpr std::string_view kRunGameFailedPrefix = "Не удалось нажать Run Game: ";
inline constexpr std::string_view kRunGameGaveUpText = "Live Editor не запустил игру после нажатия Run Game.";
// Why the last attempt did not click.
inline constexpr std::string_view kNoWindowReason = "окно Live Editor не появилось";
inline constexpr std::string_view kNotInFrontReason = "окно Live Editor не вышло на передний план";
inline constexpr std::string_view kNotMeasuredReason = "не удалось измерить окно Live Editor";
inline constexpr std::string_view kNotCapturedReason = "не удалось снять картинку окна Live Editor";
inline constexpr std::string_view kButtonHiddenReason =
    "кнопка Run Game не видна (возможно, Live Editor ждёт вход или ответ в диалоге)";
inline constexpr std::string_view kButtonCoveredReason = "кнопку Run Game закрыло другое окно";

inline constexpr std::uint32_t kCaptureLimit = 260;

// `game_started` answers whether the game runs; `progress` is called once,
// just before the first click, with kPressingRunGameText.
AutorunOutcome autorun_run_game(std::chrono::steady_clock::duration duration,
                                const std::function<bool()>& game_started,
                                const std::function<void(const std::string&)>& progress,
                                const AutorunHost& host = system_autorun_host());

// ---- the button in a captured area (width * height pixels, 4 bytes each:
// blue, green, red, reserved; top row first) ----

struct BlueRowRun {
  std::uint32_t first_row = 0;
  std::uint32_t last_row = 0;  // inclusive
  std::uint32_t left = 0;      // the first blue column of first_row
  bool operator==(const BlueRowRun&) const = default;
};

// Where to click, relative to the area's top-left corner.
struct ButtonPoint {
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  bool operator==(const ButtonPoint&) const = default;
};

bool is_blue_pixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red);
bool is_red_pixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red);

// The runs of blue rows, top to bottom.
std::vector<BlueRowRun> blue_row_runs(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                      std::uint32_t height);

// The button's click point; none when the buffer is shorter than the area
// or no run qualifies.
std::optional<ButtonPoint> find_run_game_button(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                std::uint32_t height);

}  // namespace kvn::runner
