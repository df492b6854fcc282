// The prepared Tarsa Mod Manager checks, in the order their messages imply.
#include "runtime/packaged_mod_manager.h"

#include <optional>
#include <system_error>
#include <vector>

#include "core/os_error.h"
#include "core/text.h"
#include "runtime/file_primitives.h"
#include "core/uuid.h"
#include "prepared/build_uuid.h"
#include "runtime/json_equality.h"
#include "runtime/mod_manager_profile.h"
#include "runtime/whole_file.h"

namespace kvn::runtime {

namespace {

// Finding none of these leaves a single file name: "sub/x.tarsamod" has a folder part, and a colon
// on Windows introduces a drive or an alternate stream.
bool has_forbidden_name_character(std::string_view name) {
  return name.find_first_of("/:\\") != std::string_view::npos;
}

// Follows a link, unlike is_plain_file.
bool is_regular_file_or_link_to_one(const std::filesystem::path& path) {
  // With an error code the test returns false instead of throwing, so an unreadable path counts as
  // absent.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// Returns the bare file name, the form the manager's settings use in ModFilePath. The profile's
// full text is still needed to find the file on disk.
Result<std::string> check_packaged_main_mod(const nlohmann::json& profile) {
  const nlohmann::json* mod = member(profile, "modFile");
  if (!mod || !mod->is_string()) return fail("Нет файла мода.");
  const std::string& text = mod->get_ref<const std::string&>();
  if (!text.starts_with(kManagerModsPrefix)) return fail("Мод должен находиться в комплекте Mod Manager.");
  std::string name = text.substr(kManagerModsPrefix.size());
  if (name.empty() || has_forbidden_name_character(name) || !name.ends_with(".tarsamod"))
    return fail("Некорректное имя мода в комплекте.");
  return name;
}

// The result follows the row order of kAddonModKinds, not the order in the profile.
// apply_profile_to_mod_manager_settings requires that order, and the expected mod list below is
// built from it. The pointers refer to the table's rows.
Result<std::vector<std::pair<const AddonModKind*, std::string>>> check_packaged_mod_file(
    const nlohmann::json& profile) {
  std::vector<std::pair<const AddonModKind*, std::string>> out;
  for (const AddonModKind& kind : kAddonModKinds) {
    const nlohmann::json* value = member(profile, kind.key);
    if (!value) continue;
    if (!value->is_string() || !value->get_ref<const std::string&>().starts_with(kManagerModsPrefix))
      return fail("Файл «" + std::string(kind.description) + "» должен находиться в комплекте Mod Manager.");
    std::string name = value->get_ref<const std::string&>().substr(kManagerModsPrefix.size());
    // The kind's prefix is required because it is how later runs recognise the entry as
    // replaceable. A file without it would stay in the profile beside its successor.
    if (!name.starts_with(kind.prefix) || has_forbidden_name_character(name) || !name.ends_with(".tarsamod"))
      return fail("Некорректное имя файла «" + std::string(kind.description) + "» в комплекте.");
    out.emplace_back(&kind, std::move(name));
  }
  return out;
}

// Checks that the package's manager is ready to start: its program files are there, its settings
// have the expected version, and the selected profile applies exactly this package's mods.
Status check_packaged_mod_manager(const std::filesystem::path& package, const nlohmann::json& profile) {
  const nlohmann::json* directory = member(profile, "managerDirectory");
  if (!directory || !directory->is_string() || directory->get_ref<const std::string&>() != kManagerDirectory)
    return fail("Неизвестная папка Mod Manager в комплекте.");
  KVN_ASSIGN_OR_RETURN(std::filesystem::path manager, resolve_package_path(package, kManagerDirectory));
  KVN_TRY(refuse_linked_path(manager));

  for (std::string_view name : kManagerProgramFiles) {
    const std::filesystem::path file = manager / name;
    KVN_TRY(refuse_linked_path(file));
    const std::string missing = "В комплекте Tarsa Mod Manager отсутствует " + std::string(name) + ".";
    if (!is_regular_file_or_link_to_one(file)) return fail(missing);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return fail(core::os_error_text(ec));
    // An empty file is as useless as none and gets the same message.
    if (size == 0) return fail(missing);
  }

  KVN_ASSIGN_OR_RETURN(nlohmann::json settings, read_json_file(manager / "Tarsa Mod Manager.json"));
  const nlohmann::json* version = member(settings, "LastSavedProgramVersion");
  if (!version || !version->is_string() || version->get_ref<const std::string&>() != kManagerProgramVersion)
    return fail("Для готового комплекта требуется Tarsa Mod Manager 2.1.0 (16.3.0.0).");
  const nlohmann::json* profiles = member(settings, "Profiles");
  const nlohmann::json* zaro = profiles ? member(*profiles, "ZARO26") : nullptr;
  if (!zaro || !zaro->is_array()) return fail("Нет профиля ZARO 26.");

  const nlohmann::json* name_value = member(profile, "name");
  // A name of blanks alone is refused, but the trimmed text is used for nothing else. The
  // comparisons below take the name as written, so surrounding spaces must match too.
  if (!name_value || !name_value->is_string() || core::unicode_trim(name_value->get_ref<const std::string&>()).empty())
    return fail("Нет имени профиля.");
  const std::string& name = name_value->get_ref<const std::string&>();

  KVN_ASSIGN_OR_RETURN(auto addons, check_packaged_mod_file(profile));
  KVN_ASSIGN_OR_RETURN(std::string main_mod, check_packaged_main_mod(profile));

  // Additional mods first, the main mod last: the order in which
  // apply_profile_to_mod_manager_settings writes them.
  nlohmann::json expected = nlohmann::json::array();
  for (const auto& [kind, file] : addons) expected.push_back({{"IsEnabled", true}, {"ModFilePath", file}});
  expected.push_back({{"IsEnabled", true}, {"ModFilePath", main_mod}});

  const nlohmann::json* last_used = member(settings, "LastUsedProfileName");
  const nlohmann::json* last_zaro = last_used ? member(*last_used, "ZARO26") : nullptr;
  // The list must hold this one profile, and it must be the one last used. The size test also
  // makes the index 0 below valid.
  bool selected = zaro->size() == 1 && last_zaro && last_zaro->is_string() &&
                  last_zaro->get_ref<const std::string&>() == name;
  if (selected) {
    const nlohmann::json& only = (*zaro)[0];
    const nlohmann::json* profile_name = member(only, "Name");
    const nlohmann::json* applied = member(only, "AppliedMods");
    // The whole list is compared, so a disabled mod, an extra one or another order counts as not
    // selected.
    selected = profile_name && profile_name->is_string() && profile_name->get_ref<const std::string&>() == name &&
               applied && json_values_equal(*applied, expected);
  }
  if (!selected) return fail("В комплекте не выбран профиль с включённым модом.");

  // member() is dereferenced without a test because check_packaged_main_mod has already found text
  // there. The same holds for the additional mods below.
  KVN_ASSIGN_OR_RETURN(std::filesystem::path main_path,
                       resolve_package_path(package, member(profile, "modFile")->get_ref<const std::string&>()));
  if (!is_regular_file_or_link_to_one(main_path)) return fail("В комплекте Mod Manager отсутствует мод.");
  for (const auto& [kind, file] : addons) {
    KVN_ASSIGN_OR_RETURN(std::filesystem::path addon_path,
                         resolve_package_path(package, member(profile, kind->key)->get_ref<const std::string&>()));
    if (!is_regular_file_or_link_to_one(addon_path))
      return fail("В комплекте Mod Manager отсутствует " + std::string(kind->description) + ".");
  }
  return {};
}

// Each project and build gets its own folder. The project name is made into a file name here,
// while the build number goes in unchanged, so callers have to validate it first.
std::filesystem::path packaged_mod_manager_copy(const std::filesystem::path& product, std::string_view project_id,
                                                std::string_view build_id) {
  return product / "Packages" / safe_mod_file_name(project_id) / std::string(build_id) / "Mod Manager";
}

// Checks and edits everything in memory, then brings the program files up to date, backs up the
// copy's settings and writes the new ones last. A package or document that is refused leaves the
// copy untouched.
Result<std::filesystem::path> setup_packaged_mod_manager(const std::filesystem::path& package,
                                                         const std::filesystem::path& product,
                                                         const nlohmann::json& manifest,
                                                         const std::filesystem::path& game_exe,
                                                         const std::filesystem::path& live_editor,
                                                         const RuntimeHost& host) {
  namespace fs = std::filesystem;
  KVN_ASSIGN_OR_RETURN(nlohmann::json profile, read_json_file(package / "Package/profile.json"));
  KVN_TRY(check_packaged_mod_manager(package, profile));

  const nlohmann::json* build = member(manifest, "buildId");
  if (!build || !build->is_string()) return fail("Нет номера сборки.");
  const std::string& build_id = build->get_ref<const std::string&>();
  // Must come before the path is built, because the text becomes a folder name as it stands.
  KVN_TRY(prepared::read_build_uuid(build_id));
  const nlohmann::json* project = member(profile, "projectId");
  if (!project || !project->is_string() || project->get_ref<const std::string&>().empty())
    return fail("Нет проекта в профиле.");

  const fs::path copy = packaged_mod_manager_copy(product, project->get_ref<const std::string&>(), build_id);
  KVN_TRY(refuse_linked_path(copy));
  KVN_ASSIGN_OR_RETURN(fs::path source, resolve_package_path(package, kManagerDirectory));

  // The first run starts from the package's prepared settings, later runs
  // from the copy's, keeping what the user changed there.
  const fs::path settings_path = copy / kModManagerSettingsFile;
  const fs::path game_settings_path = copy / kModManagerGameSettingsFile;
  // The choice is made for each file separately: if one of the two settings files is gone from the
  // copy, that one comes from the package and the other keeps the user's changes.
  auto current = [&](const fs::path& in_copy, std::string_view name) {
    return read_json_file(entry_exists(in_copy) ? in_copy : source / name);
  };
  KVN_ASSIGN_OR_RETURN(nlohmann::json settings, current(settings_path, kModManagerSettingsFile));
  KVN_ASSIGN_OR_RETURN(nlohmann::json game_settings, current(game_settings_path, kModManagerGameSettingsFile));

  KVN_ASSIGN_OR_RETURN(std::string main_mod, check_packaged_main_mod(profile));
  KVN_ASSIGN_OR_RETURN(auto addons, check_packaged_mod_file(profile));
  std::vector<std::string> addon_names;
  for (auto& [kind, name] : addons) addon_names.push_back(std::move(name));
  KVN_TRY(apply_profile_to_mod_manager_settings(settings, profile, main_mod, addon_names, game_exe));
  KVN_TRY(point_mod_manager_at_live_editor(game_settings, live_editor,
                                           "Повреждены настройки Live Editor в отдельном Mod Manager."));

  KVN_ASSIGN_OR_RETURN(std::vector<FileRecord> files, list_package_files(source));
  for (const FileRecord& record : files) {
    // Copying these would put the package's settings over the user's. They are written at the end
    // from the edited documents.
    if (record.path == kModManagerSettingsFile || record.path == kModManagerGameSettingsFile) continue;
    KVN_ASSIGN_OR_RETURN(fs::path target, resolve_package_path(copy, record.path));
    // A file with the right digest is left alone, so a repeated run rewrites just what is missing
    // or changed, and a run that broke off continues where it stopped.
    if (is_regular_file_or_link_to_one(target)) {
      KVN_ASSIGN_OR_RETURN(std::string digest, package_file_sha256(target));
      if (digest == record.sha256) continue;
    }
    KVN_ASSIGN_OR_RETURN(fs::path from, resolve_package_path(source, record.path));
    KVN_ASSIGN_OR_RETURN(std::string bytes, read_whole_file(from));
    KVN_TRY(replace_file_atomic(target, bytes, host));
  }

  // The exact bytes are kept so that the first settings file can be put back if the second cannot
  // be written.
  std::optional<std::string> previous;
  if (entry_exists(settings_path)) {
    KVN_ASSIGN_OR_RETURN(previous, read_whole_file(settings_path));
  }
  // A new identifier for each run keeps earlier backups from being overwritten. The folder lies
  // beside the copy, inside the build's folder.
  const fs::path backups = copy.parent_path() / "Backups" / core::format_uuid(core::uuid_v4());
  for (const fs::path& file : {settings_path, game_settings_path}) {
    // On a first run neither file exists yet, so nothing is backed up.
    if (!entry_exists(file)) continue;
    KVN_ASSIGN_OR_RETURN(std::string bytes, read_whole_file(file));
    KVN_TRY(replace_file_atomic(backups / file.filename(), bytes, host));
  }

  KVN_TRY(write_json_file_atomic(settings_path, settings, host));
  // The two files belong together, so when the second write fails the earlier text of the first is
  // restored. The caller gets the error of the failed write, or that of the restoring if this
  // fails as well.
  if (auto written = write_json_file_atomic(game_settings_path, game_settings, host); !written) {
    if (previous) KVN_TRY(replace_file_atomic(settings_path, *previous, host));
    return std::unexpected(std::move(written).error());
  }
  return copy / kModManagerExe;
}

}  // namespace kvn::runtime
