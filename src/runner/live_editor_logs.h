// Following Live Editor's text logs during a ZARO 26 launch. The runner never
// talks to Live Editor: it learns that Live Editor is ready for this
// installation, waits for a sign-in, found the game window, or saw the game
// lose its D3D12 device only from the text Live Editor appends to the files
// of its Logs folder. A baseline (path -> size) is taken before Live Editor
// is opened; every later read covers what was written since then.
//
//   KVN_ASSIGN_OR_RETURN(LogBaseline launcher_logs, list_live_editor_logs(editor, is_editor_launcher_log));
//   ... open Live Editor ...
//   KVN_TRY(wait_for_live_editor_ready(editor, launcher_logs, game_folder, editor_pid, host));
//   bool window = watch_game_window_marker(editor, launcher_logs, game_folder, observation, host);
//   Result<bool> device_lost = scan_session_logs_after_exit(editor, session_logs);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "prepared/steam_host.h"
#include "prepared/steam_launch.h"

namespace kvn::runner {

// Every log file of one kind with its size when listed, in path order.
using LogBaseline = std::map<std::filesystem::path, std::uint64_t>;
using LogNameTest = bool (*)(std::string_view file_name);

inline constexpr std::uint64_t kMaxNewLogBytes = 4194304;
// New text of all the files of one poll together: many new files of up to
// kMaxNewLogBytes each would otherwise hold hundreds of MiB on every poll.
inline constexpr std::uint64_t kMaxNewLogBytesPerPoll = 8 * kMaxNewLogBytes;
inline constexpr std::chrono::seconds kEditorReadyDeadline{120};
inline constexpr std::chrono::seconds kSignInDeadline{300};
inline constexpr std::chrono::milliseconds kEditorReadyPoll{400};
inline constexpr std::chrono::seconds kGameWindowDeadline{35};
inline constexpr std::chrono::milliseconds kGameWindowPoll{500};

inline constexpr std::string_view kLogTooLargeMessage = "Журнал Live Editor слишком велик для проверки запуска.";
inline constexpr std::string_view kEditorEndedMessage =
    "Live Editor завершился до готовности. Проверьте его журнал и совместимость с ZARO26.";
inline constexpr std::string_view kEditorSignInMessage =
    "KVN_RUNTIME_AUTH: Live Editor ожидает вход в собственный аккаунт с правом доступа к этой версии. Это "
    "отдельный сервис, не подписка KORVANE. Завершите вход в его окне, закройте компонент и снова нажмите "
    "«Играть».";
inline constexpr std::string_view kEditorNotReadyMessage =
    "Компонент запуска ожидает подтверждения в своём окне либо выбрал другую установку ZARO26. Проверьте "
    "открытое окно и выбранную игру. Затем закройте компонент и нажмите «Играть» в лаунчере. Игра ещё не "
    "запускалась.";

// "live_editor_launcher_..." (exact case).
bool is_editor_launcher_log(std::string_view file_name);
// "live_editor_..." but not a launcher log.
bool is_editor_session_log(std::string_view file_name);

// The files of <editor>/Logs that pass the test; empty when there is no such folder.
[[nodiscard]] Result<LogBaseline> list_live_editor_logs(const std::filesystem::path& live_editor, LogNameTest test);

// One text per file grown since the baseline (a new or shortened file from
// its start), decoded as UTF-8 with invalid bytes replaced, read only up to
// the size listed now; more than kMaxNewLogBytes in one file, or more than
// kMaxNewLogBytesPerPoll in all, fails.
[[nodiscard]] Result<std::vector<std::string>> follow_live_editor_log(const std::filesystem::path& live_editor,
                                                                      LogNameTest test, const LogBaseline& baseline);

// Trimmed, without "\\?\" prefixes and trailing separators, "/" as "\", lower-cased.
std::string normalize_install_dir(std::string_view folder);

// The text holds "STATUS_WAITING_FOR_GAME" and a "Game Install Dir:" line naming this folder.
bool check_editor_game_dir(std::string_view text, const std::filesystem::path& game_folder);

// One text is ready for this folder, holds "Game Window Found" and no "Injection failed".
bool find_editor_log_markers(const std::vector<std::string>& texts, const std::filesystem::path& game_folder);

// A line holding "DX12 Error" and, in any ASCII case, "0X887A0005".
bool scan_graphics_errors(std::string_view text);

// Polls the launcher logs every kEditorReadyPoll until one is ready for the
// game folder, writing "waiting_auth" / "waiting_editor" on each change of
// the sign-in state; 120 s, extended once to 300 s from the first sign-in wait.
[[nodiscard]] Status wait_for_live_editor_ready(const std::filesystem::path& live_editor, const LogBaseline& baseline,
                                                const std::filesystem::path& game_folder, std::uint32_t editor_pid,
                                                const prepared::SteamHost& host);

// Whether Live Editor's log shows the game window within kGameWindowDeadline;
// read failures count as no text. Never fails.
bool watch_game_window_marker(const std::filesystem::path& live_editor, const LogBaseline& baseline,
                              const std::filesystem::path& game_folder, const prepared::LaunchObservation& observation,
                              const prepared::SteamHost& host);

// Whether the session logs' new text shows the lost device; a failure is the read failure's text.
[[nodiscard]] Result<bool> scan_session_logs_after_exit(const std::filesystem::path& live_editor,
                                                        const LogBaseline& baseline);

}  // namespace kvn::runner
