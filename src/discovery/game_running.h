// Two guards: whether the game (or any release's Play.exe) is running, and
// the refusal of a legacy mod launch. The launch check never starts
// anything: it always ends with one of three refusal texts.
//
//   if (is_game_running()) return fail("...");
//   Status s = check_mod_launch(settings_from_file(data_dir), path);   // always a failure
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "discovery/mod_scan.h"

namespace kvn::discovery {

struct DiscoveryHost;

// Checked in this order; the ZARO 27 executable is not among them.
inline constexpr std::string_view kRunningGameNames[] = {"ZARO26.exe", "OLVOZARO26.exe", "TarsaFootballApp.exe", "Play.exe"};

bool is_game_running();
bool is_game_running(DiscoveryHost& host);

// Ids of the processes one of whose names equals `name` ignoring ASCII case,
// in snapshot order; empty when no snapshot can be taken.
std::vector<std::uint32_t> find_processes_by_name(std::string_view name);
std::vector<std::uint32_t> find_processes_by_name(std::string_view name, DiscoveryHost& host);

// Always a failure: the file cannot be opened, is not one of the scanned mod
// files, or is one of them and must be installed from the catalog instead.
Status check_mod_launch(const ModScanSettingsLoader& settings, std::string_view path);
Status check_mod_launch(const ModScanSettingsLoader& settings, std::string_view path, const ModScanPlaces& places,
                        DiscoveryHost& host);

}  // namespace kvn::discovery
