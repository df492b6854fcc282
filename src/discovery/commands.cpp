// The discovery command bodies: thin, so the command layer stays free of
// discovery rules and the rules stay testable without a window.
#include "discovery/commands.h"

#include "discovery/deep_scan_memo.h"
#include "discovery/game_running.h"

namespace kvn::discovery {

GamePathCheck validate_zaro26_path(std::string_view path) { return validate_game_folder(path, 2); }

GameDiscoveryResult discover_zaro26_installations(const std::optional<std::string>& hint_path) {
  DiscoveryHost host = search_discovery_host();
  return discover_installations_with_hint(hint_path, host);
}

ModsScanResult get_installed_mods(const std::filesystem::path& data_dir) {
  return scan_installed_mods(settings_from_file(data_dir));
}

ModsPathCheck validate_mods_path(std::string_view path, const std::optional<std::string>& game_path) {
  return validate_mods_folder(path, game_path);
}

Status launch_installed_mod(const std::filesystem::path& data_dir, std::string_view path) {
  return check_mod_launch(settings_from_file(data_dir), path);
}

}  // namespace kvn::discovery
