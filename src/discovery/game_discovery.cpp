// The discovery run: sources in their fixed order, candidate merging and
// the ranking of the result.
#include "discovery/game_discovery.h"

#include <algorithm>

#include "core/editions.h"
#include "core/path_text.h"
#include "core/text.h"
#include "discovery/builtin_settings.h"
#include "discovery/deep_scan.h"
#include "discovery/game_folder_check.h"
#include "discovery/outside_files.h"
#include "discovery/steam_libraries.h"
#include "discovery/title_update_feed.h"
#include "json/value_reader.h"
#include "platform/environment.h"

namespace kvn::discovery {

namespace fs = std::filesystem;

namespace {

using platform::RegistryHive;
using platform::RegistryView;

// Runs the discovery sources one after another over a shared DiscoveryContext and turns their
// finds into a ranked result. Registry records, Epic manifests and typical folders are read here;
// the folders they name go to add_game_candidate, which checks them and stores the valid ones in
// context.candidates under a path key, so repeated finds merge. The drive walk must come last,
// because it depends on that map still being empty. The entry function then moves the map into a
// vector, sorts it and takes the other findings from the context.
constexpr std::string_view kOlvoKeys[] = {
    "SOFTWARE\\Olvo\\OLVO ZARO 27", "SOFTWARE\\Olvo Games\\OLVO ZARO 27", "SOFTWARE\\Olvo\\OLVO ZARO 26",
    "SOFTWARE\\Olvo Games\\OLVO ZARO 26", "SOFTWARE\\Olvo\\OLVO ZARO 25", "SOFTWARE\\Olvo Games\\OLVO ZARO 25",
    "SOFTWARE\\Olvo\\OLVO ZARO 24", "SOFTWARE\\Olvo Games\\OLVO ZARO 24",
};
// Every one of these values that is present is offered, not just the first; values naming the same
// folder merge in add_game_candidate.
constexpr std::string_view kOlvoValues[] = {"Install Dir", "InstallDir", "InstallLocation"};
constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Clamps before narrowing, so 300 becomes 255 where a bare cast would wrap to 44.
std::uint8_t saturate_to_u8(std::uint32_t value) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 255)); }

// The text of a DisplayIcon value without its icon index: inside the
// leading quotes, or up to the first comma.
std::string icon_file_text(std::string_view value) {
  std::string trimmed = core::unicode_trim(value);
  std::string_view t = trimmed;
  // Quotes are handled first because a quoted path may itself contain a comma: "D:\A, B\z.exe",0
  // gives D:\A, B\z.exe. With no closing quote or no comma, find returns npos and substr keeps the
  // rest.
  if (!t.empty() && t.front() == '"') {
    t.remove_prefix(1);
    return std::string(t.substr(0, t.find('"')));
  }
  return std::string(t.substr(0, t.find(',')));
}

// Goes through both hives in both registry views, as a 32-bit installer's records may be visible
// in just one view. An install recorded in several places shares one label per kind of record, so
// it does not earn the extra-source bonus again.
void scan_registry(DiscoveryContext& context) {
  add_checked_source(context, sources::kRegistryChecked);
  const platform::Registry* registry = context.host->registry;
  if (!registry) return;
  for (RegistryHive hive : {RegistryHive::local_machine, RegistryHive::current_user}) {
    for (RegistryView view : {RegistryView::bits64, RegistryView::bits32}) {
      for (std::string_view key_path : kOlvoKeys) {
        auto key = registry->open(hive, key_path, view);
        if (!key) continue;
        for (std::string_view value_name : kOlvoValues)
          if (auto value = key->read_text(value_name))
            add_game_candidate(context, core::clean_input_path(*value, platform::env_text), sources::kOlvoLabel, 8,
                               sources::kOlvoSentence);
      }
      auto uninstall = registry->open(hive, kUninstallKey, view);
      if (!uninstall) continue;
      for (const std::string& name : uninstall->subkey_names()) {
        auto program = registry->open(hive, std::string(kUninstallKey) + "\\" + name, view);
        if (!program) continue;
        auto display_name = program->read_text("DisplayName");
        // The display name is the filter: programs that match no edition are dropped before their
        // folders are read, which spares a folder check for each unrelated program.
        if (!display_name || !core::folder_name_matching_edition(*display_name)) continue;
        if (auto location = program->read_text("InstallLocation"))
          add_game_candidate(context, core::clean_input_path(*location, platform::env_text), sources::kInstalledLabel, 7,
                             sources::kInstalledSentence);
        // The icon is weaker proof than InstallLocation, hence bonus 5 against 7. Both use the
        // same label, so an entry holding both gains a second evidence sentence but does not count
        // as two sources.
        if (auto icon = program->read_text("DisplayIcon")) {
          if (auto parent = core::parent_path_text(icon_file_text(*icon)))
            add_game_candidate(context, *parent, sources::kInstalledLabel, 5, sources::kIconSentence);
        }
      }
    }
  }
}

// Reads the launcher's .item manifests as JSON. A missing variable, folder or unreadable manifest
// means fewer finds and never an error; the source is listed as checked in those cases too.
void scan_epic_manifests(DiscoveryContext& context) {
  add_checked_source(context, sources::kEpicChecked);
  // Calling an empty std::function throws, so a host built without env is treated like one where
  // the variable is unset.
  auto program_data = context.host->env ? context.host->env("ProgramData") : std::nullopt;
  if (!program_data) return;
  fs::path folder = fs::path(*program_data) / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& file = it->path();
    if (file.extension() != ".item") continue;
    auto text = read_outside_text(file, {.cap = builtin::kOutsideFileCap, .refuse_link = false});
    if (!text) continue;
    auto value = json::parse_value(*text);
    if (!value || !value->is_object()) continue;
    std::string display_name;
    // The type is tested before get, which throws on a JSON value that is not a string.
    if (auto n = value->find("DisplayName"); n != value->end() && n->is_string()) display_name = n->get<std::string>();
    if (!core::folder_name_matching_edition(display_name)) continue;
    if (auto location = value->find("InstallLocation"); location != value->end() && location->is_string())
      add_game_candidate(context, location->get<std::string>(), sources::kEpicLabel, 5, sources::kEpicSentence);
  }
}

}  // namespace

// Keeps the labels in the order first reached and without duplicates; the known-path loop, for
// one, adds the same label once per path.
void add_checked_source(DiscoveryContext& context, std::string_view label) {
  if (std::find(context.checked_sources.begin(), context.checked_sources.end(), label) == context.checked_sources.end())
    context.checked_sources.emplace_back(label);
}

// The first spelling given is the one kept. Keys of the known paths are computed again on each
// call, so this suits short lists.
void push_unique_path(std::vector<std::string>& paths, std::string_view path) {
  std::string key = core::game_path_key_text(path);
  for (const auto& known : paths)
    if (core::game_path_key_text(known) == key) return;
  paths.emplace_back(path);
}

// Goes through push, so duplicates within the given list collapse too.
UniquePaths::UniquePaths(const std::vector<std::string>& paths) {
  for (const auto& path : paths) push(path);
}

// keys_ and paths_ grow together here: a path is stored only when its key was newly inserted,
// which keeps one key per stored path and the order of first appearance.
void UniquePaths::push(std::string_view path) {
  if (keys_.insert(core::game_path_key_text(path)).second) paths_.emplace_back(path);
}

// Tries the wanted edition, or all of them newest first, and stops at the first whose check
// passes, so one call adds or updates at most one candidate. A folder that passes for none leaves
// the context unchanged.
void add_game_candidate(DiscoveryContext& context, const fs::path& path, std::string_view label, std::uint8_t bonus,
                        std::string_view evidence_sentence) {
  std::vector<int> editions;
  if (context.edition >= 0 && context.edition < core::kEditionCount) editions.push_back(context.edition);
  else editions.assign(core::kEditionsNewestFirst.begin(), core::kEditionsNewestFirst.end());

  TitleUpdateFeed& feed = context.host->feed ? *context.host->feed : default_title_update_feed();
  std::string text = core::display_path(path);
  for (int edition : editions) {
    GamePathCheck check = validate_game_folder(text, edition, feed);
    if (!check.valid) continue;
    if (!check.resolved_path) return;
    // The key comes from the path the check resolved, not from the text the source gave, so
    // different spellings that resolve alike meet in one entry.
    std::string key = core::game_path_key_text(*check.resolved_path);
    // The sum is made in 32 bits and capped at 100: bonus 8 on a check confidence of 97 gives 105,
    // stored as 100.
    std::uint8_t score = std::min<std::uint8_t>(100, saturate_to_u8(std::uint32_t{bonus} + check.confidence));

    auto found = context.candidates.find(key);
    if (found == context.candidates.end()) {
      GameCandidate candidate;
      candidate.game = std::string(core::edition(edition).code);
      candidate.path = *check.resolved_path;
      candidate.sources.emplace_back(label);
      candidate.evidence = std::move(check.evidence);
      candidate.evidence.emplace_back(evidence_sentence);
      // The check fills in the version whenever it reports a valid folder; detection here covers a
      // check that arrives without one.
      candidate.game_version = check.game_version ? std::move(*check.game_version) : detect_game_version(path, edition, feed);
      candidate.confidence = score;
      context.candidates.emplace(std::move(key), std::move(candidate));
      return;
    }
    // On a merge the game, path and version of the first find stay; only sources, evidence and
    // confidence change.
    GameCandidate& candidate = found->second;
    bool new_source = std::find(candidate.sources.begin(), candidate.sources.end(), label) == candidate.sources.end();
    if (new_source) candidate.sources.emplace_back(label);
    if (std::find(candidate.evidence.begin(), candidate.evidence.end(), evidence_sentence) == candidate.evidence.end())
      candidate.evidence.emplace_back(evidence_sentence);
    std::uint32_t merged = std::max(candidate.confidence, score);
    // A new label adds 2 to the better of the two scores: 90 held and 85 found gives 92, and 99
    // gives 101, cut to 100 below. A repeated label can raise the score only through the maximum.
    if (new_source) merged = saturate_to_u8(merged + 2);
    candidate.confidence = static_cast<std::uint8_t>(std::min<std::uint32_t>(100, merged));
    return;
  }
}

std::vector<std::string> game_title_list(const std::vector<int>& editions) {
  std::vector<std::string> names;
  for (int number : editions) {
    const core::Edition& e = core::edition(number);
    names.emplace_back(e.code);
    names.emplace_back(e.display_name);
    names.emplace_back(e.full_name);
  }
  return names;
}

// Written with backslashes, so entries must pass through join_path_text before they are used as
// native paths. The list is built once and shared by reference.
const std::vector<std::string_view>& typical_base_folders() {
  static const std::vector<std::string_view> bases = {
      "",
      "Games",
      "Games\\Olvo Games",
      "Program Files (x86)\\Olvo Games",
      "Program Files (x86)\\Halden Games",
      "Olvo Games",
      "Halden Games",
      "Program Files\\Olvo Games",
      "Program Files (x86)\\Steam\\steamapps\\common",
      "Program Files\\Steam\\steamapps\\common",
      "SteamLibrary\\steamapps\\common",
      "Steam\\steamapps\\common",
      "Epic Games",
  };
  return bases;
}

// Appends component by component, since a backslash is an ordinary file name character where the
// native separator is a slash.
fs::path join_path_text(const fs::path& base, std::string_view relative) {
  fs::path out = base;
  for (const auto& part : core::split_path_text(relative).components) out /= part;
  return out;
}

// Network drives are kept for the typical-folder probe but flagged out of the drive walk. Types
// not named in the switch are left out of both.
std::vector<ScanDrive> list_scan_drives(const DiscoveryHost& host) {
  std::vector<ScanDrive> drives;
  if (!host.drives) return drives;
  for (const auto& drive : host.drives()) {
    using platform::DriveType;
    switch (drive.type) {
      case DriveType::removable:
      case DriveType::fixed:
      case DriveType::ramdisk:
        drives.push_back({drive.root, true});
        break;
      case DriveType::network:
        drives.push_back({drive.root, false});
        break;
      default:
        break;
    }
  }
  return drives;
}

void probe_typical_folders(DiscoveryContext& context, const std::vector<ScanDrive>& drives) {
  add_checked_source(context, sources::kTypicalChecked);
  // All four editions are probed whatever context.edition says, as the check applies that filter
  // later. Twelve names under 13 bases make 156 lookups per drive.
  const std::vector<std::string> names = game_title_list({3, 2, 1, 0});
  for (const auto& drive : drives) {
    for (std::string_view base : typical_base_folders()) {
      fs::path folder = join_path_text(drive.root, base);
      for (const auto& name : names) {
        fs::path path = folder / name;
        std::error_code ec;
        // This cheap test spares absent folders the full check for each edition; with the error
        // code, a path that cannot be queried counts as absent instead of throwing.
        if (fs::exists(path, ec))
          add_game_candidate(context, path, sources::kTypicalLabel, 4, sources::kTypicalSentence);
      }
    }
  }
}

GameDiscoveryResult discover_game_installations(const std::vector<std::string>& known_paths, int edition) {
  DiscoveryHost host = system_discovery_host();
  return discover_game_installations(known_paths, edition, host);
}

GameDiscoveryResult discover_game_installations(const std::vector<std::string>& known_paths, int edition,
                                                DiscoveryHost& host) {
  // Both ends of the duration use this one clock, so a host with its own clock gets consistent
  // times.
  auto now = [&] { return host.monotonic_now ? host.monotonic_now() : std::chrono::steady_clock::now(); };
  DiscoveryContext context;
  context.host = &host;
  context.edition = edition;
  context.started = now();

  for (const auto& known : known_paths) {
    // Blank entries are skipped before the label is added, so a run with nothing but blanks does
    // not claim to have checked a known path.
    if (core::unicode_trim(known).empty()) continue;
    add_checked_source(context, sources::kKnownChecked);
    add_game_candidate(context, core::clean_input_path(known, platform::env_text), sources::kKnownLabel, 6,
                       sources::kKnownSentence);
  }
  scan_registry(context);
  scan_steam_libraries(context);
  scan_epic_manifests(context);
  std::vector<ScanDrive> drives = list_scan_drives(host);
  probe_typical_folders(context, drives);
  // Empty means that no folder passed the check; a source may have named folders that failed it,
  // and the walk still runs.
  if (context.candidates.empty()) deep_scan_drives(context, drives);

  GameDiscoveryResult result;
  for (auto& [key, candidate] : context.candidates) result.candidates.push_back(std::move(candidate));
  // The map has no defined order, so the path breaks ties in confidence. Paths differ between
  // candidates, which makes the order repeatable.
  std::stable_sort(result.candidates.begin(), result.candidates.end(), [](const GameCandidate& a, const GameCandidate& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.path < b.path;
  });
  result.checked_sources = std::move(context.checked_sources);
  result.inaccessible_locations = std::move(context.inaccessible_locations);
  result.deep_scan_performed = context.deep_scan_performed;
  result.truncated = context.truncated;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - context.started).count();
  // A clock that steps back gives 0 here; the cast to unsigned would otherwise turn -1 into a huge
  // number.
  result.duration_ms = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  return result;
}

GameDiscoveryResult discover_installations_with_hint(const std::optional<std::string>& hint) {
  DiscoveryHost host = system_discovery_host();
  return discover_installations_with_hint(hint, host);
}

// Without a hint the known list is empty and the run relies on the other sources alone.
GameDiscoveryResult discover_installations_with_hint(const std::optional<std::string>& hint, DiscoveryHost& host) {
  std::vector<std::string> known;
  if (hint) known.push_back(*hint);
  return discover_game_installations(known, 2, host);
}

nlohmann::json game_candidate_to_json_value(const GameCandidate& candidate) { return json::to_value(candidate); }
nlohmann::json discovery_result_to_json_value(const GameDiscoveryResult& result) { return json::to_value(result); }
// Does not go through the nlohmann value above, whose objects sort their keys by name by default.
std::string discovery_result_to_json_text(const GameDiscoveryResult& result) { return json::write_text(result); }

}  // namespace kvn::discovery
