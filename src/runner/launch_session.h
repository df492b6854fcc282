// The launcher's side of a launch session: what the window polls to follow a
// managed run, and what install, uninstall and a library move ask before they
// change anything. The session is described by files only: active-launch.json
// in the launcher data folder names the session and the managed run's process
// id, and launches/<session>/status.json holds its stage.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json status, runner::read_launch_session_status(data_dir));
//   bool active = status.is_object() && status.value("active", false);
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kvn::runner {

inline constexpr const char* kVanishedRunMessage =
    "Процесс запуска завершился неожиданно. Проверьте журнал запуска и повторите попытку.";

// True while a process with this id exists; only the id is compared.
Result<bool> process_id_is_running(std::uint32_t pid);

// JSON null when no launch was ever recorded; otherwise the session's status
// object with `session`, `releaseId` and `active` added. A managed run that
// vanished before a terminal stage is reported as "failed" (the files stay
// as they are).
Result<nlohmann::json> read_launch_session_status(const std::filesystem::path& data_dir);

}  // namespace kvn::runner
