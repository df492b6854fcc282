// The library folder rules over the settings file.
#include "app/library_folder.h"

#include <system_error>

#include "core/os_error.h"
#include "core/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "records/launcher_settings.h"

namespace kvn::app {

namespace {

constexpr std::string_view kPickAnotherFolder =
    ". Выберите доступную папку в настройках или переустановите лаунчер в папку с правом записи.";

// The comparison form of a folder text: "\" separators, full Unicode lower case.
std::string folder_form(std::string text) {
  for (char& c : text)
    if (c == '/') c = '\\';
  return core::unicode_lower(text);
}

}  // namespace

Result<fs::path> default_mods_library_dir() {
  KVN_ASSIGN_OR_RETURN(fs::path exe, platform::current_exe_path());
  fs::path parent = exe.parent_path();
  if (parent.empty() || !parent.is_absolute()) return fail("Не удалось определить папку лаунчера.");
  return parent / "Mods";
}

fs::path library_dir_or_legacy(const std::optional<std::string>& configured, const fs::path& data_dir,
                               const fs::path& default_dir) {
  if (configured && !core::unicode_trim(*configured).empty()) return fs::path(*configured);
  std::error_code ec;
  const fs::path legacy = data_dir / "Library";
  if (fs::is_regular_file(legacy / "library.sqlite", ec)) return legacy;
  return default_dir;
}

Result<fs::path> mods_library_dir(const fs::path& data_dir) {
  KVN_ASSIGN_OR_RETURN(records::LauncherSettings settings, records::load_launcher_settings(data_dir));
  nlohmann::json value = records::launcher_settings_to_json_value(settings);
  std::optional<std::string> configured;
  if (auto it = value.find("modsLibraryPath"); it != value.end() && it->is_string()) configured = it->get<std::string>();
  KVN_ASSIGN_OR_RETURN(fs::path default_dir, default_mods_library_dir());
  fs::path folder = library_dir_or_legacy(configured, data_dir, default_dir);
  KVN_TRY(check_library_path(folder, value));
  return folder;
}

Status check_library_path(const fs::path& folder, const nlohmann::json& settings) {
  KVN_TRY(platform::reject_links_in_path(folder));
  // The last component (a trailing separator and "." do not count) must be
  // a name, not the root; and no component may be "..".
  bool has_parent_component = false;
  fs::path last;
  for (const auto& part : folder) {
    if (part == "..") has_parent_component = true;
    if (!part.empty() && part != ".") last = part;
  }
  bool ends_in_name = !last.empty() && last != folder.root_directory() && last != folder.root_name();
  if (!folder.is_absolute() || !ends_in_name || has_parent_component) return fail("Неверный путь библиотеки.");

  const std::string library = folder_form(folder.string());
  std::string library_trimmed = library;
  while (!library_trimmed.empty() && library_trimmed.back() == '\\') library_trimmed.pop_back();
  for (const char* key : {"zaro27InstallPath", "zaro26InstallPath", "zaro25InstallPath", "zaro24InstallPath"}) {
    if (!settings.is_object()) break;
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) continue;
    std::string game = folder_form(it->get<std::string>());
    while (!game.empty() && game.back() == '\\') game.pop_back();
    bool overlaps = library == game || library.starts_with(game + "\\") || game.starts_with(library_trimmed + "\\");
    if (overlaps) return fail("Библиотека модов должна находиться вне папки игры.");
  }
  return {};
}

Status prepare_library_dir(const fs::path& folder) {
  KVN_TRY(platform::reject_links_in_path(folder));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Не удалось создать папку модов " + folder.string() + ": " + core::os_error_text(ec) +
                      std::string(kPickAnotherFolder));
  for (int attempt = 0;; ++attempt) {
    const fs::path probe = folder / platform::random_temp_name();
    auto created = platform::OutputFile::create(probe, /*exclusive=*/true);
    if (created) {
      (void)created->close();
      fs::remove(probe, ec);  // a probe left behind is harmless
      return {};
    }
    // A name that exists is drawn again; anything else means no write access.
    if (attempt < 16 && fs::exists(probe, ec)) continue;
    return fail("Нет права записи в " + folder.string() + std::string(kPickAnotherFolder));
  }
}

}  // namespace kvn::app
