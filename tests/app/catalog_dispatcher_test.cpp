#include "app/catalog_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/operation_lock.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::app {
namespace {

using test::read_file;
using test::TempDir;

// Owners that record what the dispatcher asked of them and answer as told.
struct FakeServices final : CatalogServices {
  std::vector<std::string> calls;
  Json launch_status = nullptr;
  bool game_running = false;
  Status compatibility = {};
  Status install_result = {};
  std::function<void()> during_install;
  Json last_request;
  std::optional<std::string> last_text;
  std::optional<std::string> last_text2;
  std::int64_t last_season = 0;
  int last_edition = -1;
  bool last_confirmed = false;

  FakeServices(const FakeServices&) = delete;
  FakeServices() {
    state.catalog_state = [this](const fs::path&) -> Result<Json> {
      calls.push_back("state");
      return Json{{"releases", Json::array()}, {"cloudEnabled", true}, {"connection", nullptr}};
    };
    state.library_location = [this](const fs::path&) -> Result<Json> {
      calls.push_back("library-location");
      return Json{{"directory", "/lib"}, {"defaultDirectory", "/lib"}};
    };
    state.read_settings_json = [](const fs::path&) -> Json {
      return Json{{"zaro26InstallPath", "/g26"}, {"zaro24InstallPath", "/g24"}, {"zaro27InstallPath", nullptr},
                  {"zaro25InstallPath", 5}};
    };
    state.game_exe_for = [this](const fs::path&, const std::string& game) -> Result<fs::path> {
      calls.push_back("game_exe_for " + game);
      return fs::path("/games/ZARO26.exe");
    };
    settings.discover_game_installations = [this](const std::vector<std::string>& known) -> Result<Json> {
      std::string joined;
      for (const auto& k : known) joined += k + ";";
      calls.push_back("discover " + joined);
      return Json::object();
    };
    settings.discover_installations_with_hint = [this](const std::optional<std::string>& hint) -> Result<Json> {
      calls.push_back("hint " + hint.value_or("<none>"));
      return Json::object();
    };
    settings.validate_game_folder = [this](const std::string& path, int edition) -> Result<Json> {
      last_edition = edition;
      last_text = path;
      return Json::object();
    };
    settings.validate_mods_folder = [this](const std::string& path, const std::optional<std::string>& game) -> Result<Json> {
      last_text = path;
      last_text2 = game;
      return Json::object();
    };
    launches.is_game_running = [this]() -> Result<bool> { return game_running; };
    settings.load_launcher_settings = [](const fs::path&) -> Result<Json> { return Json::object(); };
    settings.save_launcher_settings = [this](const fs::path&, const Json& settings) -> Result<Json> {
      last_request = settings;
      return settings;
    };
    settings.reset_library_location = [this](const fs::path&) -> Status {
      calls.push_back("reset-library");
      return {};
    };
    settings.mods_library_dir = [](const fs::path&) -> Result<fs::path> { return fs::path("/lib"); };
    settings.prepare_library_dir = [](const fs::path&) -> Status { return {}; };
    settings.open_folder = [this](const fs::path& folder) -> Status {
      calls.push_back("open " + folder.string());
      return {};
    };
    state.check_connection = [](const Json& request) -> Result<Json> {
      if (!request.is_object() || !request.contains("source")) return fail("missing field `source`");
      return request;
    };
    state.store_connection = [this](const fs::path& data, const Json& connection) -> Status {
      calls.push_back("store-connection");
      std::filesystem::create_directories(data);
      test::write_file(data / "catalog-connection.json", connection.dump());
      return {};
    };
    installs.check_release_compatibility = [this](const fs::path&, const std::string& id) -> Status {
      calls.push_back("compat " + id);
      return compatibility;
    };
    installs.run_install_action = [this](const fs::path&, const std::string& id, const ProgressSink& progress) -> Status {
      calls.push_back("install " + id);
      progress(Json{{"releaseId", id}, {"stage", "download"}, {"received", 1}, {"total", 2}});
      if (during_install) during_install();
      return install_result;
    };
    installs.uninstall_release = [this](const fs::path&, const std::string& id, const std::string& build,
                                        bool confirmed) -> Status {
      calls.push_back("uninstall " + id + " " + build);
      last_confirmed = confirmed;
      return {};
    };
    installs.load_checked_installed_release = [this](const fs::path&, const std::string& id) -> Result<std::string> {
      calls.push_back("installed " + id);
      return std::string("ZARO26");
    };
    launches.launch_release_play_exe = [this](const fs::path&, const std::string&, const fs::path&,
                                              bool prepare) -> Result<Json> {
      calls.push_back(prepare ? "play-exe prepare" : "play-exe");
      return Json{{"ok", true}};
    };
    launches.start_launch_session = [this](const fs::path&, const fs::path&, const std::string& id,
                                           const fs::path& exe) -> Result<Json> {
      calls.push_back("launch " + id + " " + exe.string());
      return Json{{"session", "s"}, {"releaseId", id}, {"pid", 1}};
    };
    launches.read_launch_session_status = [this](const fs::path&) -> Result<Json> { return launch_status; };
    account.run_account_action = [this](const fs::path&, const std::string& action, const Json&) -> Result<Json> {
      calls.push_back("account " + action);
      return Json{{"ok", true}};
    };
    account.open_site_link = [](const Json&) -> Result<Json> { return Json{{"opened", true}}; };
    careers.list_careers = []() -> Result<Json> { return Json::array(); };
    careers.read_career_overview = [this](const std::string& id) -> Result<Json> {
      last_text = id;
      return Json::object();
    };
    careers.read_career_journal_season = [this](const std::string& journal, std::int64_t season) -> Result<Json> {
      last_text = journal;
      last_season = season;
      return Json::object();
    };
    careers.read_european_places = []() -> Result<Json> { return Json::object(); };
  }
};

class Dispatcher : public testing::Test {
 protected:
  Result<Json> run(std::string_view action, const Json& request = Json::object()) {
    return run_catalog_action(services, dir.path(), action, request);
  }
  FakeServices services;
  TempDir dir;
};

TEST_F(Dispatcher, MatchesActionNamesExactly) {
  for (const char* name : {"", "State", " state", "state ", "settings-", "account", "PROGRESS", "install\n"}) {
    auto reply = run(name);
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(), kUnknownAction) << "[" << name << "]";
  }
  EXPECT_TRUE(run("state"));
  // Every name beginning "account-", the bare prefix included, goes to the account owner.
  EXPECT_TRUE(run("account-"));
  EXPECT_TRUE(run("account-anything"));
  EXPECT_EQ(services.calls, (std::vector<std::string>{"state", "account account-", "account account-anything"}));
}

TEST_F(Dispatcher, ReadsRequestFieldsByTheirRules) {
  struct Case {
    const char* action;
    Json request;
    std::string expected_error;  // empty: accepted
  } cases[] = {
      {"career", Json::object(), "Выберите карьеру."},
      {"career", {{"id", 7}}, "Выберите карьеру."},
      {"career", {{"id", ""}}, ""},  // the empty text counts as given
      {"career", Json::array({"id"}), "Выберите карьеру."},
      {"career", "id", "Выберите карьеру."},
      {"career-journal", {{"season", 1}}, "Выберите дневник карьеры."},
      {"career-journal", {{"journal", "j"}}, "Выберите сезон."},
      {"career-journal", {{"journal", "j"}, {"season", 3.0}}, "Выберите сезон."},
      {"career-journal", {{"journal", "j"}, {"season", "3"}}, "Выберите сезон."},
      {"career-journal", {{"journal", "j"}, {"season", 9223372036854775808ull}}, "Выберите сезон."},
      {"career-journal", {{"journal", "j"}, {"season", 9223372036854775807ll}}, ""},
      {"career-journal", {{"journal", "j"}, {"season", -1}}, ""},
      {"settings-game", {{"game", "ZARO 26"}}, "Неподдерживаемая версия игры."},
      {"settings-game", {{"game", "zaro26"}}, "Неподдерживаемая версия игры."},
      {"settings-game", {{"game", 26}}, ""},
      {"install", Json::object(), "Выберите мод."},
      {"install", {{"id", 12}}, "Выберите мод."},
      {"launch", {{"id", nullptr}}, "Выберите установленный мод."},
      {"verify", Json::object(), "Выберите установленный мод."},
      {"uninstall", Json::object(), "Выберите мод."},
      {"uninstall", {{"id", "r"}}, "Обновите библиотеку."},
  };
  for (const auto& c : cases) {
    auto reply = run(c.action, c.request);
    if (c.expected_error.empty())
      EXPECT_TRUE(reply) << c.action << " " << c.request.dump() << ": " << reply.error();
    else
      EXPECT_EQ(reply ? "<accepted>" : reply.error(), c.expected_error) << c.action << " " << c.request.dump();
  }
}

TEST_F(Dispatcher, PassesDecodedFieldsToTheOwners) {
  ASSERT_TRUE(run("settings-game", {{"game", "ZARO24"}, {"path", "C:\\Games"}}));
  EXPECT_EQ(services.last_edition, 0);
  EXPECT_EQ(services.last_text, "C:\\Games");
  ASSERT_TRUE(run("settings-game", Json::object()));
  EXPECT_EQ(services.last_edition, 2);
  EXPECT_EQ(services.last_text, "");

  ASSERT_TRUE(run("settings-mods", {{"path", 4}}));
  EXPECT_EQ(services.last_text, "");
  EXPECT_EQ(services.last_text2, std::nullopt);

  ASSERT_TRUE(run("career-journal", {{"journal", "j1"}, {"season", -1}}));
  EXPECT_EQ(services.last_season, -1);

  ASSERT_TRUE(run("uninstall", {{"id", "r"}, {"buildId", "b"}, {"confirmed", "true"}}));
  EXPECT_FALSE(services.last_confirmed);
  ASSERT_TRUE(run("uninstall", {{"id", "r"}, {"buildId", "b"}, {"confirmed", true}}));
  EXPECT_TRUE(services.last_confirmed);

  services.calls.clear();
  ASSERT_TRUE(run("games"));
  ASSERT_TRUE(run("settings-discover", {{"hintPath", 1}}));
  ASSERT_TRUE(run("settings-discover", {{"hintPath", "/x"}}));
  EXPECT_EQ(services.calls, (std::vector<std::string>{"discover /g26;/g24;", "hint <none>", "hint /x"}));
}

TEST_F(Dispatcher, AccountCheckoutChecksCompatibilityOnlyForATextReleaseId) {
  services.compatibility = fail("Мод не подходит к вашей версии игры.");
  EXPECT_THAT(run("account-checkout", {{"releaseId", "r1"}}), FailsWith("Мод не подходит к вашей версии игры."));
  EXPECT_TRUE(run("account-checkout", {{"releaseId", 5}}));
  EXPECT_EQ(services.calls, (std::vector<std::string>{"compat r1", "account account-checkout"}));
}

TEST_F(Dispatcher, InstallWritesStartAndFailureRecordsAndAnswersWithState) {
  fs::path progress = dir / "install-progress.json";
  ASSERT_TRUE(run("install", {{"id", "rel"}}));
  EXPECT_EQ(services.calls, (std::vector<std::string>{"compat rel", "install rel", "state"}));
  EXPECT_EQ(Json::parse(read_file(progress)),
            (Json{{"releaseId", "rel"}, {"stage", "download"}, {"received", 1}, {"total", 2}}));

  services.install_result = fail("Сбой \"загрузки\".");
  EXPECT_THAT(run("install", {{"id", "rel"}}), FailsWith("Сбой \"загрузки\"."));
  EXPECT_EQ(read_file(progress),
            "{\n  \"error\": \"Сбой \\\"загрузки\\\".\",\n  \"releaseId\": \"rel\",\n  \"stage\": \"failed\"\n}");
  EXPECT_THAT(run("progress"),
              SucceedsWith((Json{{"error", "Сбой \"загрузки\"."}, {"releaseId", "rel"}, {"stage", "failed"}})));
}

TEST_F(Dispatcher, InstallRefusalsLeaveTheProgressFileUntouched) {
  fs::path progress = dir / "install-progress.json";
  test::write_file(progress, "previous");
  services.compatibility = fail("incompatible");
  EXPECT_THAT(run("install", {{"id", "rel"}}), FailsWith("incompatible"));
  EXPECT_THAT(run("install", Json::object()), FailsWith("Выберите мод."));
  services.launch_status = Json{{"active", true}};
  EXPECT_THAT(run("install", {{"id", "rel"}}), FailsWith("Сначала закройте игру и дождитесь завершения запуска."));
  EXPECT_EQ(read_file(progress), "previous");
}

TEST_F(Dispatcher, ProgressAnswersNullForMissingOrBrokenFiles) {
  EXPECT_THAT(run("progress"), SucceedsWith(Json(nullptr)));
  test::write_file(dir / "install-progress.json", "{not json");
  EXPECT_THAT(run("progress"), SucceedsWith(Json(nullptr)));
  test::write_file(dir / "install-progress.json", "[1, 2]");
  EXPECT_THAT(run("progress"), SucceedsWith(Json::array({1, 2})));
}

TEST_F(Dispatcher, BusyTextsBelongToTheTaker) {
  auto guard = operation_lock().try_lock();
  ASSERT_TRUE(guard);
  struct Case {
    const char* action;
    Json request;
    const char* busy;
  } cases[] = {
      {"install", {{"id", "r"}}, "Установка уже выполняется."},
      {"uninstall", {{"id", "r"}, {"buildId", "b"}}, "Дождитесь завершения текущей операции."},
      {"connect", {{"source", "/c"}}, "Дождитесь завершения текущей операции."},
      {"launch", {{"id", "r"}}, "Дождитесь завершения установки."},
      {"verify", {{"id", "r"}}, "Дождитесь завершения установки."},
      {"settings-save", {{"settings", Json::object()}}, "Wait for the current operation to finish."},
      {"library-default", Json::object(), "Дождитесь завершения операции с библиотекой."},
  };
  for (const auto& c : cases) EXPECT_THAT(run(c.action, c.request), FailsWith(c.busy)) << c.action;
  // Readers run while the lock is held.
  for (const char* reader : {"state", "progress", "launch-status", "library-location", "careers", "games"})
    EXPECT_TRUE(run(reader)) << reader;
  EXPECT_TRUE(services.calls.size() >= 2);
}

TEST_F(Dispatcher, ActiveLaunchBeatsTheLockForInstallButNotForUninstall) {
  services.launch_status = Json{{"active", true}};
  auto guard = operation_lock().try_lock();
  ASSERT_TRUE(guard);
  EXPECT_THAT(run("install", {{"id", "r"}}), FailsWith("Сначала закройте игру и дождитесь завершения запуска."));
  EXPECT_THAT(run("uninstall", {{"id", "r"}, {"buildId", "b"}}), FailsWith("Дождитесь завершения текущей операции."));
}

TEST_F(Dispatcher, UninstallRefusesWhileTheGameOrALaunchRuns) {
  services.game_running = true;
  EXPECT_THAT(run("uninstall", {{"id", "r"}, {"buildId", "b"}}),
              FailsWith("Перед удалением закройте игру и Play.exe."));
  services.game_running = false;
  services.launch_status = Json{{"active", true}, {"stage", "running"}};
  EXPECT_THAT(run("uninstall", {{"id", "r"}, {"buildId", "b"}}),
              FailsWith("Перед удалением закройте игру и Play.exe."));
  services.launch_status = Json{{"active", "yes"}};
  EXPECT_TRUE(run("uninstall", {{"id", "r"}, {"buildId", "b"}, {"confirmed", true}}));
}

TEST_F(Dispatcher, LaunchAndVerifyResolveTheInstalledReleaseAndItsGame) {
  EXPECT_EQ((*run("launch", {{"id", "r"}}))["releaseId"], "r");
  EXPECT_TRUE(run("verify", {{"id", "r"}}));
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{"installed r", "game_exe_for ZARO26", "launch r /games/ZARO26.exe", "installed r",
                                      "game_exe_for ZARO26", "play-exe prepare"}));
}

TEST_F(Dispatcher, ConnectStoresTheConnectionSwitchesTheCloudOffAndAnswersWithState) {
  EXPECT_THAT(run("connect", {{"publicKey", "00"}}), FailsWith("missing field `source`"));
  EXPECT_FALSE(fs::exists(dir / "cloud-catalog.json"));
  ASSERT_TRUE(run("connect", {{"source", "/c"}, {"publicKey", "00"}}));
  EXPECT_EQ(read_file(dir / "cloud-catalog.json"), "false");
  EXPECT_EQ(services.calls, (std::vector<std::string>{"store-connection", "state"}));
}

TEST_F(Dispatcher, LibraryActions) {
  EXPECT_THAT(run("library-open"), SucceedsWith((Json{{"opened", true}})));
  auto reset = run("library-default");
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ((*reset)["directory"], "/lib");
  EXPECT_EQ(services.calls, (std::vector<std::string>{"open /lib", "reset-library", "library-location"}));
}

TEST_F(Dispatcher, TheLockIsReleasedOnEveryPathAndAnExceptionIsAFailureOfItsActionOnly) {
  services.install_result = fail("x");
  EXPECT_FALSE(run("install", {{"id", "r"}}));
  EXPECT_FALSE(operation_lock().is_held());
  services.install_result = {};
  services.during_install = [] { throw std::runtime_error("disk on fire"); };
  auto reply = run("install", {{"id", "r"}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("disk on fire"), std::string::npos);
  EXPECT_FALSE(operation_lock().is_held());
  services.during_install = nullptr;
  EXPECT_TRUE(run("install", {{"id", "r"}}));  // not poisoned
}

TEST_F(Dispatcher, TwoInstallsAtOnceRunExactlyOne) {
  std::atomic<bool> release{false}, entered{false};
  services.during_install = [&] {
    entered = true;
    while (!release) std::this_thread::yield();
  };
  Result<Json> first;
  std::thread t([&] { first = run("install", {{"id", "a"}}); });
  while (!entered) std::this_thread::yield();
  FakeServices other;
  EXPECT_THAT(run_catalog_action(other, dir.path(), "install", {{"id", "b"}}), FailsWith("Установка уже выполняется."));
  EXPECT_TRUE(run_catalog_action(other, dir.path(), "progress", Json::object()));
  release = true;
  t.join();
  EXPECT_TRUE(first);
  EXPECT_EQ(std::count(other.calls.begin(), other.calls.end(), "install b"), 0);
}

TEST(CollectStringFields, KeepsListOrderAndSkipsNonTexts) {
  Json value = {{"b", "2"}, {"a", "1"}, {"c", 3}};
  EXPECT_EQ(collect_string_fields({"c", "b", "a", "z"}, value), (std::vector<std::string>{"2", "1"}));
  EXPECT_TRUE(collect_string_fields({"a"}, Json::array()).empty());
}

TEST(OperationLockTest, PoisonedLockRefusesEveryLaterAttempt) {
  OperationLock lock;
  {
    auto guard = lock.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(lock.try_lock());
  }
  {
    auto guard = lock.try_lock();
    ASSERT_TRUE(guard);
    guard->poison();
  }
  EXPECT_FALSE(lock.is_held());
  EXPECT_FALSE(lock.try_lock());
  EXPECT_FALSE(lock.is_held());
}

}  // namespace
}  // namespace kvn::app
