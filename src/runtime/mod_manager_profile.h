// Tarsa Mod Manager keeps its state in two JSON files in its program folder:
// "Tarsa Mod Manager.json" (profiles per game, the profile last used, the
// known game executables) and "Tarsa Mod Manager ZARO26.json" (its ZARO 26
// settings, among them the link to Live Editor). Before the runner opens a
// manager it points these at the package: a ZARO 26 profile named after the
// package, selected, whose applied mods hold the package's mod files,
// enabled, where the package's earlier entries stood.
//
// The runner recognises its own entries by the main mod's name (ASCII case
// ignored), by the package's own prefix "KVN-<project>-", and by the prefix
// of each additional kind the package provides. Applying the same package
// twice gives the same document as applying it once.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json settings, read_json_file(folder / kModManagerSettingsFile));
//   KVN_TRY(apply_profile_to_mod_manager_settings(settings, profile, "KVN-proj-2.tarsamod", {}, game));
//   KVN_TRY(write_json_file_atomic(folder / kModManagerSettingsFile, settings));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kvn::runtime {

inline constexpr std::string_view kModManagerSettingsFile = "Tarsa Mod Manager.json";
inline constexpr std::string_view kModManagerGameSettingsFile = "Tarsa Mod Manager ZARO26.json";
inline constexpr std::string_view kModManagerExe = "Tarsa Mod Manager.exe";

// "KVN-" + safe_mod_file_name(projectId, else "project") + "-".
std::string own_mod_prefix(const nlohmann::json& package_profile);

// Edits the "Tarsa Mod Manager.json" document in memory. `addon_mod_files`
// are in AddonModKind row order, each beginning with its row's prefix; an
// empty `game_exe` leaves GamesConfig alone. After a failure the document
// may hold part of the changes and is not to be written.
[[nodiscard]] Status apply_profile_to_mod_manager_settings(nlohmann::json& settings,
                                                           const nlohmann::json& package_profile,
                                                           std::string_view main_mod_file,
                                                           const std::vector<std::string>& addon_mod_files,
                                                           const std::filesystem::path& game_exe);

// Points "Tarsa Mod Manager ZARO26.json" at Live Editor: LiveEditorConfig
// gets AutoLaunchLiveEditor true and LauncherPath the folder's
// "Launcher.exe". A document that is not an object, or a LiveEditorConfig
// that is not one, fails with `damaged`.
[[nodiscard]] Status point_mod_manager_at_live_editor(nlohmann::json& game_settings,
                                                      const std::filesystem::path& live_editor,
                                                      std::string_view damaged);

}  // namespace kvn::runtime
