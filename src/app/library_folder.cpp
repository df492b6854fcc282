// The library folder rules over the settings file.
#include "app/library_folder.h"

#include <system_error>

#include "app/catalog_services.h"
#include "core/os_error.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "discovery/deep_scan_memo.h"
#include "discovery/game_folder_check.h"
#include "discovery/mods_folder_check.h"
#include "records/launcher_settings.h"
#include "store/library_db.h"
#include "store/library_relocation.h"
#include "store/system_texts.h"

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
  if (!configured || core::unicode_trim(*configured).empty()) {
    // An older library that cannot be looked at is not an absent one: taking
    // the default folder instead would hide every release installed there.
    std::error_code ec;
    (void)fs::status(data_dir / "Library" / "library.sqlite", ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return fail(core::os_error_text(ec));
  }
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
    // A blank game folder names no folder; its form would be empty and
    // prefix every library path.
    if (core::unicode_trim(it->get_ref<const std::string&>()).empty()) continue;
    std::string game = folder_form(it->get<std::string>());
    while (!game.empty() && game.back() == '\\') game.pop_back();
    bool overlaps = library == game || library.starts_with(game + "\\") || game.starts_with(library_trimmed + "\\");
    if (overlaps) return fail("Библиотека модов должна находиться вне папки игры.");
  }
  return {};
}

Status prepare_library_dir(const fs::path& folder) {
  KVN_TRY(platform::reject_links_in_path(folder));
  if (auto created = platform::create_owned_folders(folder); !created) {
    // A full or read-only drive is no lack of access: it is told as such.
    if (std::string told = store::library_drive_text(created.error(), folder); told != created.error()) return fail(told);
    return fail("Не удалось создать папку модов " + folder.string() + ": " + created.error() +
                std::string(kPickAnotherFolder));
  }
  std::error_code ec;
  for (int attempt = 0;; ++attempt) {
    const fs::path probe = folder / platform::random_temp_name();
    auto created = platform::OutputFile::create(probe, /*exclusive=*/true);
    if (created) {
      (void)created->close();
      fs::remove(probe, ec);  // a probe left behind is harmless
      return {};
    }
    // A name that exists is drawn again; a full or read-only drive is told
    // as such (a full NTFS drive refuses even an empty file); anything else
    // means no write access.
    if (attempt < 16 && fs::exists(probe, ec)) continue;
    if (std::string told = store::library_drive_text(created.error(), folder); told != created.error()) return fail(told);
    return fail("Нет права записи в " + folder.string() + std::string(kPickAnotherFolder));
  }
}

Result<records::LauncherSettings> normalize_launcher_settings(const records::LauncherSettings& settings) {
  records::LauncherSettings out = settings;
  struct GameField {
    std::optional<std::string> records::LauncherSettings::*field;
    int edition;
  };
  const GameField games[] = {{&records::LauncherSettings::zaro27_install_path, 3},
                             {&records::LauncherSettings::zaro26_install_path, 2},
                             {&records::LauncherSettings::zaro25_install_path, 1},
                             {&records::LauncherSettings::zaro24_install_path, 0}};
  for (const auto& game : games) {
    std::optional<std::string>& value = out.*game.field;
    if (!value) continue;
    if (core::unicode_trim(*value).empty()) {
      value.reset();
      continue;
    }
    discovery::GamePathCheck check = discovery::validate_game_folder(*value, game.edition);
    if (!check.valid) return fail(check.message);
    // A valid check always carries the folder it resolved.
    if (check.resolved_path) value = *check.resolved_path;
  }

  std::optional<std::string>& library = out.mods_library_path;
  if (!library) return out;
  if (core::unicode_trim(*library).empty()) {
    library.reset();
    return out;
  }
  discovery::ModsPathCheck alone = discovery::validate_mods_folder(*library, std::nullopt);
  if (!alone.valid) return fail(alone.message);
  for (const auto& game : games) {
    const std::optional<std::string>& game_path = out.*game.field;
    if (!game_path) continue;
    discovery::ModsPathCheck beside = discovery::validate_mods_folder(*library, game_path);
    if (!beside.valid) return fail(beside.message);
  }
  if (alone.resolved_path) library = *alone.resolved_path;
  return out;
}

Result<records::LauncherSettings> apply_launcher_settings(const fs::path& data_dir,
                                                          const records::LauncherSettings& settings,
                                                          const LibraryMoveGuards& guards) {
  KVN_ASSIGN_OR_RETURN(fs::path current, mods_library_dir(data_dir));
  KVN_ASSIGN_OR_RETURN(fs::path default_dir, default_mods_library_dir());
  fs::path target = settings.mods_library_path ? fs::path(*settings.mods_library_path) : default_dir;
  KVN_TRY(check_library_path(target, records::launcher_settings_to_json_value(settings)));
  KVN_TRY(store::check_library_db_path(target));
  KVN_TRY(prepare_library_dir(target));

  // Only a proof that both name one folder keeps the current text: the
  // folders themselves are compared, not their resolved texts, which keep
  // the letter case as typed on a drive that ignores it. When nothing proves
  // it, the move below reports why instead of the chosen folder being
  // dropped unnoticed.
  if (platform::same_folder(current, target)) target = current;

  if (!core::path_texts_equal(current.string(), target.string())) {
    constexpr std::string_view kInUse = "Перед переносом библиотеки закройте игру и дождитесь завершения запуска.";
    if (!guards.read_launch_status || !guards.is_game_running) return fail(std::string(kInUse));
    KVN_ASSIGN_OR_RETURN(nlohmann::json status, guards.read_launch_status(data_dir));
    bool active = false;
    if (status.is_object()) {
      auto it = status.find("active");
      active = it != status.end() && it->is_boolean() && it->get<bool>();
    }
    if (!active) {
      KVN_ASSIGN_OR_RETURN(active, guards.is_game_running());
    }
    if (active) return fail(std::string(kInUse));
  }

  records::LauncherSettings saved = settings;
  saved.mods_library_path = core::lossy_utf8(target.string());
  auto save = [&]() -> Status {
    return records::save_launcher_settings_file(data_dir / records::kLauncherSettingsFile, saved);
  };
  if (!core::path_texts_equal(current.string(), target.string())) {
    // The move copies the whole library before the settings can name it:
    // settings that cannot be saved refuse it before anything is copied.
    KVN_TRY(records::check_launcher_settings_writable(data_dir / records::kLauncherSettingsFile));
    // Saved while the move still holds both libraries' install.lock: an
    // install of another process that read the old folder finds, once it
    // has the lock, that the library moved.
    KVN_TRY(store::relocate_library(current, target, {}, save));
  } else {
    KVN_TRY(save());
  }
  // New settings may name other game folders: lookups walk the drives again.
  discovery::process_deep_scan_memo().forget();
  return saved;
}

Result<records::LauncherSettings> apply_launcher_settings(const fs::path& data_dir,
                                                          const records::LauncherSettings& settings) {
  const LaunchServices& launches = default_catalog_services().launches;
  LibraryMoveGuards guards{launches.read_launch_session_status, launches.is_game_running};
  return apply_launcher_settings(data_dir, settings, guards);
}

}  // namespace kvn::app
