// Whether a validated prepared descriptor fits the installation the user
// selected, before anything is written into the game folder: a v2 release
// by the installation's read-only fingerprint (or as the one built-in
// legacy release), a v3 release by its baseline with language-only
// differences allowed, and both by the four start-up files.
//
//   KVN_TRY(check_prepared_compatibility(game, descriptor, prepared_folder));
//
// Refusals are Russian texts for the user; reading failures stay English.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "gamedata/game_file.h"
#include "gamedata/game_index.h"
#include "prepared/prepared_descriptor.h"

namespace kvn::prepared {

// The earlier v2 release whose recorded gameFingerprint cannot match: the
// installation's read-only fingerprint and the descriptor as JSON text.
struct LegacyRelease {
  std::string_view installation_fingerprint;
  std::string_view descriptor_text;
};
const LegacyRelease& builtin_legacy_release();

// Reads only. `legacy` is the built-in release unless a test names another.
[[nodiscard]] Status check_prepared_compatibility(const std::filesystem::path& game_folder, const Prepared& descriptor,
                                                  const std::filesystem::path& prepared_folder,
                                                  const LegacyRelease& legacy = builtin_legacy_release());

// True when the installation is the legacy one and the descriptor equals
// the legacy descriptor as a JSON value; every failure inside gives false.
bool is_builtin_legacy_release(const Prepared& descriptor, const gamedata::GameIndex& index,
                               const LegacyRelease& legacy = builtin_legacy_release());

// The four start-up files with their sizes and lower-case digests, in order.
[[nodiscard]] Result<std::vector<gamedata::GameFile>> hash_startup_files(const std::filesystem::path& game_folder);

// "ZARO26" -> "ZARO 26": a blank after every "ZARO".
std::string game_display_name(std::string_view game_code);

// The v3 refusal: heading with the audit's reason, up to twelve difference lines.
std::string format_compatibility_refusal(const std::vector<std::string>& differences, std::string_view game_name,
                                         std::string_view reason);

}  // namespace kvn::prepared
