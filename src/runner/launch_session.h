// The launcher's side of a launch session: what the window polls to follow a
// managed run, and what install, uninstall and a library move ask before they
// change anything. The session is described by files only: active-launch.json
// in the launcher data folder names the session and the managed run's process
// id, and launches/<session>/status.json holds its stage.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json status, runner::read_launch_session_status(data_dir));
//   bool active = status.is_object() && status.value("active", false);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "runner/elevation.h"

namespace kvn::runner {

inline constexpr const char* kVanishedRunMessage =
    "Процесс запуска завершился неожиданно. Проверьте журнал запуска и повторите попытку.";

inline constexpr const char* kLaunchBusyMessage = "Запуск уже выполняется.";
inline constexpr const char* kLaunchActiveMessage = "Дождитесь завершения текущего запуска или закройте игру.";

// The body of "launch": checks the installed release again, writes the new
// session's status.json ("verifying") and request.json, starts the managed
// run (the launcher's own executable with "managed-play") without waiting
// for it, and records it in active-launch.json. Answers {pid, releaseId,
// session}. One start at a time per user (launch-request.lock).
Result<nlohmann::json> start_launch_session(const std::filesystem::path& data_dir,
                                            const std::filesystem::path& library_dir, const std::string& release_id,
                                            const std::filesystem::path& game_exe,
                                            const Elevation& elevation = system_elevation());

// Starts the launcher's own executable through the elevation prompt with
// these arguments; the started process's id.
Result<std::uint32_t> start_elevated_helper(const std::vector<std::string>& args,
                                            const Elevation& elevation = system_elevation());

// True while a process with this id exists; only the id is compared.
Result<bool> process_id_is_running(std::uint32_t pid);

// How far the clocks that date a session may disagree: the process start
// time counts in system ticks and a file's time in the file system's steps.
inline constexpr std::chrono::seconds kSessionStartSlack{5};
// The longest a start may take from the session's id to its managed run:
// an elevation prompt waits for the user's answer.
inline constexpr std::chrono::minutes kManagedRunStartWindow{10};

// The key of active-launch.json, beside the record's own, that keeps the
// managed run's start mark (platform::process_start_mark) as the start took
// it; records written before it was kept have none.
inline constexpr const char* kRunStartKey = "runStart";

// Whether the session's managed run still lives. With the run's start mark
// recorded: a live process of that id with that mark, so a step of the
// system clock since changes nothing. Without one (an older record): a live
// process of that id that started after the session's start (the time in
// its id) and before both `recorded` (when active-launch.json was written,
// when known) and the end of kManagedRunStartWindow, each give or take
// kSessionStartSlack. Any copy of the launcher answers the same, and a later
// process given the same id is not the run. A session id without its time,
// or with one past what the clock counts, names no process of ours, and so
// does a mark that is not text.
Result<bool> session_process_is_alive(const std::string& session, std::uint32_t pid,
                                      std::optional<std::chrono::system_clock::time_point> recorded,
                                      const nlohmann::json& start_mark = nullptr);

// JSON null when no launch was ever recorded; otherwise the session's status
// object with `session`, `releaseId` and `active` added. A managed run that
// vanished before a terminal stage is reported as "failed" (the files stay
// as they are). Once the run is not alive, a session whose record or status
// cannot be read is a vanished one too (`session` and `releaseId` null when
// the record itself is unreadable), so it never blocks the next launch,
// an install or an uninstall.
Result<nlohmann::json> read_launch_session_status(const std::filesystem::path& data_dir);

}  // namespace kvn::runner
