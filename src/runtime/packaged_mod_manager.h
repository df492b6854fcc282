// A package that carries its own prepared Tarsa Mod Manager
// ("Package/Mod Manager"). The checks: the program files are there, the
// manager's settings were saved by the expected version and select exactly
// the profile and the mods the package profile names, and the mod files
// exist; the package manifest check runs them for every such package. The
// setup: a per-build copy of the manager in the product folder
// (Packages/<project>/<build>/Mod Manager) brought up to date from the
// package, its settings pointed at the package's profile, Live Editor and
// game, the previous settings kept in Backups/<uuid> beside the copy.
//
//   KVN_TRY(check_packaged_mod_manager(package, profile));
//   KVN_ASSIGN_OR_RETURN(fs::path exe, setup_packaged_mod_manager(package, product, manifest, game, editor));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "runtime/runtime_host.h"

namespace kvn::runtime {

// The additional mod files a package profile may name beside its main mod.
struct AddonModKind {
  std::string_view key;          // package profile key
  std::string_view prefix;       // file name prefix
  std::string_view description;  // used in messages
};
inline constexpr AddonModKind kAddonModKinds[] = {
    {"worldModFile", "KVN-World-", "мод баннеров, флагов и шарфов"},
    {"kitModFile", "KVN-Kits-", "мод форм"},
};

inline constexpr std::string_view kManagerDirectory = "Package/Mod Manager";
inline constexpr std::string_view kManagerModsPrefix = "Package/Mod Manager/Mods/ZARO26/";
inline constexpr std::string_view kManagerProgramVersion = "16.3.0.0";
inline constexpr std::string_view kManagerProgramFiles[] = {"Tarsa Mod Manager.exe", "DirectWriteForwarder.dll",
                                                            "ijwhost.dll", "vcruntime140_cor3.dll"};

// The main mod file's name below the mods folder.
[[nodiscard]] Result<std::string> check_packaged_main_mod(const nlohmann::json& profile);

// The additional mods the profile names, as (row, file name) in row order.
[[nodiscard]] Result<std::vector<std::pair<const AddonModKind*, std::string>>> check_packaged_mod_file(
    const nlohmann::json& profile);

[[nodiscard]] Status check_packaged_mod_manager(const std::filesystem::path& package, const nlohmann::json& profile);

// The copy of a build's manager: product/Packages/<safe project>/<buildId>/Mod Manager.
std::filesystem::path packaged_mod_manager_copy(const std::filesystem::path& product, std::string_view project_id,
                                                std::string_view build_id);

// Brings the build's copy up to date and points its settings at this
// package; the copy's "Tarsa Mod Manager.exe". When the second settings file
// cannot be written the first one gets its previous bytes back.
[[nodiscard]] Result<std::filesystem::path> setup_packaged_mod_manager(
    const std::filesystem::path& package, const std::filesystem::path& product, const nlohmann::json& manifest,
    const std::filesystem::path& game_exe, const std::filesystem::path& live_editor,
    const RuntimeHost& host = system_runtime_host());

}  // namespace kvn::runtime
