// The engine's view of an installed game folder: the path guard every open
// below a trusted folder goes through, the game folder check, and the
// archive index (layouts, the executable and every archive below Data and
// Patch with its size, a digest for tables of contents and catalogs, and the
// read-only fingerprint over that list).
//
//   KVN_ASSIGN_OR_RETURN(fs::path file, resolve_game_relative_path(game, "Data/layout.toc"));
//   KVN_ASSIGN_OR_RETURN(GameIndex index, build_game_index(game));
//   index.fingerprint;  // 64 lower-case hex characters
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "gamedata/game_file.h"

namespace kvn::gamedata {

namespace fs = std::filesystem;

inline constexpr unsigned kGameWalkMaxDepth = 20;
inline constexpr std::size_t kGameIndexMaxFiles = 200000;  // the executable's record included

struct GameIndex {
  fs::path root;                 // canonical game folder
  std::vector<GameFile> files;   // ascending by path bytes
  std::string fingerprint;       // readonly_index_fingerprint(files)
  nlohmann::json data_layout;    // Data/layout.toc
  std::optional<nlohmann::json> patch_layout;  // Patch/layout.toc when present
};

// The existing regular file that a '/'-separated relative name designates
// below `root`, refusing unsafe names and links on the way.
Result<fs::path> resolve_game_relative_path(const fs::path& root, std::string_view name);

// The canonical folder when it holds one supported edition's installation.
Result<fs::path> check_game_directory(const fs::path& folder);

// "ZARO26.exe" or "ZARO27.exe", whichever one the folder holds.
Result<std::string> find_game_executable(const fs::path& folder);

// Whether a file begins with the "MZ" of a Windows executable. Fails with the
// open failure's text, or "unexpected end of file" for a file under two bytes.
Result<bool> has_windows_executable_header(const fs::path& path);

// The candidates, in order, that name existing regular files (links followed).
std::vector<std::string> find_existing_files(const fs::path& folder, std::span<const std::string> candidates);

// The name with every trailing ".exe" removed: "ZARO26.exe" gives "ZARO26".
std::string game_code_from_exe(std::string_view exe_name);

Result<GameIndex> build_game_index(const fs::path& folder);

// Adds the archive records below `folder` (at `depth` below Data or Patch)
// to `files`, visiting entries in byte order of their names, depth first.
Status walk_game_archives(const fs::path& root, const fs::path& folder, unsigned depth, std::vector<GameFile>& files);

// SHA-256 over "KVN-ZARO26-READONLY-INDEX-v1", 0, then per record (ordered
// by path bytes): path, 0, size as u64 little-endian, digest text if any, 0.
std::string readonly_index_fingerprint(std::span<const GameFile> files);

// For each name in order: {name, size, SHA-256} of the guarded file.
Result<std::vector<GameFile>> hash_game_files(const fs::path& root, std::span<const std::string> names);

}  // namespace kvn::gamedata
