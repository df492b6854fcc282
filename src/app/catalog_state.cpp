// The catalog state reply and its lookups. Failures around the catalog
// source become the reply's `error` beside an empty `releases`; only the
// library folder and the installed list can fail the reply.
#include "app/catalog_state.h"

#include <system_error>

#include "app/library_folder.h"
#include "core/os_error.h"
#include "discovery/deep_scan_memo.h"
#include "discovery/game_discovery.h"
#include "platform/environment.h"
#include "records/json_files.h"
#include "store/cloud_switch.h"
#include "store/library_db.h"
#include "store/signed_catalog.h"

namespace kvn::app {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kNotConnected =
    "Каталог ещё не подключён. Опубликуйте мод из KORVANE или укажите адрес каталога. ";
constexpr const char* kUnsupportedGame = "Эта версия игры не поддерживается лаунчером.";

std::string choose_folder_text(const core::Edition& edition) {
  return "Выберите папку " + std::string(edition.display_name) + " в настройках.";
}

// The game is there, but its build record (the installer's
// installerdata.xml) is missing or unreadable, so no Title Update is known.
std::string unreadable_version_text(std::string_view display_name) {
  return "Не удалось прочитать версию " + std::string(display_name) +
         ": в папке игры нет сведений о сборке (__Installer/installerdata.xml). Проверьте целостность файлов игры в "
         "Steam или Olvo app или укажите в настройках лаунчера другую папку игры, затем повторите.";
}

// Whether the file's own metadata can be read (a link counts as present).
bool file_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The current installs of a library, read without creating anything: a
// library whose library.sqlite is not there yet has none. Only a file that
// is not found counts as absent; any other failure is reported.
struct InstalledList {
  std::vector<distribution::InstalledHead> records;
  // The first damaged row's text; the intact releases are listed all the same.
  std::optional<std::string> damaged;
};

Result<InstalledList> read_installed_list(const fs::path& library) {
  std::error_code ec;
  (void)fs::symlink_status(library / store::kLibraryDbFile, ec);
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return InstalledList{};
  if (ec) return fail(core::os_error_text(ec));
  // Only what the reply shows is read of each row; nothing is proven here.
  KVN_ASSIGN_OR_RETURN(std::vector<store::LibraryHeadRow> rows, store::query_library_heads(library, /*all_rows=*/false));
  InstalledList out;
  out.records.reserve(rows.size());
  for (auto& row : rows) {
    if (row.head) {
      out.records.push_back(std::move(*row.head));
    } else if (!out.damaged) {
      out.damaged = store::damaged_row_message(row.id, row.head.error());
    }
  }
  return out;
}

Json game_version_value(const std::optional<discovery::GameVersionInfo>& info) {
  return info ? discovery::game_version_info_to_json_value(*info) : Json(nullptr);
}

}  // namespace

Result<records::Connection> read_catalog_connection(const fs::path& data_dir) {
  fs::path file = data_dir / records::kConnectionFile;
  if (!file_present(file)) {
    KVN_ASSIGN_OR_RETURN(fs::path catalog_dir, store::default_catalog_dir());
    file = catalog_dir / "connection.json";
  }
  auto connection = records::read_connection_json(file);
  if (!connection) return fail(std::string(kNotConnected) + connection.error());
  return std::move(*connection);
}

Result<core::Edition> parse_game_code(std::string_view code) {
  std::string compact;
  compact.reserve(code.size());
  for (char ch : code) {
    if (ch != ' ') compact.push_back(ch);
  }
  if (compact == "ZARO26") return core::edition(2);
  if (compact == "ZARO27") return core::edition(3);
  return fail(kUnsupportedGame);
}

Json read_settings_json(const fs::path& data_dir) {
  auto value = records::read_json_value_capped(data_dir / "launcher-settings.json");
  return value ? std::move(*value) : Json::object();
}

Result<fs::path> game_exe_for(const fs::path& data_dir, std::string_view code, discovery::DiscoveryHost* host) {
  KVN_ASSIGN_OR_RETURN(core::Edition edition, parse_game_code(code));
  const Json settings = read_settings_json(data_dir);
  const std::string key(edition.settings_key);
  if (settings.is_object()) {
    if (auto it = settings.find(key); it != settings.end() && it->is_string())
      return fs::path(it->get<std::string>()) / std::string(edition.executable);
  }
  if (edition.number == 2) {
    // Without ProgramFiles(x86) there is no default Steam folder to try, but
    // the game may still be found elsewhere.
    if (auto program_files = platform::env_var("ProgramFiles(x86)")) {
      const fs::path candidate =
          discovery::join_path_text(fs::path(*program_files), "Steam/steamapps/common/ZARO 26/ZARO26.exe");
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
  }
  // Asked for both editions on every "state": the drive walk, if one is
  // needed, is shared through the memo.
  discovery::DiscoveryHost machine;
  if (host == nullptr) {
    machine = discovery::lookup_discovery_host();
    host = &machine;
  }
  const discovery::GameDiscoveryResult found = discovery::discover_game_installations({}, edition.number, *host);
  for (const auto& candidate : found.candidates) {
    if (candidate.game == edition.code) return fs::path(candidate.path) / std::string(edition.executable);
  }
  return fail(choose_folder_text(edition));
}

std::optional<discovery::GameVersionInfo> installed_game_version(const fs::path& data_dir, std::string_view code,
                                                                discovery::DiscoveryHost* host) {
  auto edition = parse_game_code(code);
  if (!edition) return std::nullopt;
  auto exe = game_exe_for(data_dir, code, host);
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  // A saved folder that no longer holds the game is no installation: the
  // page and the gate then say "not found", and keep "could not read the
  // version" for a game that is there.
  std::error_code ec;
  if (!fs::is_regular_file(*exe, ec)) return std::nullopt;
  return discovery::detect_game_version(exe->parent_path(), edition->number);
}

Json installed_release_items(const std::vector<distribution::InstalledHead>& installed) {
  Json items = Json::array();
  for (const auto& record : installed) {
    Json item = Json::object();
    item["directory"] = record.directory;
    item["release"] = distribution::release_to_json_value(record.release);
    items.push_back(std::move(item));
  }
  return items;
}

Result<Json> build_catalog_state(const fs::path& data_dir, const CatalogStateConfig& config) {
  KVN_ASSIGN_OR_RETURN(fs::path library, mods_library_dir(data_dir));
  KVN_ASSIGN_OR_RETURN(InstalledList installed, read_installed_list(library));
  const Result<records::Connection> connection = read_catalog_connection(data_dir);
  const bool cloud = store::cloud_catalog_enabled(data_dir);
  const Json zaro26 = game_version_value(installed_game_version(data_dir, "ZARO26", config.discovery));
  const Json zaro27 = game_version_value(installed_game_version(data_dir, "ZARO27", config.discovery));

  Json releases = Json::array();
  Json error = nullptr;
  if (cloud) {
    auto listing = store::fetch_store_releases(data_dir, config.store);
    if (listing) {
      for (auto& item : listing->releases) releases.push_back(std::move(item));
      if (listing->account_error) error = *listing->account_error;
    } else {
      error = listing.error();
    }
  } else if (connection) {
    auto catalog = store::load_connected_catalog(*connection, config.catalog_fetch);
    if (catalog) {
      for (const auto& release : catalog->catalog.releases) releases.push_back(distribution::release_to_json_value(release));
    } else {
      error = catalog.error();
    }
  } else {
    error = connection.error();
  }

  // The reply's one error text tells of a damaged row when the catalog has nothing to say.
  if (error.is_null() && installed.damaged) error = *installed.damaged;

  Json state = Json::object();
  state["installed"] = installed_release_items(installed.records);
  state["connection"] = connection ? records::connection_to_json_value(*connection) : Json(nullptr);
  KVN_ASSIGN_OR_RETURN(fs::path library_again, mods_library_dir(data_dir));
  state["libraryDirectory"] = library_again.string();
  state["cloudEnabled"] = cloud;
  state["error"] = std::move(error);
  state["gameVersion"] = zaro26;
  state["gameVersions"] = Json{{"ZARO26", zaro26}, {"ZARO27", zaro27}};
  state["releases"] = std::move(releases);
  return state;
}

Result<Json> build_library_location(const fs::path& data_dir) {
  KVN_ASSIGN_OR_RETURN(fs::path directory, mods_library_dir(data_dir));
  KVN_ASSIGN_OR_RETURN(fs::path default_directory, default_mods_library_dir());
  Json location = Json::object();
  location["defaultDirectory"] = default_directory.string();
  location["directory"] = directory.string();
  return location;
}

Status check_release_compatibility(const fs::path& data_dir, const std::string& release_id,
                                   const CatalogStateConfig& config) {
  store::GateRelease release;
  if (store::cloud_catalog_enabled(data_dir)) {
    KVN_ASSIGN_OR_RETURN(std::optional<store::GateRelease> found, store::find_store_release(release_id, config.store));
    if (!found) return {};
    release = std::move(*found);
  } else {
    KVN_ASSIGN_OR_RETURN(records::Connection connection, read_catalog_connection(data_dir));
    KVN_ASSIGN_OR_RETURN(store::ConnectedCatalog catalog, store::load_connected_catalog(connection, config.catalog_fetch));
    bool matched = false;
    for (const auto& entry : catalog.catalog.releases) {
      if (entry.id == release_id) {
        release.game = entry.game;
        release.title_update = entry.title_update;
        matched = true;
        break;
      }
    }
    if (!matched) return {};
  }
  const std::optional<discovery::GameVersionInfo> version =
      installed_game_version(data_dir, release.game, config.discovery);
  auto edition = parse_game_code(release.game);
  if (!edition) return {};
  if (!version)
    return fail(std::string(edition->display_name) +
                " не найден на этом компьютере. Укажите папку игры в настройках лаунчера, затем повторите.");
  if (!version->title_update && !version->olvo_build_version)
    return fail(unreadable_version_text(edition->display_name));
  return store::check_title_update(edition->display_name, release.title_update, version->title_update);
}

}  // namespace kvn::app
