// The managed run: the launcher's own executable started by a launch
// session with "managed-play" and the session's request.json. It runs the
// package runner in this process with the environment the runner expects
// (the package folder, the status file, the disclaimer flag) and reports
// the first and the last stage in the session's status.json. Nothing is
// printed; the exit code is 0 or 1.
//
//   if (auto code = runner::run_managed_play_mode(args)) return *code;   // before any window exists
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "runner/elevation.h"
#include "runner/game_exe.h"

namespace kvn::runner {

// The exit code when argument 1 is exactly "managed-play"; none otherwise,
// and the normal start goes on.
std::optional<int> run_managed_play_mode(const RunnerArgs& args, const Elevation& elevation = system_elevation());

[[nodiscard]] Status read_launch_request(const RunnerArgs& args, const Elevation& elevation = system_elevation());

[[nodiscard]] Status run_managed_package(const std::string& package, const std::string& status_file,
                                         bool show_disclaimer, const RunnerArgs& args,
                                         const Elevation& elevation = system_elevation());

}  // namespace kvn::runner
