// The proof, from files and registry values read here, that a ZARO 26
// installation is a Steam installation of the right application and that
// the Steam client which will receive the launch request is one that
// Windows has registered: the application manifest of the library that
// holds the game folder, the registered clients (each checked as a real
// Steam.exe beside steamclient.dll), and the helpers for inspecting a file
// without following links and comparing paths.
//
//   KVN_ASSIGN_OR_RETURN(std::filesystem::path game, gamedata::check_game_directory(folder));
//   KVN_ASSIGN_OR_RETURN(std::filesystem::path steam_exe, verify_steam_library(game));
//
// Everything here only reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "gamedata/game_fs.h"
#include "prepared/steam_host.h"

namespace kvn::prepared {

// The ZARO 26 edition's Steam application id (decimal text).
std::string_view zaro26_steam_app_id();

inline constexpr std::uint64_t kAppManifestLimit = 1048576;

// The path's own metadata, links not followed: "<path>: <system text>"
// when it cannot be read, "Refusing a linked Steam launch file: <path>" for a link.
[[nodiscard]] Result<gamedata::EntryInfo> steam_file_metadata(const std::filesystem::path& path);

// Backslashes as slashes, the extended-length prefix and trailing slashes
// dropped, lower-cased by the Unicode rules; invalid UTF-8 becomes U+FFFD.
std::string steam_path_key(const std::filesystem::path& path);
bool same_steam_path(const std::filesystem::path& a, const std::filesystem::path& b);

struct SteamAppManifest {
  std::string installdir;
  std::optional<std::filesystem::path> launcher_path;
};

[[nodiscard]] Result<SteamAppManifest> read_steam_appmanifest(std::string_view bytes);

// The canonical path of an absolute Steam.exe that starts with "MZ" and
// has steamclient.dll beside it.
[[nodiscard]] Result<std::filesystem::path> verify_steam_executable(const std::filesystem::path& path);

// The verified Steam.exe paths of the registry's four sources, in order,
// without duplicates; never empty.
using RegisteredSteamList = std::vector<std::filesystem::path>;
[[nodiscard]] Result<RegisteredSteamList> registered_steam_installations(const SteamHost& host = system_steam_host());

std::optional<std::filesystem::path> find_registered_steam(const RegisteredSteamList& list,
                                                           const std::filesystem::path& path);

// Given the canonical game folder: the registered Steam.exe that the
// library's appmanifest records for this installation.
[[nodiscard]] Result<std::filesystem::path> verify_steam_library(const std::filesystem::path& game_folder,
                                                                 const SteamHost& host = system_steam_host());

}  // namespace kvn::prepared
