// The mods folder check and its write probe. The probe file is created only
// when no file of that name exists (never through a link), written, flushed
// to disk and removed again.
#include "discovery/mods_folder_check.h"

#include <chrono>
#include <filesystem>

#include "core/path_text.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace kvn::discovery {

namespace fs = std::filesystem;

namespace {

bool queryable(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

bool write_probe(const fs::path& folder) {
  fs::path probe = folder / write_probe_name();
  auto file = platform::OutputFile::create(probe, /*exclusive=*/true);
  if (!file) return false;
  bool ok = file->write_all("KVN").has_value() && file->sync().has_value() && file->close().has_value();
  std::error_code ec;
  bool removed = fs::remove(probe, ec) && !ec;
  if (!ok && !removed) fs::remove(probe, ec);
  return ok && removed;
}

}  // namespace

std::string write_probe_name() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ".kvn-launcher-write-test-" + std::to_string(platform::current_process_id()) + "-" +
         std::to_string(nanos < 0 ? 0 : nanos) + ".tmp";
}

ModsPathCheck validate_mods_folder(std::string_view input, const std::optional<std::string>& game_folder) {
  ModsPathCheck check;
  check.input_path = std::string(input);
  std::string cleaned = core::clean_input_path(input, platform::env_text);
  if (cleaned.empty()) {
    check.message = "Укажите отдельную папку для хранения модов.";
    return check;
  }
  // A NUL would cut the path short for the system: no such folder.
  if (cleaned.find('\0') != std::string::npos) {
    check.message = "Папка для модов не существует или сейчас недоступна.";
    return check;
  }
  fs::path path(cleaned);
  std::error_code ec;
  check.exists = queryable(path);
  check.is_directory = fs::is_directory(path, ec) && !ec;
  if (!check.exists || !check.is_directory) {
    check.message = check.exists ? "Путь для модов должен указывать на папку." : "Папка для модов не существует или сейчас недоступна.";
    return check;
  }
  fs::path folder = core::resolve_display_path(path);
  check.resolved_path = core::display_path(folder);

  if (game_folder) {
    std::string game_cleaned = core::clean_input_path(*game_folder, platform::env_text);
    if (!game_cleaned.empty() && game_cleaned.find('\0') == std::string::npos && queryable(game_cleaned)) {
      std::string game_key = core::game_path_key(core::resolve_display_path(game_cleaned));
      std::string mods_key = core::game_path_key(folder);
      if (core::path_keys_overlap(mods_key, game_key)) {
        check.overlaps_game = true;
        check.message = "Хранилище модов должно находиться вне папки игры.";
        return check;
      }
    }
  }

  check.writable = write_probe(folder);
  check.valid = check.writable;
  check.message = check.writable ? "Папка существует и доступна для записи." : "Нет доступа на запись в выбранную папку.";
  return check;
}

nlohmann::json mods_path_check_to_json_value(const ModsPathCheck& check) { return json::to_value(check); }
std::string mods_path_check_to_json_text(const ModsPathCheck& check) { return json::write_text(check); }

}  // namespace kvn::discovery
