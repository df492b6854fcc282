// The bodies of the window's discovery commands. The command layer decodes
// the arguments, calls one of these and writes the record it answers with
// its keys in declared order (json::write_text).
//
//   std::string reply = game_path_check_to_json_text(validate_zaro26_path(path));
//   std::string mods = mods_scan_result_to_json_text(get_installed_mods(data_dir));
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "discovery/game_discovery.h"
#include "discovery/game_folder_check.h"
#include "discovery/mod_scan.h"
#include "discovery/mods_folder_check.h"

namespace kvn::discovery {

// `validate_zaro26_path`: the game folder check for ZARO 26.
GamePathCheck validate_zaro26_path(std::string_view path);

// `discover_zaro26_installations`: a ZARO 26 discovery run with the optional hint.
GameDiscoveryResult discover_zaro26_installations(const std::optional<std::string>& hint_path);

// `get_installed_mods`: the mod file scan, with the settings of the launcher
// data folder.
ModsScanResult get_installed_mods(const std::filesystem::path& data_dir);

// `validate_mods_path`: the mods folder check.
ModsPathCheck validate_mods_path(std::string_view path, const std::optional<std::string>& game_path);

// `launch_installed_mod`: always a refusal text (the command rejects the call with it).
Status launch_installed_mod(const std::filesystem::path& data_dir, std::string_view path);

}  // namespace kvn::discovery
