// The checks of an unpacked release package before anything is installed or
// started: the folder holds exactly what Package/manifest.json lists (size
// and SHA-256 of each file, nothing more), the profile (Package/profile.json)
// agrees with the manifest, and the launch descriptor (Package/direct.json)
// agrees with the profile and the package's files.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json manifest, validate_package_manifest(package));
//   KVN_ASSIGN_OR_RETURN(nlohmann::json direct, read_direct_launch_descriptor(package, profile));
//
// Listing tests ignore letter case (the manifest key set holds lower-cased
// paths); sizes, digests and descriptor comparisons do not. Nothing here
// changes the package.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "runtime/file_primitives.h"

namespace kvn::runtime {

inline constexpr std::string_view kRequiredPackageFiles[] = {
    "Package/profile.json",
    "Install Files/Live Editor/Launcher.exe",
    "Install Files/Live Editor/ZAROLiveEditor.DLL",
    "Install Files/Project Files/mods/legacy/data/LE_CM_SUPPORTED_LEAGUES_AND_TEAMS.csv",
    "Install Files/Project Files/mods/legacy/dlc/dlc_FootballCompEng/dlc/FootballCompEng/data/compdata/"
    "LIVE_EDITOR_LIMITS.json",
};
inline constexpr std::string_view kManagerFiles[] = {
    "Tarsa Mod Manager.exe",  "DirectWriteForwarder.dll", "ijwhost.dll", "vcruntime140_cor3.dll",
    "Tarsa Mod Manager.json", "Tarsa Mod Manager ZARO26.json",
};
inline constexpr std::string_view kDirectLaunchFiles[] = {"Play.exe", "Play.cmd", "Package/direct.json"};

// The manifest's `files` list read as FileRecord values (an object with the
// three keys or an array of three elements); the reader's message otherwise.
[[nodiscard]] Result<std::vector<FileRecord>> read_file_records(const nlohmann::json& list);

[[nodiscard]] Result<nlohmann::json> validate_package_manifest(const std::filesystem::path& package);
[[nodiscard]] Result<nlohmann::json> read_direct_launch_descriptor(const std::filesystem::path& package,
                                                                   const nlohmann::json& profile);
[[nodiscard]] Result<nlohmann::json> read_prepared_launch_descriptor(const std::filesystem::path& package,
                                                                     const nlohmann::json& profile);
[[nodiscard]] Status check_prepared_mod_source(const std::filesystem::path& package, const nlohmann::json& profile,
                                               std::string_view mod_sha256);

}  // namespace kvn::runtime
