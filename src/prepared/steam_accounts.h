// The per-account Steam settings files (localconfig.vdf in the config
// folder of userdata\<account id>) of a verified Steam installation, the
// account that Windows reports as signed in, and the refusal of a prepared
// launch while the saved launch options of ZARO 26 already hold a
// -dataPath option.
//
//   KVN_ASSIGN_OR_RETURN(SteamAccountSearch found, find_steam_account_configs(steam_exe));
//   KVN_TRY(check_steam_launch_options(steam_exe));
//
// Everything here only reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "prepared/steam_host.h"

namespace kvn::prepared {

inline constexpr std::size_t kMaxSteamAccountFolders = 128;
inline constexpr std::uint64_t kLaunchSettingsLimit = 1048576;

struct SteamAccountConfig {
  std::filesystem::path folder;  // userdata\<account id>
  std::filesystem::path config;  // folder\config\localconfig.vdf
};

struct SteamAccountSearch {
  std::vector<SteamAccountConfig> accounts;   // in the order found
  std::optional<std::uint32_t> active_account;
};

// "ActiveUser" under HKCU\Software\Valve\Steam\ActiveProcess: a non-zero DWORD, else none.
std::optional<std::uint32_t> active_steam_user(const SteamHost& host = system_steam_host());

[[nodiscard]] Result<SteamAccountSearch> find_steam_account_configs(const std::filesystem::path& steam_exe,
                                                                    const SteamHost& host = system_steam_host());

// Success when no inspected account saves a -dataPath option for ZARO 26.
[[nodiscard]] Status check_steam_launch_options(const std::filesystem::path& steam_exe,
                                                const SteamHost& host = system_steam_host());

// The tokens of a launch-options text, split as the Windows command line
// splits arguments (backslashes before quotes, quotes toggling); empty
// tokens are kept.
std::vector<std::string> split_launch_options(std::string_view text);

// "-datapath", "--datapath" or "/datapath" (ASCII case ignored) alone or
// followed by a separator, a drive path or a known mod data folder name.
bool is_data_path_option(std::string_view token);

}  // namespace kvn::prepared
