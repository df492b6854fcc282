// Clearing the game's "assets" settings files and its "dynamiclocdb-" cache
// files before a modded start, without deleting them: they are moved into a
// fresh folder under the product folder's "Cache Backups", with a journal
// (cache-reset.json) that says what was moved, and put back when a move
// fails. A reset cut off before its journal said "prepared" is put back by
// the next reset from that journal.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json journal, reset_game_cache(local_app_data, build_id, "ZARO26"));
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "runtime/runtime_host.h"

namespace kvn::runtime {

inline constexpr std::string_view kCacheBackupsFolder = "Vantrel/Cache Backups";
inline constexpr std::string_view kCacheJournalFile = "cache-reset.json";

// The journal as last written (status "prepared"), or {backup: null, files:
// [], status: "prepared"} when there was nothing to reset.
[[nodiscard]] Result<nlohmann::json> reset_game_cache(const std::filesystem::path& local_app_data,
                                                      std::string_view build_id, std::string_view edition,
                                                      const RuntimeHost& host = system_runtime_host());

// Puts back the files of one reset (its backup folder), last moved first, and
// records the outcome in its journal; the journal as written.
[[nodiscard]] Result<nlohmann::json> restore_cache_reset(const std::filesystem::path& local_app_data,
                                                         const std::filesystem::path& backup,
                                                         const RuntimeHost& host = system_runtime_host());

// Restores every reset whose journal still says "preparing".
[[nodiscard]] Status recover_interrupted_cache_resets(const std::filesystem::path& local_app_data,
                                                      const RuntimeHost& host = system_runtime_host());

// The file name rules of the two folders (ASCII letter case ignored).
bool is_settings_assets_name(std::string_view name);
bool is_dynamic_loc_name(std::string_view name);

}  // namespace kvn::runtime
