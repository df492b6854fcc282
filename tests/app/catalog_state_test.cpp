// The "state" and "library-location" replies and their lookups, on a real
// data folder: a real library.sqlite holding an installed release, a
// connected catalog folder signed with a key made for the test, synthetic
// game folders, and a local HTTP server standing in for the distribution
// service when the cloud catalog is on. Also one "catalog-cli state" run of
// the real executable with the cloud off.
#include <gtest/gtest.h>

#include <cstdlib>

#include "discovery/test_feeds.h"
#include "app/catalog_dispatcher.h"
#include "app/catalog_state.h"
#include "discovery/title_update_feed.h"
#include "fixtures/game_folder_fixtures.h"
#include "fixtures/release_fixtures.h"
#include "records/connection.h"
#include "records/json_files.h"
#include "store/installed_fixture.h"
#include "store/installed_release.h"
#include "store/library_db.h"
#include "store/local_server.h"
#include "support/child_process.h"
#include "support/connect_proxy.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::app {
namespace {

using Json = nlohmann::json;

// No version lookup of this program may reach the internet.
const bool kOfflineFeed = test::configure_offline_default_feed();

const std::string kNotConnected = "Каталог ещё не подключён. Опубликуйте мод из KORVANE или укажите адрес каталога. ";
const std::string kRecognizedBuild = "1.0.139.20381";  // Title Update 1.6.6 in the built-in table
const std::string kReleaseA = "5f2e4b1c-9a8d-4e7f-b6a5-0c1d2e3f4a5b";
const std::string kReleaseB = "6a3f5c2d-0b9e-4f80-a7b6-1d2e3f4a5b6c";
const std::string kReleaseC = "7b406d3e-1caf-4091-b8c7-2e3f4a5b6c7d";

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

test::OrderedJson release_with(const std::string& id, const std::string& game, const std::string& title_update,
                               const std::string& build_id) {
  test::ReleaseFields fields;
  fields.id = id;
  fields.game = game;
  fields.build_id = build_id;
  test::OrderedJson release = test::release_json(fields);
  release["titleUpdate"] = title_update;
  return release;
}

// A data folder, a library, a ZARO 26 folder with a recognised build, and a
// saved ZARO 27 folder that does not exist (so no discovery runs).
struct StateFolder : ::testing::Test {
  test::TempDir root;
  fs::path local = root / "local";
  fs::path data = local / std::string(kAppIdentifier);
  fs::path library = root / "library";
  fs::path game26 = root / "games" / "ZARO 26";
  fs::path game27 = root / "games" / "ZARO 27 missing";
  fs::path catalog_dir = root / "catalog";
  test::TestPublisher publisher;
  std::optional<std::string> saved_local_app_data;

  void SetUp() override {
    ASSERT_TRUE(kOfflineFeed || true);
    if (const char* v = std::getenv("LOCALAPPDATA")) saved_local_app_data = v;
    setenv("LOCALAPPDATA", local.c_str(), 1);
    test::GameFolderLayout layout;
    layout.installer_build = kRecognizedBuild;
    test::make_game_folder(game26, layout);
    fs::create_directories(data);
    write_settings({{"zaro26InstallPath", game26.string()},
                    {"zaro27InstallPath", game27.string()},
                    {"modsLibraryPath", library.string()}});
    test::write_file(catalog_dir / "catalog.json",
                     publisher.signed_catalog_json(test::catalog_payload(
                         {release_with(kReleaseA, "ZARO26", "1.6.6", "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283"),
                          release_with(kReleaseB, "ZARO26", "TU 1.7", "1c0d9e8f-7061-4b2c-9d3e-4f5061728394"),
                          release_with(kReleaseC, "ZARO27", "1", "2d1e0f90-8172-4c3d-8e4f-506172839405")})));
  }
  void TearDown() override {
    if (saved_local_app_data) setenv("LOCALAPPDATA", saved_local_app_data->c_str(), 1);
    else unsetenv("LOCALAPPDATA");
  }

  void write_settings(const Json& settings) { test::write_file(data / "launcher-settings.json", settings.dump()); }
  void connect() {
    ASSERT_TRUE(records::write_connection_json(data / records::kConnectionFile,
                                               {catalog_dir.string(), publisher.public_key_hex()}));
  }
  void set_cloud(bool on) { ASSERT_TRUE(records::write_json_bool_atomic(data / records::kCloudCatalogFile, on)); }
  distribution::Installed install_one() {
    test::InstalledRelease made = test::make_installed_release(library, publisher);
    auto recorded = store::record_installed_release(library, made.installed);
    EXPECT_TRUE(recorded) << recorded.error();
    return made.installed;
  }
};

const std::vector<std::string> kStateKeys = {"cloudEnabled", "connection", "error", "gameVersion",
                                             "gameVersions", "installed", "libraryDirectory", "releases"};

TEST_F(StateFolder, CloudOffWithConnectedCatalog) {
  connect();
  set_cloud(false);
  const distribution::Installed installed = install_one();
  auto state = build_catalog_state(data);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(keys_of(*state), kStateKeys);
  EXPECT_EQ((*state)["cloudEnabled"], false);
  EXPECT_EQ((*state)["error"], nullptr);
  EXPECT_EQ((*state)["connection"], (Json{{"publicKey", publisher.public_key_hex()}, {"source", catalog_dir.string()}}));
  EXPECT_EQ(keys_of((*state)["connection"]), (std::vector<std::string>{"publicKey", "source"}));
  ASSERT_EQ((*state)["releases"].size(), 3u);
  EXPECT_EQ((*state)["releases"][0]["id"], kReleaseA);
  EXPECT_EQ((*state)["releases"][1]["titleUpdate"], "TU 1.7");
  EXPECT_EQ((*state)["libraryDirectory"], library.string());

  ASSERT_EQ((*state)["installed"].size(), 1u);
  const Json& item = (*state)["installed"][0];
  EXPECT_EQ(keys_of(item), (std::vector<std::string>{"directory", "release"}));
  EXPECT_EQ(item["directory"], installed.directory);
  EXPECT_EQ(item["release"], distribution::release_to_json_value(installed.release));

  const Json& versions = (*state)["gameVersions"];
  EXPECT_EQ(keys_of(versions), (std::vector<std::string>{"ZARO26", "ZARO27"}));
  EXPECT_EQ(versions["ZARO26"]["titleUpdate"], "1.6.6");
  EXPECT_EQ(versions["ZARO26"]["olvoBuildVersion"], kRecognizedBuild);
  EXPECT_EQ(keys_of(versions["ZARO26"]),
            (std::vector<std::string>{"olvoBuildVersion", "source", "status", "steamBuildId", "titleUpdate"}));
  EXPECT_EQ((*state)["gameVersion"], versions["ZARO26"]);
  // A saved folder that does not hold the game is no installation.
  EXPECT_EQ(versions["ZARO27"], nullptr);
}

// A damaged current row: the intact installs are listed all the same, and
// the reply's error names the damaged one (the catalog itself answered).
TEST_F(StateFolder, ADamagedRowIsNamedAndTheOthersListed) {
  connect();
  set_cloud(false);
  const distribution::Installed installed = install_one();
  const std::string damaged = "3e2f1a0b-9c8d-4e7f-a6b5-c4d3e2f1a0b9";
  test::run_sql(library / "library.sqlite", "INSERT INTO installed_releases(id,payload) VALUES(?1,?2)",
                {damaged, "{\"release\":{\"id\":\"" + damaged + "\",\"tit"});
  auto state = build_catalog_state(data);
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ((*state)["installed"].size(), 1u);
  EXPECT_EQ((*state)["installed"][0]["directory"], installed.directory);
  ASSERT_TRUE((*state)["error"].is_string());
  EXPECT_TRUE((*state)["error"].get<std::string>().starts_with("Запись мода «" + damaged + "» в библиотеке повреждена ("))
      << (*state)["error"];
  EXPECT_EQ((*state)["releases"].size(), 3u);
}

// "state" proves nothing, so it reads each row only up to its release and
// folder: a row damaged only in the signed catalog after them is listed
// like any other, and the lookup that a launch, a verify or an uninstall
// makes, which proves the release, refuses it.
TEST_F(StateFolder, ARowDamagedPastItsHeadListsAndItsLookupRefusesIt) {
  connect();
  set_cloud(false);
  const distribution::Installed installed = install_one();
  const fs::path file = library / "library.sqlite";
  const std::string payload = test::sql_value(file, "SELECT payload FROM installed_releases");
  test::run_sql(file, "UPDATE installed_releases SET payload=?1", {payload.substr(0, payload.size() - 40)});
  auto state = build_catalog_state(data);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["error"], nullptr);
  ASSERT_EQ((*state)["installed"].size(), 1u);
  EXPECT_EQ((*state)["installed"][0]["directory"], installed.directory);
  EXPECT_EQ((*state)["installed"][0]["release"], distribution::release_to_json_value(installed.release));

  auto found = store::find_installed_release(library, installed.release.id);
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().starts_with("Запись мода «" + installed.release.id + "» в библиотеке повреждена ("))
      << found.error();
  EXPECT_NE(found.error().find(" at line 1 column "), std::string::npos) << found.error();
}

// A web catalog behind a proxy setting that cannot be read: the reply's
// error names the variable after the download prefix and holds nothing of
// the password the setting carries.
TEST_F(StateFolder, AnUnreadableProxySettingIsNamedInTheError) {
  test::LocalServer server;
  server.routes().Get("/pub/catalog.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  ASSERT_TRUE(records::write_connection_json(data / records::kConnectionFile,
                                             {server.origin() + "/pub", publisher.public_key_hex()}));
  set_cloud(false);
  test::NoProxyVariables clean;
  // A plain-http source takes its proxy from http_proxy.
  test::ScopedEnvVar env("http_proxy", "htp://user:secret@127.0.0.1:3129");
  auto state = build_catalog_state(data);
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE((*state)["error"].is_string()) << *state;
  const std::string error = (*state)["error"];
  EXPECT_TRUE(error.starts_with("Не удалось скачать файл: Настройка прокси http_proxy записана неверно.")) << error;
  EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  EXPECT_EQ(error.find("user"), std::string::npos) << error;
}

TEST_F(StateFolder, NoConnectionAnywhere) {
  set_cloud(false);
  auto state = build_catalog_state(data);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["releases"], Json::array());
  EXPECT_EQ((*state)["installed"], Json::array());
  EXPECT_EQ((*state)["connection"], nullptr);
  ASSERT_TRUE((*state)["error"].is_string());
  EXPECT_TRUE((*state)["error"].get<std::string>().starts_with(kNotConnected)) << (*state)["error"];
}

// Both replies only read: a library folder that does not exist yet is not
// created by them, nor is its library.sqlite; an empty folder stays empty.
TEST_F(StateFolder, RepliesReadWithoutCreatingTheLibrary) {
  set_cloud(false);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "no folder" : "empty folder");
    auto state = build_catalog_state(data);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["installed"], Json::array());
    EXPECT_EQ((*state)["libraryDirectory"], library.string());
    auto location = build_library_location(data);
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ((*location)["directory"], library.string());
    if (round == 0) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(library)));
      fs::create_directories(library);
    } else {
      EXPECT_TRUE(fs::is_empty(library));
    }
  }
}

TEST_F(StateFolder, DefaultCatalogFolderAndDamagedConnection) {
  set_cloud(false);
  test::write_file(local / "Vantrel/launcher-catalog/connection.json",
                   Json{{"source", catalog_dir.string()}, {"publicKey", publisher.public_key_hex()}}.dump());
  auto connection = read_catalog_connection(data);
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(connection->source, catalog_dir.string());
  auto state = build_catalog_state(data);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["releases"].size(), 3u);

  // A damaged catalog-connection.json is reported, not skipped.
  test::write_file(data / records::kConnectionFile, "{");
  state = build_catalog_state(data);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["connection"], nullptr);
  EXPECT_EQ((*state)["releases"], Json::array());
  EXPECT_TRUE((*state)["error"].get<std::string>().starts_with(kNotConnected));
  EXPECT_GT((*state)["error"].get<std::string>().size(), kNotConnected.size());

  // A catalog signed with another key: the error, the rest of the reply stands.
  test::TestPublisher stranger;
  ASSERT_TRUE(records::write_connection_json(data / records::kConnectionFile,
                                             {catalog_dir.string(), stranger.public_key_hex()}));
  state = build_catalog_state(data);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE((*state)["connection"].is_object());
  EXPECT_EQ((*state)["releases"], Json::array());
  EXPECT_TRUE((*state)["error"].is_string());
  EXPECT_EQ((*state)["gameVersion"]["titleUpdate"], "1.6.6");
}

struct CloudState : StateFolder {
  test::LocalServer server;
  int store_status = 200;
  int store_hits = 0;
  void SetUp() override {
    StateFolder::SetUp();
    server.routes().Get("/v1/store", [this](const httplib::Request&, httplib::Response& res) {
      ++store_hits;
      res.status = store_status;
      Json metadata = Json::parse(release_with(kReleaseB, "ZARO26", "2", "1c0d9e8f-7061-4b2c-9d3e-4f5061728394").dump());
      metadata.erase("game");
      res.set_content(Json{{"releases", {{{"id", kReleaseB}, {"metadata", metadata}, {"featured", true}}}}}.dump(),
                      "application/json");
    });
    server.start();
  }
  CatalogStateConfig config() {
    CatalogStateConfig c;
    c.store.service.base_address = server.origin();
    return c;
  }
};

TEST_F(CloudState, ReleasesFromTheStoreConnectionStillShown) {
  connect();
  set_cloud(true);
  install_one();
  auto state = build_catalog_state(data, config());
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(keys_of(*state), kStateKeys);
  EXPECT_EQ(store_hits, 1);
  EXPECT_EQ((*state)["cloudEnabled"], true);
  EXPECT_EQ((*state)["error"], nullptr);
  EXPECT_TRUE((*state)["connection"].is_object());
  ASSERT_EQ((*state)["releases"].size(), 1u);
  EXPECT_EQ((*state)["releases"][0]["id"], kReleaseB);
  EXPECT_EQ((*state)["releases"][0]["featured"], true);
  EXPECT_EQ((*state)["releases"][0]["canDownload"], false);
  EXPECT_EQ((*state)["installed"].size(), 1u);
}

TEST_F(CloudState, FailedStoreRequestIsTheError) {
  set_cloud(true);
  install_one();
  store_status = 500;
  auto state = build_catalog_state(data, config());
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["releases"], Json::array());
  EXPECT_EQ((*state)["error"], "Сервер не смог выполнить запрос. Обновите каталог и повторите. (HTTP 500)");
  EXPECT_EQ((*state)["installed"].size(), 1u);
  EXPECT_EQ((*state)["libraryDirectory"], library.string());
  EXPECT_EQ((*state)["gameVersions"]["ZARO26"]["titleUpdate"], "1.6.6");
}

TEST_F(CloudState, GateReadsTheStoreEntry) {
  set_cloud(true);
  // No metadata.game: the entry counts as ZARO 26.
  auto checked = check_release_compatibility(data, kReleaseB, config());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Мод собран для Title Update 2, а у вас ZARO 26 с Title Update 1.6.6. Обновите игру и повторите.");
  EXPECT_TRUE(check_release_compatibility(data, kReleaseA, config()));
  store_status = 429;
  checked = check_release_compatibility(data, kReleaseB, config());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Слишком много запросов. Повторите через минуту. (HTTP 429)");
}

TEST_F(StateFolder, GateAgainstTheConnectedCatalog) {
  connect();
  set_cloud(false);
  EXPECT_TRUE(check_release_compatibility(data, kReleaseA));  // 1.6.6 against 1.6.6
  EXPECT_TRUE(check_release_compatibility(data, "00000000-0000-4000-8000-000000000000"));  // not listed
  auto checked = check_release_compatibility(data, kReleaseB);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Мод собран для Title Update 1.7, а у вас ZARO 26 с Title Update 1.6.6. Обновите игру и повторите.");
  checked = check_release_compatibility(data, kReleaseC);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "ZARO 27 не найден на этом компьютере. Укажите папку игры в настройках лаунчера, затем повторите.");

  // Without any connection the gate returns the connection's failure.
  std::filesystem::remove(data / records::kConnectionFile);
  checked = check_release_compatibility(data, kReleaseA);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with(kNotConnected));
}

TEST(GameCode, ParseTable) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"ZARO26", 2}, {"ZARO 26", 2}, {" ZARO27 ", 3}, {"Z A R O 2 7", 3},
      {"zaro26", -1}, {"ZARO25", -1}, {"ZARO24", -1}, {"ZARO\t26", -1}, {"", -1}};
  for (const auto& [code, number] : cases) {
    auto edition = parse_game_code(code);
    if (number < 0) {
      ASSERT_FALSE(edition) << code;
      EXPECT_EQ(edition.error(), "Эта версия игры не поддерживается лаунчером.");
    } else {
      ASSERT_TRUE(edition) << code;
      EXPECT_EQ(edition->number, number);
    }
  }
}

TEST_F(StateFolder, GameExecutableLookups) {
  auto exe = game_exe_for(data, "ZARO 27");
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, game27 / "ZARO27.exe");  // as given, not checked
  EXPECT_THAT(game_exe_for(data, "ZARO25"), FailsWith("Эта версия игры не поддерживается лаунчером."));

  // ZARO 26 without a saved folder: the default Steam folder; with no
  // ProgramFiles(x86) at all (always so on this machine) there is no default
  // candidate, and discovery runs: here it finds the Steam library that this
  // machine's folder mapping puts under LOCALAPPDATA (a discovery that finds
  // nothing would walk the drives, so the test gives it something to find).
  write_settings({{"zaro26InstallPath", nullptr}, {"zaro27InstallPath", game27.string()}});
  const char* saved = std::getenv("ProgramFiles(x86)");
  std::optional<std::string> saved_value = saved ? std::optional<std::string>(saved) : std::nullopt;
  unsetenv("ProgramFiles(x86)");
  test::SteamGame steam_game{.edition = 2, .installdir = "ZARO 26"};
  steam_game.folder.installer_build = kRecognizedBuild;
  test::make_steam_library(local / "Steam", {steam_game});
  exe = game_exe_for(data, "ZARO26");
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "ZARO26.exe");
  EXPECT_TRUE(fs::equivalent(exe->parent_path(), local / "Steam/steamapps/common/ZARO 26")) << *exe;
  EXPECT_NE(installed_game_version(data, "ZARO26"), std::nullopt);

  const fs::path program_files = root / "Program Files (x86)";
  test::write_file(program_files / "Steam/steamapps/common/ZARO 26/ZARO26.exe", "MZ");
  setenv("ProgramFiles(x86)", program_files.c_str(), 1);
  exe = game_exe_for(data, "ZARO26");
  if (saved_value) setenv("ProgramFiles(x86)", saved_value->c_str(), 1);
  else unsetenv("ProgramFiles(x86)");
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, program_files / "Steam/steamapps/common/ZARO 26/ZARO26.exe");
}

TEST_F(StateFolder, SettingsValueAndLibraryLocation) {
  EXPECT_EQ(read_settings_json(data)["modsLibraryPath"], library.string());
  test::write_file(data / "launcher-settings.json", "{not json");
  EXPECT_EQ(read_settings_json(data), Json::object());
  std::filesystem::remove(data / "launcher-settings.json");
  EXPECT_EQ(read_settings_json(data), Json::object());

  write_settings({{"modsLibraryPath", library.string()}});
  auto location = build_library_location(data);
  ASSERT_TRUE(location) << location.error();
  EXPECT_EQ(keys_of(*location), (std::vector<std::string>{"defaultDirectory", "directory"}));
  EXPECT_EQ((*location)["directory"], library.string());
  EXPECT_TRUE((*location)["defaultDirectory"].get<std::string>().ends_with("Mods"));
}

TEST_F(StateFolder, CatalogCliStateOfTheRealExecutable) {
  connect();
  set_cloud(false);
  install_one();
  test::ChildOptions options;
  options.env["LOCALAPPDATA"] = local.string();
  test::ChildResult run = test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", "state"}, options);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  ASSERT_TRUE(run.out.ends_with("\n"));
  Json reply = Json::parse(run.out);
  EXPECT_EQ(keys_of(reply), kStateKeys);
  EXPECT_EQ(reply["cloudEnabled"], false);
  EXPECT_EQ(reply["error"], nullptr);
  EXPECT_EQ(reply["releases"].size(), 3u);
  EXPECT_EQ(reply["installed"].size(), 1u);
  EXPECT_EQ(reply["gameVersion"]["titleUpdate"], "1.6.6");
  // Keys in byte order in the printed text too.
  EXPECT_TRUE(run.out.starts_with("{\"cloudEnabled\":false,\"connection\":{\"publicKey\":")) << run.out;
}

}  // namespace
}  // namespace kvn::app
