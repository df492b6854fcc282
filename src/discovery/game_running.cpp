// Game-running check over the platform's process snapshot (one snapshot per
// name, as on Windows) and the legacy mod launch refusal.
#include "discovery/game_running.h"

#include <filesystem>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/text.h"
#include "discovery/discovery_host.h"

namespace kvn::discovery {

namespace fs = std::filesystem;

// Looks up process names in a host's snapshot and turns each mod launch request into a refusal.
// The overloads without a host build the system one and forward, so the logic sits in those that
// take it. The launch check resolves the requested path, runs a full mod scan and picks its
// refusal by whether the two meet.
std::vector<std::uint32_t> find_processes_by_name(std::string_view name) {
  DiscoveryHost host = system_discovery_host();
  return find_processes_by_name(name, host);
}

std::vector<std::uint32_t> find_processes_by_name(std::string_view name, DiscoveryHost& host) {
  std::vector<std::uint32_t> ids;
  // No process source and a failed snapshot both give an empty list, so is_game_running answers
  // false for them as well.
  if (!host.processes) return ids;
  auto snapshot = host.processes();
  if (!snapshot) return ids;
  for (const auto& process : *snapshot) {
    for (const auto& n : process.names) {
      if (n.size() == name.size() && core::equals_ignore_ascii_case(n, name)) {
        ids.push_back(process.id);
        // One process can carry several names; stopping at the first match lists its id once.
        break;
      }
    }
  }
  return ids;
}

bool is_game_running() {
  DiscoveryHost host = system_discovery_host();
  return is_game_running(host);
}

bool is_game_running(DiscoveryHost& host) {
  for (std::string_view name : kRunningGameNames)
    if (!find_processes_by_name(name, host).empty()) return true;
  return false;
}

Status check_mod_launch(const ModScanSettingsLoader& settings, std::string_view path) {
  DiscoveryHost host = system_discovery_host();
  return check_mod_launch(settings, path, this_process_places(), host);
}

Status check_mod_launch(const ModScanSettingsLoader& settings, std::string_view path, const ModScanPlaces& places,
                        DiscoveryHost& host) {
  std::error_code ec;
  // Both sides are made canonical, so a relative path or a link compares equal to the scanned
  // file.
  fs::path requested = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return fail("Не удалось открыть файл мода: " + core::os_error_text(ec));
  ModsScanResult scan = scan_installed_mods(settings, places, host);
  for (const auto& mod : scan.mods) {
    std::error_code mod_ec;
    fs::path listed = fs::canonical(fs::path(mod.file_path), mod_ec);
    // A file that vanished since the scan no longer resolves and is passed over.
    if (mod_ec) continue;
    if (listed == requested)
      return fail(
          "Для запуска именно выбранного мода установите его комплект Play.exe из каталога. Общая папка TarsaModData "
          "не подтверждает соответствие файлу .tarsamod.");
  }
  return fail("Лаунчер отказался открывать файл вне локальной библиотеки модов.");
}

}  // namespace kvn::discovery
