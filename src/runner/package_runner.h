// The package runner's entry: the same program is a release package's
// Play.exe, its install executable ("[1] ..."), and the logic of the
// launcher's managed run. It works out its folders, answers the two Steam
// overlay options, relaunches itself elevated where a ZARO 27 package
// needs it, checks the package against its manifest, takes the runner lock
// (package-install.lock in the product folder, one runner per user at a
// time) and hands over to one mode.
//
//   int main(int argc, char** argv) {
//     auto ran = runner::package_runner_main(RunnerArgs(argv, argv + argc));
//     ...
//   }
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "runner/elevation.h"
#include "runner/game_exe.h"

namespace kvn::runner {

inline constexpr std::string_view kRunnerLockFile = "package-install.lock";
inline constexpr std::string_view kRunnerBusyMessage = "Другой установщик или запускатель уже работает.";
inline constexpr std::string_view kInstallOnlyDoneMessage =
    "Live Editor и файлы проекта установлены. Теперь откройте запускатель мода из этой папки.";

// `args` are the process arguments, the program's own name first.
[[nodiscard]] Status package_runner_main(const RunnerArgs& args, const Elevation& elevation = system_elevation());

// True when an elevated copy was started; the caller then ends at once.
bool self_elevate_runner(const RunnerArgs& args, const std::filesystem::path& package,
                         const std::filesystem::path& exe, const Elevation& elevation = system_elevation());

[[nodiscard]] Status relaunch_elevated(const std::filesystem::path& exe, const std::string& parameters,
                                       const Elevation& elevation = system_elevation());

bool exe_is_play_exe(std::string_view file_name);
bool has_play_arg(const RunnerArgs& args);
bool has_verify_only_arg(const RunnerArgs& args);
bool has_auto_run_game_arg(const RunnerArgs& args);

// The path only when it names an existing regular file (no folder, no link).
std::optional<std::filesystem::path> existing_file_or_none(const std::optional<std::filesystem::path>& path);

}  // namespace kvn::runner
