// Which folder is the mods library, and whether a folder may be one: the
// folder named by `modsLibraryPath`; when none is configured, the older
// location "Library" in the launcher data folder if it still holds
// library.sqlite; otherwise "Mods" beside the launcher's executable. It may
// never be, lie inside or contain a game folder. Nothing is cached: every
// call reads launcher-settings.json again.
//
//   KVN_ASSIGN_OR_RETURN(fs::path library, app::mods_library_dir(data_dir));
//   KVN_TRY(app::prepare_library_dir(library));
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "records/launcher_settings.h"

namespace kvn::app {

namespace fs = std::filesystem;

// "Mods" beside the running executable (not created here).
[[nodiscard]] Result<fs::path> default_mods_library_dir();

// The configured text when it is not blank, else the older "Library" folder
// of the data folder when it holds library.sqlite, else `default_dir`.
[[nodiscard]] fs::path library_dir_or_legacy(const std::optional<std::string>& configured, const fs::path& data_dir,
                                             const fs::path& default_dir);

// The current library folder, checked against the configured game folders.
// An older library whose library.sqlite cannot be looked at (anything but
// "not found") fails with the system's text rather than counting as absent.
[[nodiscard]] Result<fs::path> mods_library_dir(const fs::path& data_dir);

// Links refused; an absolute path ending in a name without ".." components;
// not equal to, inside or around a game folder of `settings` (its JSON value
// form), compared as text without regard to letter case or separator kind.
[[nodiscard]] Status check_library_path(const fs::path& folder, const nlohmann::json& settings);

// Links refused, the folder created with its parents, and proved writable by
// a probe file that is created and removed at once.
[[nodiscard]] Status prepare_library_dir(const fs::path& folder);

// Every game folder checked and replaced by its resolved form (blank ones
// dropped), then the library folder checked alone and against each game
// folder and replaced by its resolved form. The first refusal is the result.
[[nodiscard]] Result<records::LauncherSettings> normalize_launcher_settings(const records::LauncherSettings& settings);

// What must not use the library while it moves: the launch status reply
// (its `active` member) and whether the game or Play.exe runs.
struct LibraryMoveGuards {
  std::function<Result<nlohmann::json>(const fs::path& data_dir)> read_launch_status;
  std::function<Result<bool>()> is_game_running;
};

// Saves the settings, first moving the library when `modsLibraryPath` (the
// default folder when absent) names another folder than the current one.
// The target folder is checked and created before anything else; a failed
// move leaves the settings file as it was. The current folder's text is kept
// only when both folders resolve to one; otherwise the chosen folder stands.
// The caller holds operation_lock.
// Answers the record as written (its `modsLibraryPath` always set).
[[nodiscard]] Result<records::LauncherSettings> apply_launcher_settings(const fs::path& data_dir,
                                                                        const records::LauncherSettings& settings,
                                                                        const LibraryMoveGuards& guards);
// The same with the launcher's real launch status and game-running check.
[[nodiscard]] Result<records::LauncherSettings> apply_launcher_settings(const fs::path& data_dir,
                                                                        const records::LauncherSettings& settings);

}  // namespace kvn::app
