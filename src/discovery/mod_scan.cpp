// The mod file scan. Files that cannot be resolved, read or parsed are left
// out silently; only the first 4096 bytes of a file are ever read.
#include "discovery/mod_scan.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "core/path_text.h"
#include "core/text.h"
#include "discovery/discovery_host.h"
#include "discovery/game_discovery.h"
#include "discovery/game_folder_check.h"
#include "discovery/title_update_feed.h"
#include "platform/dir_walk.h"
#include "platform/environment.h"
#include "records/launcher_settings.h"

namespace kvn::discovery {

namespace fs = std::filesystem;

namespace {

// Lists .tarsamod files from the mod folders with the strings of their headers. A scan first
// settles one Title Update for all files, then gathers the roots, walks them with one shared set
// of seen paths, and sorts what it found by title. The settings loader runs once for the Title
// Update and again for the roots, so the two may see different settings. A file that fails a step
// is dropped without ending the scan.
TitleUpdateFeed& feed_of(DiscoveryHost& host) { return host.feed ? *host.feed : default_title_update_feed(); }

std::optional<std::string> current_title_update(const ModScanSettingsLoader& settings, DiscoveryHost& host) {
  // An empty loader is tested first, because calling an empty std::function throws.
  if (auto loaded = settings ? settings() : std::nullopt; loaded && loaded->zaro26_install_path) {
    GamePathCheck check = validate_game_folder(*loaded->zaro26_install_path, 2, feed_of(host));
    if (check.game_version && check.game_version->title_update) return check.game_version->title_update;
  }
  // Reached when no folder is configured or its check gives no Title Update; discovery then
  // supplies other candidates.
  GameDiscoveryResult found = discover_game_installations({}, 2, host);
  return first_candidate_title_update(found.candidates, host);
}

std::vector<fs::path> scan_roots(const ModScanSettingsLoader& settings, const ModScanPlaces& places) {
  std::vector<fs::path> roots;
  if (auto loaded = settings ? settings() : std::nullopt; loaded && loaded->mods_library_path)
    roots.emplace_back(*loaded->mods_library_path);
  roots.push_back(places.working_dir / "mods");
  if (places.executable) {
    fs::path folder = places.executable->parent_path();
    // Takes the executable's folder and up to four above it. For /a/b/c/app this adds /a/b/c/mods,
    // /a/b/mods, /a/mods and /mods, then stops because the root is its own parent.
    for (int i = 0; i < 5 && !folder.empty(); ++i) {
      roots.push_back(folder / "mods");
      fs::path up = folder.parent_path();
      if (up == folder) break;
      folder = up;
    }
  }
  std::vector<fs::path> unique;
  std::set<std::string> keys;
  // The first spelling of a root is kept, in order, so the configured library stays in front. The
  // keys are lower-cased texts, not resolved paths; two routes to one folder can both remain, and
  // read_mod_file drops the repeated files.
  for (auto& root : roots)
    if (keys.insert(core::unicode_lower(core::lossy_utf8(root.native()))).second) unique.push_back(std::move(root));
  return unique;
}

bool has_tarsamod_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A name that is nothing but ".tarsamod" passes too; file_stem then returns it whole.
  return dot != std::string_view::npos && core::equals_ignore_ascii_case(name.substr(dot + 1), "tarsamod");
}

// The name without its extension, as a file stem: a leading dot alone does
// not start an extension.
std::string_view file_stem(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<std::string> read_first_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kModHeaderBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the end and fail bits but not bad, so it is accepted and
  // the buffer is cut to the bytes really read.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::optional<InstalledModFile> read_mod_file(const fs::path& file, std::set<std::string>& seen,
                                              const std::optional<std::string>& title_update) {
  std::error_code ec;
  fs::path canonical = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  // The canonical path is recorded before the file is read, so a file reached again through
  // another root is neither listed twice nor, if damaged, read again.
  if (!seen.insert(core::unicode_lower(core::lossy_utf8(canonical.native()))).second) return std::nullopt;
  auto bytes = read_first_bytes(canonical);
  if (!bytes) return std::nullopt;
  // The parser sees the first kModHeaderBytes at most; a header whose strings run past them counts
  // as ending early and the file is left out.
  auto header = read_mod_header(*bytes);
  if (!header) return std::nullopt;
  std::uintmax_t size = fs::file_size(canonical, ec);
  if (ec) return std::nullopt;
  std::string file_name = canonical.filename().native();
  // A file name that is not UTF-8 rejects the file, whereas odd bytes in the folders above it are
  // replaced when file_path is built.
  if (!core::is_valid_utf8(file_name)) return std::nullopt;

  InstalledModFile mod;
  mod.game_profile = core::unicode_trim(header->game_profile);
  mod.title = core::unicode_trim(header->title);
  mod.author = core::unicode_trim(header->author);
  mod.category = core::unicode_trim(header->category);
  mod.version = core::unicode_trim(header->version);
  mod.id = mod_file_id(file_stem(file_name));
  // Uses the trimmed profile, since leading space would hide the "ZARO" prefix that mod_game_name
  // looks for.
  mod.game_name = mod_game_name(mod.game_profile);
  mod.title_update = title_update;
  mod.title_update_source = title_update ? "currentGame" : "unavailable";
  mod.file_path = core::lossy_utf8(canonical.native());
  mod.file_name = file_name;
  mod.file_size = size;
  return mod;
}

}  // namespace

ModScanSettingsLoader settings_from_file(const fs::path& data_dir) {
  // The folder is captured by copy, so the loader may outlive the argument, and the settings are
  // loaded again on each call.
  return [data_dir]() -> std::optional<ModScanSettings> {
    auto loaded = records::load_launcher_settings(data_dir);
    if (!loaded) return std::nullopt;
    return ModScanSettings{loaded->zaro26_install_path, loaded->mods_library_path};
  };
}

ModScanPlaces this_process_places() {
  ModScanPlaces places;
  std::error_code ec;
  places.working_dir = fs::current_path(ec);
  if (auto exe = platform::current_exe_path()) places.executable = *exe;
  return places;
}

ModsScanResult scan_installed_mods(const ModScanSettingsLoader& settings) {
  DiscoveryHost host = system_discovery_host();
  return scan_installed_mods(settings, this_process_places(), host);
}

ModsScanResult scan_installed_mods(const ModScanSettingsLoader& settings, const ModScanPlaces& places, DiscoveryHost& host) {
  ModsScanResult result;
  // Must come before the walk, which copies this value into each mod it adds.
  result.current_title_update = current_title_update(settings, host);
  std::vector<fs::path> roots = scan_roots(settings, places);
  std::set<std::string> seen;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    platform::walk_tree(
        root, {.max_depth = 2},
        [&](const platform::WalkEntry& entry) {
          if (entry.depth == 0 || entry.is_directory || entry.is_link) return platform::WalkStep::next;
          if (!has_tarsamod_extension(entry.name)) return platform::WalkStep::next;
          // A regular file only: the listing may also name pipes and devices.
          std::error_code type_ec;
          // symlink_status does not follow links, so a link that turns up here is refused instead
          // of being judged by its target.
          if (!fs::is_regular_file(fs::symlink_status(fs::path(std::string(entry.path)), type_ec))) return platform::WalkStep::next;
          if (auto mod = read_mod_file(fs::path(std::string(entry.path)), seen, result.current_title_update))
            result.mods.push_back(std::move(*mod));
          return platform::WalkStep::next;
        },
        [](std::string_view, std::string_view) { return platform::WalkStep::next; });
  }
  // Sorts pairs of lower-cased title and index, so each title is lowered once and not at every
  // comparison. The stable sort leaves equal titles in the order they were found, earlier roots
  // first.
  std::vector<std::pair<std::string, std::size_t>> order;
  for (std::size_t i = 0; i < result.mods.size(); ++i) order.emplace_back(core::unicode_lower(result.mods[i].title), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InstalledModFile> sorted;
  sorted.reserve(order.size());
  // Each index occurs once, so moving the mods out of the old list is sound.
  for (const auto& [key, index] : order) sorted.push_back(std::move(result.mods[index]));
  result.mods = std::move(sorted);
  // Also names folders in which no mod was found.
  result.scanned_paths = existing_paths(roots);
  return result;
}

Result<std::string> read_mod_header_string(std::string_view bytes, std::size_t& position) {
  std::uint64_t length = 0;
  // Each byte gives seven bits, lowest first, and a set high bit means more follow: 0x96 0x01 is
  // 22 + (1 << 7) = 150. Five groups reach 35 bits, which fit the 64-bit length.
  for (int group = 0;; ++group) {
    if (position >= bytes.size()) return fail("the header ends early");
    auto byte = static_cast<unsigned char>(bytes[position++]);
    length |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * group);
    if ((byte & 0x80) == 0) break;
    if (group == 4) return fail("bad string length");
  }
  // position never exceeds the size here, so the subtraction cannot wrap; a length equal to the
  // remaining bytes is still accepted.
  if (length > bytes.size() - position) return fail("the header ends early");
  std::string_view text = bytes.substr(position, static_cast<std::size_t>(length));
  // On failure the position is already past the length bytes but not the text, so a caller must
  // stop and not read on.
  if (!core::is_valid_utf8(text)) return fail("bad string text");
  position += static_cast<std::size_t>(length);
  return std::string(text);
}

Result<ModHeader> read_mod_header(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.substr(0, 4) != "TETM") return fail("not a mod file");
  std::size_t position = 4;
  auto skip = [&](std::size_t count) -> Status {
    if (count > bytes.size() - position) return fail("the header ends early");
    position += count;
    return {};
  };
  // The order of reads and skips is the file layout, and the skipped bytes are not checked. With
  // the profile "ZARO26" its length byte is at 5 and its text at 6 to 11; three bytes are skipped
  // and the title's length is at 15.
  ModHeader header;
  KVN_TRY(skip(1));
  KVN_ASSIGN_OR_RETURN(header.game_profile, read_mod_header_string(bytes, position));
  KVN_TRY(skip(3));
  KVN_ASSIGN_OR_RETURN(header.title, read_mod_header_string(bytes, position));
  KVN_ASSIGN_OR_RETURN(header.author, read_mod_header_string(bytes, position));
  KVN_TRY(skip(2));
  KVN_ASSIGN_OR_RETURN(header.category, read_mod_header_string(bytes, position));
  KVN_TRY(skip(1));
  KVN_ASSIGN_OR_RETURN(header.version, read_mod_header_string(bytes, position));
  return header;
}

std::optional<std::string> first_candidate_title_update(const std::vector<GameCandidate>& candidates, DiscoveryHost& host) {
  for (const auto& candidate : candidates) {
    // Each candidate costs a full folder check, so the loop returns at the first Title Update
    // found.
    GamePathCheck check = validate_game_folder(candidate.path, 2, feed_of(host));
    if (check.game_version && check.game_version->title_update) return check.game_version->title_update;
  }
  return std::nullopt;
}

std::vector<std::string> existing_paths(const std::vector<fs::path>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    std::error_code ec;
    if (fs::is_directory(root, ec)) out.push_back(core::lossy_utf8(root.native()));
  }
  return out;
}

std::string mod_file_id(std::string_view stem) {
  std::string lowered = core::unicode_lower(core::lossy_utf8(stem));
  std::string id;
  bool pending_dash = false;
  for (char c : lowered) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      // A dash is held back until another kept character arrives, which prevents a trailing one,
      // and is not held while id is empty, which prevents a leading one. "My Cool_Mod (v2)"
      // becomes "my-cool-mod-v2"; a stem without ASCII letters or digits gives an empty id.
      pending_dash = !id.empty();
      continue;
    }
    if (pending_dash) id.push_back('-');
    pending_dash = false;
    id.push_back(c);
  }
  return id;
}

std::string mod_game_name(std::string_view profile) {
  if (profile.starts_with("ZARO")) return "ZARO " + std::string(profile.substr(4));
  return std::string(profile);
}

nlohmann::json installed_mod_to_json(const InstalledModFile& mod) { return json::to_value(mod); }
nlohmann::json mods_scan_result_to_json_value(const ModsScanResult& result) { return json::to_value(result); }
std::string mods_scan_result_to_json_text(const ModsScanResult& result) { return json::write_text(result); }

}  // namespace kvn::discovery
