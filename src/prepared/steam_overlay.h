// The per-account Steam switch "Enable the Steam Overlay while in-game" of
// ZARO 26 (OverlayAppEnable in localconfig.vdf): reading it for the account
// that matters, the advice shown to the user, and changing it by editing
// the file's text in place — byte for byte outside the one value, with a
// proof that the edited text reads back as the same tree plus the new
// value, a backup copy, and a staged replace.
//
//   KVN_ASSIGN_OR_RETURN(SteamOverlayStatus status, read_steam_overlay_status(game));
//   if (auto advice = steam_overlay_advice(status)) refuse(*advice);
//   KVN_ASSIGN_OR_RETURN(SteamOverlayChange change, set_steam_overlay(game, product / "Steam Backups", false));
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "prepared/keyvalues.h"
#include "prepared/steam_host.h"

namespace kvn::prepared {

inline constexpr std::uint64_t kLocalConfigLimit = 8388608;
inline constexpr std::string_view kStagedLocalConfigPrefix = "localconfig.vdf.kvn-";

struct SteamOverlayStatus {
  std::filesystem::path steam;         // the verified Steam.exe
  bool steam_running = false;
  std::optional<std::uint32_t> account;  // the signed-in account Windows reports
  std::optional<std::filesystem::path> config;  // the one inspected settings file, when not ambiguous
  std::uint64_t inspected_accounts = 0;
  bool ambiguous_account = false;
  std::optional<bool> configured;  // that file's saved value
  bool enabled = true;             // the overlay must be taken as on
};

struct SteamOverlayChange {
  bool changed = false;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> backup;
  SteamOverlayStatus status;
};

// Keys steam, steamRunning, account, config, inspectedAccounts,
// ambiguousAccount, configured, enabled in this order, absent ones left out.
nlohmann::ordered_json steam_overlay_status_to_json(const SteamOverlayStatus& status);
// Keys changed, config, backup, status.
nlohmann::ordered_json steam_overlay_change_to_json(const SteamOverlayChange& change);

// `game`: the game's executable or its installation folder. Reads only.
[[nodiscard]] Result<SteamOverlayStatus> read_steam_overlay_status(const std::filesystem::path& game,
                                                                   const SteamHost& host = system_steam_host());

std::optional<std::string> steam_overlay_advice(const SteamOverlayStatus& status);

// `backup_root` must exist; each change adds backup_root\<uuid>\localconfig.vdf.
[[nodiscard]] Result<SteamOverlayChange> set_steam_overlay(const std::filesystem::path& game,
                                                           const std::filesystem::path& backup_root, bool on,
                                                           const SteamHost& host = system_steam_host());

[[nodiscard]] Result<std::string> read_localconfig_file(const std::filesystem::path& path);

// The saved value (true "1", false "0"), none when no value is saved.
[[nodiscard]] Result<std::optional<bool>> read_overlay_value(std::string_view bytes);

// Byte offsets into the text: just after the opening braces of
// UserLocalConfigStore, its apps, and the game's application-id object, and
// the raw range between the quotes of OverlayAppEnable's value.
struct OverlaySpans {
  std::optional<std::size_t> store_open;
  std::optional<std::size_t> apps_open;
  std::optional<std::size_t> app_open;
  std::optional<std::pair<std::size_t, std::size_t>> value;  // [begin, end)
};

[[nodiscard]] Result<OverlaySpans> find_overlay_spans(std::string_view text);

// One quoted string at `pos` (whitespace and comments skipped first); `pos`
// ends after the closing quote.
[[nodiscard]] Result<QuotedSpan> read_quoted_span(std::string_view text, std::size_t& pos);

[[nodiscard]] Result<std::string> edit_overlay_setting_text(std::string_view text, bool on);

KeyValuesObject expected_overlay_tree(const KeyValuesObject& tree, bool on);

}  // namespace kvn::prepared
