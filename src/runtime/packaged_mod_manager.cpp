// The prepared Tarsa Mod Manager checks, in the order their messages imply.
#include "runtime/packaged_mod_manager.h"

#include <system_error>

#include "core/os_error.h"
#include "core/text.h"
#include "runtime/file_primitives.h"
#include "runtime/json_equality.h"

namespace kvn::runtime {

namespace {

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool has_forbidden_name_character(std::string_view name) {
  return name.find_first_of("/:\\") != std::string_view::npos;
}

bool is_plain_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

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

Result<std::vector<std::pair<const AddonModKind*, std::string>>> check_packaged_mod_file(
    const nlohmann::json& profile) {
  std::vector<std::pair<const AddonModKind*, std::string>> out;
  for (const AddonModKind& kind : kAddonModKinds) {
    const nlohmann::json* value = member(profile, kind.key);
    if (!value) continue;
    if (!value->is_string() || !value->get_ref<const std::string&>().starts_with(kManagerModsPrefix))
      return fail("Файл «" + std::string(kind.description) + "» должен находиться в комплекте Mod Manager.");
    std::string name = value->get_ref<const std::string&>().substr(kManagerModsPrefix.size());
    if (!name.starts_with(kind.prefix) || has_forbidden_name_character(name) || !name.ends_with(".tarsamod"))
      return fail("Некорректное имя файла «" + std::string(kind.description) + "» в комплекте.");
    out.emplace_back(&kind, std::move(name));
  }
  return out;
}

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
    if (!is_plain_file(file)) return fail(missing);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return fail(core::os_error_text(ec));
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
  if (!name_value || !name_value->is_string() || core::unicode_trim(name_value->get_ref<const std::string&>()).empty())
    return fail("Нет имени профиля.");
  const std::string& name = name_value->get_ref<const std::string&>();

  KVN_ASSIGN_OR_RETURN(auto addons, check_packaged_mod_file(profile));
  KVN_ASSIGN_OR_RETURN(std::string main_mod, check_packaged_main_mod(profile));

  nlohmann::json expected = nlohmann::json::array();
  for (const auto& [kind, file] : addons) expected.push_back({{"IsEnabled", true}, {"ModFilePath", file}});
  expected.push_back({{"IsEnabled", true}, {"ModFilePath", main_mod}});

  const nlohmann::json* last_used = member(settings, "LastUsedProfileName");
  const nlohmann::json* last_zaro = last_used ? member(*last_used, "ZARO26") : nullptr;
  bool selected = zaro->size() == 1 && last_zaro && last_zaro->is_string() &&
                  last_zaro->get_ref<const std::string&>() == name;
  if (selected) {
    const nlohmann::json& only = (*zaro)[0];
    const nlohmann::json* profile_name = member(only, "Name");
    const nlohmann::json* applied = member(only, "AppliedMods");
    selected = profile_name && profile_name->is_string() && profile_name->get_ref<const std::string&>() == name &&
               applied && json_values_equal(*applied, expected);
  }
  if (!selected) return fail("В комплекте не выбран профиль с включённым модом.");

  KVN_ASSIGN_OR_RETURN(std::filesystem::path main_path,
                       resolve_package_path(package, member(profile, "modFile")->get_ref<const std::string&>()));
  if (!is_plain_file(main_path)) return fail("В комплекте Mod Manager отсутствует мод.");
  for (const auto& [kind, file] : addons) {
    KVN_ASSIGN_OR_RETURN(std::filesystem::path addon_path,
                         resolve_package_path(package, member(profile, kind->key)->get_ref<const std::string&>()));
    if (!is_plain_file(addon_path))
      return fail("В комплекте Mod Manager отсутствует " + std::string(kind->description) + ".");
  }
  return {};
}

}  // namespace kvn::runtime
