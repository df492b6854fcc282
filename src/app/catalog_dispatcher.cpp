/*
 * Runs one named catalog action over a data folder and gives back its JSON reply or an error text.
 * The public entry point packs its arguments into a Call, and dispatch finds the action's row in a
 * table, runs the row's early check, tries for the operation lock if the row asks for it, and then
 * calls the handler. Handlers check the request's fields themselves and leave the work to the
 * services they are given. Connect, install and uninstall finish by reading the catalog state
 * again, so their reply shows the result of the change. Calls running side by side meet at the
 * operation lock, which refuses rather than waits.
 */
#include "app/catalog_dispatcher.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>

#include "app/operation_lock.h"
#include "core/editions.h"
#include "platform/environment.h"
#include "records/connection.h"
#include "records/json_files.h"
#include "store/install_progress.h"
#include "store/release_install.h"
#include "store/system_texts.h"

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

// The result refers either into the request or to one shared null, so it must not be kept longer
// than the request. A missing field and an explicit null look the same to the caller.
const Json& field(const Json& request, const char* key) {
  static const Json null_value;
  if (!request.is_object()) return null_value;
  auto it = request.find(key);
  return it == request.end() ? null_value : *it;
}

// Only a JSON true confirms; a missing field, the text "true" or the number 1 all count as not
// confirmed.
bool confirmed_field(const Json& request) {
  const Json& value = field(request, "confirmed");
  return value.is_boolean() && value.get<bool>();
}

std::optional<std::int64_t> season_field(const Json& request) {
  const Json& value = field(request, "season");
  // Unsigned has to be tested first, because is_number_integer also holds for unsigned values and
  // reading 9223372036854775808 as int64 would turn it negative. That value gives no season here,
  // while 9223372036854775807 still passes. Negative whole numbers go through the second test, and
  // a fraction or 3.0 gives none.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// A game that is not text, such as the number 26, falls back to edition 2 just as a missing one
// does. Only a text that matches no edition code is refused.
Result<int> edition_of_game_field(const Json& request) {
  auto game = text_field(request, "game");
  if (!game) return 2;  // ZARO 26 unless a text says otherwise
  if (auto number = core::edition_number_of_code(*game)) return *number;
  return fail("Неподдерживаемая версия игры.");
}

// One catalog action as the dispatcher runs it.
struct Call {
  // Holds references and a view, not copies: the caller's arguments must stay alive until the
  // handler returns, and a handler that starts later work has to copy what it needs.
  const CatalogServices& s;
  const fs::path& data_dir;
  std::string_view action;
  const Json& request;
};

using Handler = Result<Json> (*)(const Call&);
using Check = Status (*)(const Call&);

// A launch counts as active only when the status says `active: true`.
Result<bool> launch_active(const Call& c) {
  // A status that cannot be read is passed on as an error, not taken as "no launch", so install
  // and uninstall stop instead of going ahead.
  KVN_ASSIGN_OR_RETURN(Json status, c.s.launches.read_launch_session_status(c.data_dir));
  if (!status.is_object()) return false;
  auto it = status.find("active");
  return it != status.end() && it->is_boolean() && it->get<bool>();
}

Status no_active_launch(const Call& c) {
  KVN_ASSIGN_OR_RETURN(bool active, launch_active(c));
  if (active) return fail("Сначала закройте игру и дождитесь завершения запуска.");
  return {};
}

Result<Json> state_reply(const Call& c) { return c.s.state.catalog_state(c.data_dir); }

// Passes the full action name on, since the one prefix row brings many different account actions
// here.
Result<Json> account(const Call& c) { return c.s.account.run_account_action(c.data_dir, std::string(c.action), c.request); }

Result<Json> account_checkout(const Call& c) {
  // The compatibility check happens only when releaseId is a text; without it the request goes
  // straight to the account service.
  if (auto release_id = text_field(c.request, "releaseId"))
    KVN_TRY(c.s.installs.check_release_compatibility(c.data_dir, *release_id));
  return account(c);
}

Result<Json> games(const Call& c) {
  // Saved folders are handed over in the order of kEditionsNewestFirst; editions with no text
  // saved are skipped, so a position in the list does not tell the edition.
  std::vector<std::string> keys;
  for (int number : core::kEditionsNewestFirst) keys.emplace_back(core::edition(number).settings_key);
  return c.s.settings.discover_game_installations(collect_string_fields(keys, c.s.state.read_settings_json(c.data_dir)));
}

Result<Json> settings_game(const Call& c) {
  KVN_ASSIGN_OR_RETURN(int edition, edition_of_game_field(c.request));
  return c.s.settings.validate_game_folder(text_field(c.request, "path").value_or(""), edition);
}

Result<Json> library_default(const Call& c) {
  KVN_TRY(c.s.settings.reset_library_location(c.data_dir));
  return c.s.state.library_location(c.data_dir);
}

Result<Json> library_open(const Call& c) {
  KVN_ASSIGN_OR_RETURN(fs::path library, c.s.settings.mods_library_dir(c.data_dir));
  // The folder is prepared before it is opened, and a failure there ends the action with nothing
  // opened.
  KVN_TRY(c.s.settings.prepare_library_dir(library));
  KVN_TRY(c.s.settings.open_folder(library));
  return Json{{"opened", true}};
}

Result<Json> connect(const Call& c) {
  // The check comes before both writes, so a refused connection leaves the stored one and the
  // cloud catalog flag as they were. The flag is set to false only once the connection has been
  // stored.
  KVN_ASSIGN_OR_RETURN(Json connection, c.s.state.check_connection(c.request));
  if (auto stored = c.s.state.store_connection(c.data_dir, connection); !stored)
    return fail(store::data_folder_write_failed(c.data_dir, stored.error()));
  if (auto stored = records::write_json_bool_atomic(c.data_dir / records::kCloudCatalogFile, false); !stored)
    return fail(store::data_folder_write_failed(c.data_dir, stored.error()));
  return state_reply(c);
}

Result<Json> install(const Call& c) {
  auto id = text_field(c.request, "id");
  if (!id) return fail("Выберите мод.");
  // A refusal up to this point writes no install record, so "progress" goes on showing what was
  // recorded earlier.
  KVN_TRY(c.s.installs.check_release_compatibility(c.data_dir, *id));
  // The install writes its first record itself, once it holds install.lock.
  const fs::path& data_dir = c.data_dir;
  // The sink is how a running install becomes visible: each record it is given goes to the data
  // folder, where "progress", which takes no lock, can read it meanwhile.
  auto sink = [&data_dir](const Json& record) { store::write_install_record(data_dir, record); };
  if (auto installed = c.s.installs.run_install_action(c.data_dir, *id, sink); !installed) {
    // install.lock held by another process: its progress is its own, so no
    // failure record is written over it.
    if (installed.error() != store::kInstallBusy) store::write_install_failure(c.data_dir, *id, installed.error());
    return fail(installed.error());
  }
  return state_reply(c);
}

Result<Json> uninstall(const Call& c) {
  KVN_ASSIGN_OR_RETURN(bool active, launch_active(c));
  if (!active) {
    // The running game is looked for only when no launch session is active; either one blocks the
    // removal.
    KVN_ASSIGN_OR_RETURN(active, c.s.launches.is_game_running());
  }
  if (active) return fail("Перед удалением закройте игру и Play.exe.");
  KVN_ASSIGN_OR_RETURN(fs::path library, c.s.settings.mods_library_dir(c.data_dir));
  auto id = text_field(c.request, "id");
  if (!id) return fail("Выберите мод.");
  auto build_id = text_field(c.request, "buildId");
  if (!build_id) return fail("Обновите библиотеку.");
  // The confirmation is not judged here: a false value is handed on, and uninstall_release decides
  // what to do with it.
  KVN_TRY(c.s.installs.uninstall_release(library, *id, *build_id, confirmed_field(c.request)));
  return state_reply(c);
}

// The installed release and its game's executable, for a launch or a verify.
struct LaunchTarget {
  fs::path library;
  std::string id;
  fs::path game_exe;
};

// The steps depend on each other: the installed release, looked up by library and id, names its
// game, and the game leads to the executable. The library and id are moved out only at the end,
// after their last use.
Result<LaunchTarget> launch_target(const Call& c) {
  KVN_ASSIGN_OR_RETURN(fs::path library, c.s.settings.mods_library_dir(c.data_dir));
  auto id = text_field(c.request, "id");
  if (!id) return fail("Выберите установленный мод.");
  KVN_ASSIGN_OR_RETURN(std::string game, c.s.installs.load_checked_installed_release(library, *id));
  KVN_ASSIGN_OR_RETURN(fs::path game_exe, c.s.state.game_exe_for(c.data_dir, game));
  return LaunchTarget{std::move(library), std::move(*id), std::move(game_exe)};
}

Result<Json> launch(const Call& c) {
  KVN_ASSIGN_OR_RETURN(LaunchTarget t, launch_target(c));
  return c.s.launches.start_launch_session(c.data_dir, t.library, t.id, t.game_exe);
}

Result<Json> verify(const Call& c) {
  KVN_ASSIGN_OR_RETURN(LaunchTarget t, launch_target(c));
  // Shares the launch's lookups but calls Play.exe's launcher directly with prepare_only, without
  // starting a launch session.
  return c.s.launches.launch_release_play_exe(t.library, t.id, t.game_exe, /*prepare_only=*/true);
}

Result<Json> career(const Call& c) {
  auto id = text_field(c.request, "id");
  if (!id) return fail("Выберите карьеру.");
  return c.s.careers.read_career_overview(*id);
}

Result<Json> career_journal(const Call& c) {
  auto journal = text_field(c.request, "journal");
  if (!journal) return fail("Выберите дневник карьеры.");
  auto season = season_field(c.request);
  if (!season) return fail("Выберите сезон.");
  return c.s.careers.read_career_journal_season(*journal, *season);
}

// One row per action. `busy` is the operation lock's text for the actions
// that take it (the lock is held while `run` runs); `before_lock` runs
// first, so its refusal wins over a held lock. A `prefix` row takes every
// name that begins with its own.
struct Action {
  std::string_view name;
  std::string_view busy;
  Handler run;
  Check before_lock = nullptr;
  bool prefix = false;
};

// The first matching row wins, so a specific account action must stand above the "account-" prefix
// row or it would never be reached. Other rows match the whole name, which is why "career" does
// not catch "careers" or "career-journal". An empty busy text means the action runs without the
// lock.
constexpr Action kActions[] = {
    {"account-checkout", "", account_checkout},
    {"account-", "", account, nullptr, /*prefix=*/true},
    {"state", "", state_reply},
    {"library-location", "", [](const Call& c) { return c.s.state.library_location(c.data_dir); }},
    {"games", "", games},
    {"settings-discover", "",
     [](const Call& c) { return c.s.settings.discover_installations_with_hint(text_field(c.request, "hintPath")); }},
    {"settings-game", "", settings_game},
    {"settings-mods", "",
     [](const Call& c) {
       return c.s.settings.validate_mods_folder(text_field(c.request, "path").value_or(""),
                                                text_field(c.request, "gamePath"));
     }},
    {"settings-read", "", [](const Call& c) { return c.s.settings.load_launcher_settings(c.data_dir); }},
    {"settings-save", "Wait for the current operation to finish.",
     [](const Call& c) { return c.s.settings.save_launcher_settings(c.data_dir, field(c.request, "settings")); }},
    {"library-default", "Дождитесь завершения операции с библиотекой.", library_default},
    {"library-open", "", library_open},
    {"connect", "Дождитесь завершения текущей операции.", connect},
    {"install", "Установка уже выполняется.", install, no_active_launch},
    {"progress", "", [](const Call& c) -> Result<Json> { return store::read_install_progress(c.data_dir); }},
    {"uninstall", "Дождитесь завершения текущей операции.", uninstall},
    {"launch", "Дождитесь завершения установки.", launch},
    {"verify", "Дождитесь завершения установки.", verify},
    {"launch-status", "", [](const Call& c) { return c.s.launches.read_launch_session_status(c.data_dir); }},
    {"community-link", "", [](const Call& c) { return c.s.account.open_site_link(c.request); }},
    {"careers", "", [](const Call& c) { return c.s.careers.list_careers(); }},
    {"career", "", career},
    {"career-journal", "", career_journal},
    {"european-places", "", [](const Call& c) { return c.s.careers.read_european_places(); }},
};

// For example, "account-login" misses the "account-checkout" row and lands on the prefix row,
// while "account" without the dash matches nothing and gives null. The pointer stays valid because
// the table is static.
const Action* find_action(std::string_view name) {
  for (const Action& action : kActions)
    if (action.prefix ? name.starts_with(action.name) : name == action.name) return &action;
  return nullptr;
}

Result<Json> dispatch(const Call& call) {
  const Action* action = find_action(call.action);
  if (action == nullptr) return fail(std::string(kUnknownAction));
  if (action->before_lock != nullptr) KVN_TRY(action->before_lock(call));
  const bool locks = !action->busy.empty();
  // The guard needs a name that lives to the end of the function, since the lock is held only as
  // long as it exists. When the lock is taken, the caller gets the row's busy text at once.
  auto guard = locks ? operation_lock().try_lock() : std::nullopt;
  if (locks && !guard) return fail(std::string(action->busy));
  return action->run(call);
}

}  // namespace

// Results follow the order of the keys, and empty texts are kept. With keys a, b, c and the value
// {"c":"x","b":3,"a":""} the result is "" and then "x".
std::vector<std::string> collect_string_fields(const std::vector<std::string>& keys, const Json& value) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  for (const auto& key : keys) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  return out;
}

Result<Json> run_catalog_action(const CatalogServices& services, const fs::path& data_dir, std::string_view action,
                                const Json& request) {
  // An exception is a failure of this action alone: it becomes the action's
  // text here, the lock guards have already released on the way out.
  try {
    return dispatch(Call{services, data_dir, action, request});
  } catch (const std::exception& e) {
    return fail(std::string("Внутренняя ошибка лаунчера: ") + e.what());
  }
}

Result<Json> run_catalog_action(const fs::path& data_dir, std::string_view action, const Json& request) {
  return run_catalog_action(default_catalog_services(), data_dir, action, request);
}

// Only builds the path; it does not create the folder. A failure to find the base folder is
// returned unchanged.
Result<fs::path> app_data_dir() {
  KVN_ASSIGN_OR_RETURN(fs::path base, platform::local_app_data_dir());
  return base / kAppIdentifier;
}

}  // namespace kvn::app
