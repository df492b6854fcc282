// The small JSON journals a launch leaves in the product folder (what the
// last launch did, for the user and for support), each copied beside the
// session's status.json when the runner runs as a managed run, and the rule
// that turns an early game exit into a launch failure.
//
//   KVN_TRY(write_last_direct_launch(product, "last-direct-launch.json", journal));
//   if (auto failure = exited_before_ready_error(graphics, journal)) ...
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "prepared/steam_launch.h"

namespace kvn::runner {

inline constexpr std::string_view kExitedBeforeReadyMessage =
    "KVN_RUNTIME_EXITED: Процесс ZARO 26 завершился до подтверждения запуска. Проверьте журнал "
    "last-direct-launch.json.";

[[nodiscard]] Status write_last_direct_launch(const std::filesystem::path& product, std::string_view file_name,
                                              const nlohmann::json& value);

// A graphics failure text wins; else the early-exit text when the journal's
// launch.status is "exitedBeforeReady"; else none.
std::optional<std::string> exited_before_ready_error(const std::optional<std::string>& graphics,
                                                     const nlohmann::json& journal);

// The observation's JSON form with its keys in byte order (absent optional
// values left out).
nlohmann::json launch_observation_json(const prepared::LaunchObservation& observation);

}  // namespace kvn::runner
