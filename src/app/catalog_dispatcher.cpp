#include "app/catalog_dispatcher.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>

#include "app/operation_lock.h"
#include "platform/environment.h"
#include "records/json_files.h"

namespace kvn::app {

namespace {

// A field counts as given only when it is a JSON string (the empty one too);
// a request that is not an object has no fields at all.
std::optional<std::string> text_field(const Json& request, const char* key) {
  if (!request.is_object()) return std::nullopt;
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const Json& field(const Json& request, const char* key) {
  static const Json null_value;
  if (!request.is_object()) return null_value;
  auto it = request.find(key);
  return it == request.end() ? null_value : *it;
}

bool confirmed_field(const Json& request) {
  const Json& value = field(request, "confirmed");
  return value.is_boolean() && value.get<bool>();
}

std::optional<std::int64_t> season_field(const Json& request) {
  const Json& value = field(request, "season");
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

Result<int> edition_of_game_field(const Json& request) {
  auto game = text_field(request, "game");
  if (!game) return 2;  // ZARO 26 unless a text says otherwise
  static constexpr const char* codes[] = {"ZARO24", "ZARO25", "ZARO26", "ZARO27"};
  for (int i = 0; i < 4; ++i)
    if (*game == codes[i]) return i;
  return fail("Неподдерживаемая версия игры.");
}

// A launch counts as active only when the status says `active: true`.
Result<bool> launch_active(CatalogServices& s, const fs::path& data_dir) {
  KVN_ASSIGN_OR_RETURN(Json status, s.read_launch_session_status(data_dir));
  if (!status.is_object()) return false;
  auto it = status.find("active");
  return it != status.end() && it->is_boolean() && it->get<bool>();
}

Result<Json> install(CatalogServices& s, const fs::path& data_dir, const Json& request) {
  KVN_ASSIGN_OR_RETURN(bool active, launch_active(s, data_dir));
  if (active) return fail("Сначала закройте игру и дождитесь завершения запуска.");
  auto guard = operation_lock().try_lock();
  if (!guard) return fail("Установка уже выполняется.");
  auto id = text_field(request, "id");
  if (!id) return fail("Выберите мод.");
  KVN_TRY(s.check_release_compatibility(data_dir, *id));

  const fs::path progress_file = data_dir / "install-progress.json";
  Json start = {{"received", 0}, {"releaseId", *id}, {"stage", "relocate"}, {"total", 0}};
  KVN_TRY(records::write_json_value_atomic(progress_file, start));

  auto sink = [&progress_file](const Json& record) {
    // A failed progress write never fails an install.
    (void)records::write_json_value_atomic(progress_file, record);
  };
  if (auto installed = s.run_install_action(data_dir, *id, sink); !installed) {
    Json failure = {{"error", installed.error()}, {"releaseId", *id}, {"stage", "failed"}};
    (void)records::write_json_value_atomic(progress_file, failure);
    return fail(installed.error());
  }
  return run_catalog_action(s, data_dir, "state", Json::object());
}

Result<Json> uninstall(CatalogServices& s, const fs::path& data_dir, const Json& request) {
  auto guard = operation_lock().try_lock();
  if (!guard) return fail("Дождитесь завершения текущей операции.");
  KVN_ASSIGN_OR_RETURN(bool active, launch_active(s, data_dir));
  if (!active) {
    KVN_ASSIGN_OR_RETURN(active, s.is_game_running());
  }
  if (active) return fail("Перед удалением закройте игру и Play.exe.");
  KVN_ASSIGN_OR_RETURN(fs::path library, s.mods_library_dir(data_dir));
  auto id = text_field(request, "id");
  if (!id) return fail("Выберите мод.");
  auto build_id = text_field(request, "buildId");
  if (!build_id) return fail("Обновите библиотеку.");
  KVN_TRY(s.uninstall_release(library, *id, *build_id, confirmed_field(request)));
  return run_catalog_action(s, data_dir, "state", Json::object());
}

Result<Json> launch_or_verify(CatalogServices& s, const fs::path& data_dir, const Json& request, bool launch) {
  auto guard = operation_lock().try_lock();
  if (!guard) return fail("Дождитесь завершения установки.");
  KVN_ASSIGN_OR_RETURN(fs::path library, s.mods_library_dir(data_dir));
  auto id = text_field(request, "id");
  if (!id) return fail("Выберите установленный мод.");
  KVN_ASSIGN_OR_RETURN(std::string game, s.load_checked_installed_release(library, *id));
  KVN_ASSIGN_OR_RETURN(fs::path game_exe, s.game_exe_for(data_dir, game));
  if (launch) return s.start_launch_session(data_dir, library, *id, game_exe);
  return s.launch_release_play_exe(library, *id, game_exe, /*prepare_only=*/true);
}

Result<Json> connect(CatalogServices& s, const fs::path& data_dir, const Json& request) {
  auto guard = operation_lock().try_lock();
  if (!guard) return fail("Дождитесь завершения текущей операции.");
  KVN_ASSIGN_OR_RETURN(Json connection, s.check_connection(request));
  KVN_TRY(s.store_connection(data_dir, connection));
  KVN_TRY(records::write_json_bool_atomic(data_dir / "cloud-catalog.json", false));
  return run_catalog_action(s, data_dir, "state", Json::object());
}

Result<Json> settings_save(CatalogServices& s, const fs::path& data_dir, const Json& request) {
  auto guard = operation_lock().try_lock();
  if (!guard) return fail("Wait for the current operation to finish.");
  return s.save_launcher_settings(data_dir, field(request, "settings"));
}

Result<Json> library_default(CatalogServices& s, const fs::path& data_dir) {
  auto guard = operation_lock().try_lock();
  if (!guard) return fail("Дождитесь завершения операции с библиотекой.");
  KVN_TRY(s.reset_library_location(data_dir));
  return run_catalog_action(s, data_dir, "library-location", Json::object());
}

Result<Json> library_open(CatalogServices& s, const fs::path& data_dir) {
  KVN_ASSIGN_OR_RETURN(fs::path library, s.mods_library_dir(data_dir));
  KVN_TRY(s.prepare_library_dir(library));
  KVN_TRY(s.open_folder(library));
  return Json{{"opened", true}};
}

Result<Json> progress(const fs::path& data_dir) {
  auto value = records::read_json_value_capped(data_dir / "install-progress.json");
  return value ? std::move(*value) : Json();
}

Result<Json> dispatch(CatalogServices& s, const fs::path& data_dir, std::string_view action, const Json& request) {
  if (action == "account-checkout") {
    if (auto release_id = text_field(request, "releaseId")) KVN_TRY(s.check_release_compatibility(data_dir, *release_id));
  }
  if (action.starts_with("account-")) return s.run_account_action(data_dir, std::string(action), request);

  if (action == "state") return s.catalog_state(data_dir);
  if (action == "library-location") return s.library_location(data_dir);
  if (action == "games") {
    Json settings = s.read_settings_json(data_dir);
    return s.discover_game_installations(collect_string_fields(
        {"zaro27InstallPath", "zaro26InstallPath", "zaro25InstallPath", "zaro24InstallPath"}, settings));
  }
  if (action == "settings-discover") return s.discover_installations_with_hint(text_field(request, "hintPath"));
  if (action == "settings-game") {
    KVN_ASSIGN_OR_RETURN(int edition, edition_of_game_field(request));
    return s.validate_game_folder(text_field(request, "path").value_or(""), edition);
  }
  if (action == "settings-mods")
    return s.validate_mods_folder(text_field(request, "path").value_or(""), text_field(request, "gamePath"));
  if (action == "settings-read") return s.load_launcher_settings(data_dir);
  if (action == "settings-save") return settings_save(s, data_dir, request);
  if (action == "library-default") return library_default(s, data_dir);
  if (action == "library-open") return library_open(s, data_dir);
  if (action == "connect") return connect(s, data_dir, request);
  if (action == "install") return install(s, data_dir, request);
  if (action == "progress") return progress(data_dir);
  if (action == "uninstall") return uninstall(s, data_dir, request);
  if (action == "launch") return launch_or_verify(s, data_dir, request, true);
  if (action == "verify") return launch_or_verify(s, data_dir, request, false);
  if (action == "launch-status") return s.read_launch_session_status(data_dir);
  if (action == "community-link") return s.open_site_link(request);
  if (action == "careers") return s.list_careers();
  if (action == "career") {
    auto id = text_field(request, "id");
    if (!id) return fail("Выберите карьеру.");
    return s.read_career_overview(*id);
  }
  if (action == "career-journal") {
    auto journal = text_field(request, "journal");
    if (!journal) return fail("Выберите дневник карьеры.");
    auto season = season_field(request);
    if (!season) return fail("Выберите сезон.");
    return s.read_career_journal_season(*journal, *season);
  }
  if (action == "european-places") return s.read_european_places();
  return fail(std::string(kUnknownAction));
}

}  // namespace

std::vector<std::string> collect_string_fields(const std::vector<std::string>& keys, const Json& value) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  for (const auto& key : keys) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  return out;
}

Result<Json> run_catalog_action(CatalogServices& services, const fs::path& data_dir, std::string_view action,
                                const Json& request) {
  // An exception is a failure of this action alone: it becomes the action's
  // text here, the lock guards have already released on the way out.
  try {
    return dispatch(services, data_dir, action, request);
  } catch (const std::exception& e) {
    return fail(std::string("Внутренняя ошибка лаунчера: ") + e.what());
  }
}

Result<Json> run_catalog_action(const fs::path& data_dir, std::string_view action, const Json& request) {
  return run_catalog_action(default_catalog_services(), data_dir, action, request);
}

Result<fs::path> app_data_dir() {
  KVN_ASSIGN_OR_RETURN(fs::path base, platform::local_app_data_dir());
  return base / kAppIdentifier;
}

}  // namespace kvn::app
