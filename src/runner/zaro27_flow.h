// The launch of a ZARO 27 package. The runner never starts this game
// itself: it installs and configures Live Editor, stages the prepared
// archives ("KVNPrepared"), points Live Editor's game start parameters at
// them, places the loader, opens Live Editor's launcher and lets its "Run
// Game" button start the game (pressed for the player with
// "--auto-run-game"). It then watches for the game, puts the start
// parameters back and removes the loader once the game has ended. The
// legacy runtime ("live-editor-legacy") only installs, configures and opens
// Live Editor.
//
//   KVN_TRY(launch_zaro27_package(context));
//
// From the moment the start parameters are changed, every way out of the
// flow puts them back (when still as written) and removes a loader this
// launch placed once no ZARO27.exe runs; a failure there never hides the
// flow's own error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "runner/run_game_button.h"
#include "runner/runner_modes.h"
#include "runtime/runtime_host.h"

namespace kvn::runner {

inline constexpr std::string_view kZaro27RuntimeMessage =
    "ZARO 27 Play.exe требует подготовленные архивы или бинарную выгрузку для Live Editor.";
inline constexpr std::string_view kInvalidDisclaimerMessage = "Invalid disclaimer preference";
// KVN_SHOW_DISCLAIMER: "true" or "false"; nothing when unset or not UTF-8;
// any other value is kInvalidDisclaimerMessage.
Result<std::optional<bool>> disclaimer_preference();
inline constexpr std::string_view kNoBuildIdMessage = "Нет номера сборки.";
inline constexpr std::string_view kBadGenerationMessage = "Некорректная папка подготовленных архивов.";
inline constexpr std::string_view kNoEditorParamsMessage =
    "В le_config.json Live Editor нет параметров запуска игры.";
inline constexpr std::string_view kLegacyLauncherOpenedMessage =
    "Live Editor ZARO 27 открыт. Нажмите Run Game в его окне. Подключение к игре проверяется самим Live Editor; "
    "запуск в игре пока не подтверждён.";
inline constexpr std::string_view kPreparedLauncherOpenedMessage =
    "Live Editor ZARO 27 открыт. Нажмите Run Game в его окне: игра запустится с подготовленными архивами мода. Не "
    "закрывайте это окно до конца игры.";
inline constexpr std::string_view kPressRunGameHint = " Нажмите Run Game в окне Live Editor.";
inline constexpr std::string_view kGameNotSeenMessage =
    "Live Editor закрыт или игра не запущена через Run Game. Нажмите «Играть» ещё раз.";

// launcher.params of le_config.json before and after the launch changed it.
struct EditorParamsBackup {
  std::string previous;
  std::string written;
  bool operator==(const EditorParamsBackup&) const = default;
};

// The start parameters with every "-dataPath <folder>" pair dropped and
// "-dataPath <generation>" appended as one token, white space (Unicode
// White_Space) collapsed to single blanks.
std::string params_with_data_path(std::string_view previous, std::string_view generation);

[[nodiscard]] Result<EditorParamsBackup> set_editor_launch_params(
    const std::filesystem::path& live_editor, std::string_view generation,
    const runtime::RuntimeHost& host = runtime::system_runtime_host());

// Puts `previous` back only while launcher.params is still `written`.
[[nodiscard]] Status restore_editor_launch_params(const std::filesystem::path& live_editor,
                                                  const EditorParamsBackup& backup,
                                                  const runtime::RuntimeHost& host = runtime::system_runtime_host());

// What the flow drives besides files: processes and time, the Run Game
// automation, opening Live Editor's launcher, messages and printed lines.
struct Zaro27Host {
  runtime::RuntimeHost runtime;
  AutorunHost autorun;
  std::function<Result<std::uint32_t>(const std::filesystem::path&, std::string_view)> open_program;
  std::function<void(const std::string&)> show_message;           // returns when it was closed
  std::function<void(const std::string&)> show_message_detached;  // returns at once
  std::function<void(const std::string&)> print;
};
const Zaro27Host& system_zaro27_host();

// With the context's process list and clock and the machine's desktop.
[[nodiscard]] Status launch_zaro27_package(const RunnerContext& context);
[[nodiscard]] Status launch_zaro27_package(const RunnerContext& context, const Zaro27Host& host);

}  // namespace kvn::runner
