// The profile edit on the manager's settings document, in the order its
// messages imply.
#include "runtime/mod_manager_profile.h"

#include <cstddef>
#include <optional>

#include "core/text.h"
#include "runtime/file_primitives.h"
#include "runtime/packaged_mod_manager.h"
#include "runtime/whole_file.h"

namespace kvn::runtime {

namespace {

using nlohmann::json;

// Prefixes of additional mods, whatever kinds a package provides: entries of
// other packages' kinds stand in front of the package's own entries.
constexpr std::string_view kWorldPrefix = "KVN-World-";
constexpr std::string_view kKitsPrefix = "KVN-Kits-";

// An entry that is not an object, or has no text ModFilePath, yields an empty string. No prefix
// below is empty, so such an entry matches none of them and keeps its place among the user's mods.
std::string mod_file_path(const json& entry) {
  if (!entry.is_object()) return {};
  auto it = entry.find("ModFilePath");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The two members are the shape check_packaged_mod_manager compares whole, so a third one here
// would make a profile differ from the one expected of a package.
json applied_mod(std::string_view name) { return {{"IsEnabled", true}, {"ModFilePath", std::string(name)}}; }

}  // namespace

// The closing dash ends the project part: "KVN-ab-" matches "KVN-ab-2.tarsamod" but leaves
// "KVN-abc-2.tarsamod" of another project alone.
std::string own_mod_prefix(const json& package_profile) {
  std::string project = "project";
  if (package_profile.is_object()) {
    auto it = package_profile.find("projectId");
    if (it != package_profile.end() && it->is_string()) project = it->get<std::string>();
  }
  return "KVN-" + safe_mod_file_name(project) + "-";
}

Status apply_profile_to_mod_manager_settings(json& settings, const json& package_profile,
                                             std::string_view main_mod_file,
                                             const std::vector<std::string>& addon_mod_files,
                                             const std::filesystem::path& game_exe) {
  if (!settings.is_object()) return fail("Настройки Mod Manager повреждены.");
  // A key may be absent, but a null value is refused. Past this loop a null under these keys
  // therefore means that operator[] has just created the member, and it is turned into an object.
  for (const char* key : {"Profiles", "LastUsedProfileName", "GamesConfig"}) {
    auto it = settings.find(key);
    if (it != settings.end() && !it->is_object())
      return fail("Неподдерживаемый формат настроек Mod Manager: " + std::string(key) + ".");
  }
  const json* name_value = nullptr;
  if (package_profile.is_object()) {
    auto it = package_profile.find("name");
    if (it != package_profile.end()) name_value = &*it;
  }
  if (!name_value || !name_value->is_string()) return fail("Нет имени профиля.");
  const std::string name = name_value->get<std::string>();

  // The game path is checked before the document changes, so that a path
  // that cannot be stored leaves nothing half-edited.
  std::string game_text;
  if (!game_exe.empty()) {
    KVN_ASSIGN_OR_RETURN(game_text, path_json_text(game_exe));
  }

  json& profiles = settings["Profiles"];
  if (profiles.is_null()) profiles = json::object();
  if (!profiles.contains("ZARO26")) profiles["ZARO26"] = json::array();
  json& list = profiles["ZARO26"];
  // Catches a list that was already there with another type, null included, since the line above
  // creates it just when the key is absent.
  if (!list.is_array()) return fail("Неподдерживаемый список профилей.");

  // Names are compared exactly, and of several profiles with the same name the first is edited. -1
  // stands for no match.
  std::ptrdiff_t found = -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& candidate = list[i];
    if (!candidate.is_object()) continue;
    auto it = candidate.find("Name");
    if (it != candidate.end() && it->is_string() && it->get_ref<const std::string&>() == name) {
      found = static_cast<std::ptrdiff_t>(i);
      break;
    }
  }
  // The work is done on a copy: the profile of this name, else the first profile as a template for
  // its settings, else a bare one. With profiles [A, B] and the name C, the new profile starts as
  // a copy of A.
  json chosen = found >= 0 ? list[found] : !list.empty() ? list[0] : json{{"GameSettings", json::object()}};
  if (!chosen.is_object()) return fail("Повреждено описание профиля Mod Manager.");
  chosen["Name"] = name;

  // Mods are taken over from a profile of this name, not from a template, so a new profile starts
  // with the package's mods alone.
  std::vector<json> mods;
  if (found >= 0) {
    auto it = chosen.find("AppliedMods");
    if (it != chosen.end() && it->is_array()) mods.assign(it->begin(), it->end());
  }

  const std::string own_prefix = own_mod_prefix(package_profile);
  // A kind counts as provided when at least one addon file has its prefix. Entries of a kind the
  // package does not bring are then not its own, and those of other packages survive.
  std::vector<std::string_view> provided;
  for (const AddonModKind& kind : kAddonModKinds)
    for (const std::string& addon : addon_mod_files)
      if (addon.starts_with(kind.prefix)) {
        provided.push_back(kind.prefix);
        break;
      }
  // The own prefix catches earlier releases: with "KVN-proj-", an applied "KVN-proj-1.tarsamod"
  // gives way to "KVN-proj-2.tarsamod" although the names differ.
  auto is_own = [&](const json& entry) {
    const std::string path = mod_file_path(entry);
    if (core::equals_ignore_ascii_case(path, main_mod_file)) return true;
    if (path.starts_with(own_prefix)) return true;
    for (std::string_view prefix : provided)
      if (path.starts_with(prefix)) return true;
    return false;
  };

  // Only kept entries precede the first own one, so the insertion point is
  // where that entry stood; without one it is the end.
  std::vector<json> kept;
  std::optional<std::size_t> first_own;
  for (json& entry : mods) {
    if (is_own(entry)) {
      // For [A, own, B, own] this stores 1 at the first own entry, and kept ends as [A, B], so the
      // package goes between A and B.
      if (!first_own) first_own = kept.size();
      continue;
    }
    kept.push_back(std::move(entry));
  }
  const std::size_t insertion = first_own.value_or(kept.size());

  // World and kits entries from behind the insertion point move in front of the package. With kept
  // [A, KVN-World-x, B] and insertion 1 the result is A, KVN-World-x, addons, main mod, B. A
  // second run finds insertion 2 and gives the same list.
  json result = json::array();
  for (std::size_t i = 0; i < insertion; ++i) result.push_back(kept[i]);
  for (std::size_t i = insertion; i < kept.size(); ++i) {
    const std::string path = mod_file_path(kept[i]);
    if (path.starts_with(kWorldPrefix) || path.starts_with(kKitsPrefix)) result.push_back(kept[i]);
  }
  for (const std::string& addon : addon_mod_files) result.push_back(applied_mod(addon));
  result.push_back(applied_mod(main_mod_file));
  for (std::size_t i = insertion; i < kept.size(); ++i) {
    const std::string path = mod_file_path(kept[i]);
    if (!path.starts_with(kWorldPrefix) && !path.starts_with(kKitsPrefix)) result.push_back(kept[i]);
  }
  chosen["AppliedMods"] = std::move(result);

  // Replacing in place keeps the order of the user's profiles; a new profile goes to the end.
  if (found >= 0) list[found] = std::move(chosen);
  else list.push_back(std::move(chosen));

  json& last_used = settings["LastUsedProfileName"];
  if (last_used.is_null()) last_used = json::object();
  last_used["ZARO26"] = name;

  if (!game_text.empty()) {
    json& games = settings["GamesConfig"];
    if (games.is_null()) games = json::object();
    games["DefaultGameExecutablePath"] = game_text;
    // An ExecutablePaths that is missing or not an array is replaced by a new list. Paths are
    // compared as exact text, so a repeated run adds nothing, while another spelling of the same
    // path becomes a second entry.
    json paths = json::array();
    auto it = games.find("ExecutablePaths");
    if (it != games.end() && it->is_array()) paths = *it;
    bool known = false;
    for (const json& p : paths)
      if (p.is_string() && p.get_ref<const std::string&>() == game_text) known = true;
    if (!known) paths.push_back(game_text);
    games["ExecutablePaths"] = std::move(paths);
  }
  return {};
}

Status point_mod_manager_at_live_editor(json& game_settings, const std::filesystem::path& live_editor,
                                        std::string_view damaged) {
  if (!game_settings.is_object()) return fail(std::string(damaged));
  auto it = game_settings.find("LiveEditorConfig");
  if (it != game_settings.end() && !it->is_object()) return fail(std::string(damaged));
  // Converting the path can fail, so it comes before the first change and a refused path leaves
  // the document as it was.
  KVN_ASSIGN_OR_RETURN(std::string launcher, path_json_text(live_editor / "Launcher.exe"));
  json& config = game_settings["LiveEditorConfig"];
  // Members of an existing LiveEditorConfig other than the two set below stay.
  if (config.is_null()) config = json::object();
  config["AutoLaunchLiveEditor"] = true;
  config["LauncherPath"] = launcher;
  return {};
}

}  // namespace kvn::runtime
