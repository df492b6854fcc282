// Reading, migrating and saving launcher-settings.json.
#include "records/launcher_settings.h"

#include <system_error>

#include "core/os_error.h"
#include "platform/files.h"
#include "platform/read_only_file.h"
#include "records/json_files.h"

namespace kvn::records {

namespace fs = std::filesystem;

namespace {

// The whole file through the platform's capped reader; the system error
// text on failure. The settings file is the user's own and may be reached
// through a link, but like every other reader of it this one stops at the
// small-file cap, so a huge file cannot exhaust the memory.
Result<std::string> read_whole_file(const fs::path& path) {
  KVN_ASSIGN_OR_RETURN(platform::CappedBytes file,
                       platform::read_regular_file_capped(path, kJsonFileCap, /*refuse_final_link=*/false));
  if (file.over_cap) return fail(std::string(kTooLargeMessage));
  return std::move(file.bytes);
}

}  // namespace

void apply_settings_migration(LauncherSettings& settings) {
  if (settings.schema_version < 2) settings.show_live_editor_disclaimer = false;
}

Result<LauncherSettings> launcher_settings_from_json_text(std::string_view text) {
  return json::read_text<LauncherSettings>(text);
}

Result<LauncherSettings> load_launcher_settings_file(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return LauncherSettings{};
  auto text = read_whole_file(path);
  if (!text) return fail("Не удалось прочитать локальные настройки: " + text.error());
  auto settings = launcher_settings_from_json_text(*text);
  if (!settings) return fail("Файл локальных настроек повреждён: " + settings.error());
  apply_settings_migration(*settings);
  return settings;
}

Result<LauncherSettings> load_launcher_settings(const fs::path& data_dir) {
  return load_launcher_settings_file(data_dir / kLauncherSettingsFile);
}

namespace {

// The settings file's folder and a new temporary file in it: the first
// steps of a save, whose failures say why nothing could be saved.
struct SettingsTemp {
  fs::path path;
  platform::OutputFile out;
};
Result<SettingsTemp> create_settings_temp(const fs::path& path) {
  fs::path folder = path.parent_path();
  if (path.empty() || !path.has_filename() || folder.empty())
    return fail("У файла настроек нет родительской папки.");
  if (auto created = platform::create_owned_folders(folder); !created)
    return fail("Не удалось создать папку настроек: " + created.error());
  // An exclusive new name among up to 65,536 tries.
  for (int attempt = 0; attempt < 65536; ++attempt) {
    fs::path temp = folder / platform::random_temp_name();
    auto created = platform::OutputFile::create(temp, /*exclusive=*/true);
    if (created) return SettingsTemp{std::move(temp), std::move(*created)};
    std::error_code exists_ec;
    if (!fs::exists(fs::symlink_status(temp, exists_ec))) return fail("Не удалось создать временный файл настроек: " + created.error());
  }
  return fail("Не удалось создать временный файл настроек: too many temporary files exist at path " + core::quoted_path(folder));
}

}  // namespace

Status check_launcher_settings_writable(const fs::path& path) {
  KVN_ASSIGN_OR_RETURN(SettingsTemp probe, create_settings_temp(path));
  (void)probe.out.close();
  std::error_code ec;
  fs::remove(probe.path, ec);
  return {};
}

Status save_launcher_settings_file(const fs::path& path, const LauncherSettings& settings) {
  fs::path folder = path.parent_path();
  KVN_ASSIGN_OR_RETURN(SettingsTemp created, create_settings_temp(path));
  fs::path temp = std::move(created.path);
  std::optional<platform::OutputFile> out(std::move(created.out));
  std::error_code ec;

  auto abandon = [&](std::string message) -> Status {
    (void)out->close();
    std::error_code remove_ec;
    fs::remove(temp, remove_ec);
    return fail(std::move(message));
  };
  if (auto written = out->write_all(json::write_text(settings, json::Style::pretty)); !written)
    return abandon("Не удалось подготовить настройки к сохранению: " + written.error());
  if (auto written = out->write_all("\n"); !written)
    return abandon("Не удалось завершить запись настроек: " + written.error());
  if (auto synced = out->sync(); !synced)
    return abandon("Не удалось синхронизировать настройки с диском: " + synced.error());
  fs::rename(temp, path, ec);
  if (ec) return abandon("Не удалось атомарно сохранить настройки: " + core::os_error_text(ec));
  (void)out->close();
  (void)platform::sync_folder(folder);  // a failure here does not undo the save
  return {};
}

nlohmann::json launcher_settings_to_json_value(const LauncherSettings& settings) { return json::to_value(settings); }

Result<LauncherSettings> launcher_settings_from_json_value(const nlohmann::json& value) {
  return json::read_value<LauncherSettings>(value);
}

std::string launcher_settings_to_json_text(const LauncherSettings& settings) { return json::write_text(settings); }

}  // namespace kvn::records
