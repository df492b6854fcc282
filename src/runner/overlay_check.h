// The Steam overlay check a ZARO 26 launch makes before it starts anything
// (Live Editor and the overlay can conflict while the game initialises
// D3D12): the reading is recorded in steam-overlay.json before the decision,
// so a refused launch leaves the reading that refused it. Also the JSON
// forms of the overlay status and change that the runner's overlay options
// print, and the text for a launch that ended in a lost D3D12 device.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json overlay, check_steam_overlay_before_launch(product, game));
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "prepared/steam_host.h"
#include "prepared/steam_overlay.h"

namespace kvn::runner {

enum class OverlayState { on, off, unknown };

// Keys in byte order; absent optional values are left out.
[[nodiscard]] Result<nlohmann::json> serialize_overlay_status(const prepared::SteamOverlayStatus& status);
[[nodiscard]] Result<nlohmann::json> serialize_overlay_change(const prepared::SteamOverlayChange& change);
[[nodiscard]] Result<nlohmann::json> overlay_status_json(prepared::SteamOverlayStatus status);
[[nodiscard]] Result<nlohmann::json> overlay_change_json(prepared::SteamOverlayChange change);

[[nodiscard]] Result<nlohmann::json> check_steam_overlay_before_launch(
    const std::filesystem::path& product, const std::filesystem::path& game_exe,
    const prepared::SteamHost& host = prepared::system_steam_host());

std::optional<std::string> graphics_failure_message(bool device_removed, OverlayState overlay);

// The state of the `enabled` key of a recorded check: true on, false off, else unknown.
OverlayState overlay_state_of(const nlohmann::json& record);

}  // namespace kvn::runner
