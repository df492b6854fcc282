// The checks of a package that carries its own prepared Tarsa Mod Manager
// ("Package/Mod Manager"): the program files are there, the manager's
// settings were saved by the expected version and select exactly the
// profile and the mods the package profile names, and the mod files exist.
// The package manifest check runs it for every such package.
//
//   KVN_TRY(check_packaged_mod_manager(package, profile));
//   KVN_ASSIGN_OR_RETURN(std::string main_mod, check_packaged_main_mod(profile));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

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

}  // namespace kvn::runtime
