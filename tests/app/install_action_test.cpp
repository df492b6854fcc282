// The install action: the connected-catalog branch and the cloud branch
// (through the session source, against the stand-in service), and the
// "install" action end to end through "catalog-cli" of the real launcher,
// run from a copy in a temporary folder so that its default library folder
// ("Mods" beside the executable) lies inside the test's own folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/catalog_dispatcher.h"
#include "app/install_action.h"
#include "app/library_folder.h"
#include "fake_service.h"
#include "fixtures/game_folder_fixtures.h"
#include "records/connection.h"
#include "records/json_files.h"
#include "platform/files.h"
#include "store/release_install.h"
#include "store/install_fixture.h"
#include "store/install_progress.h"
#include "support/child_process.h"
#include "support/launcher_copy.h"

namespace kvn::app {
namespace {

using Json = nlohmann::json;
using test::kBuildA;
using test::kIdA;

const std::string kInstallRecognizedBuild = "1.0.139.20381";  // Title Update 1.6.6 in the built-in table
const std::string kToken = "player-token";

class InstallAction : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = test::build_release(work_.path(), test::release_fields(kIdA, kBuildA, "releases/a.zip"));
    fs::create_directories(data());
    write_settings({{"modsLibraryPath", library().string()}});
  }
  fs::path data() const { return root_ / "data"; }
  fs::path library() const { return root_ / "library"; }
  void write_settings(const Json& settings) { test::write_file(data() / "launcher-settings.json", settings.dump()); }
  void set_cloud(bool on) { ASSERT_TRUE(records::write_json_bool_atomic(data() / records::kCloudCatalogFile, on)); }
  // A data folder for "catalog-cli": a recognised ZARO 26 folder, the
  // library chosen, and the release's catalog folder connected.
  void write_cli_data_folder(const fs::path& data_dir) {
    const fs::path game26 = root_ / "games" / "ZARO 26";
    test::GameFolderLayout layout;
    layout.installer_build = kInstallRecognizedBuild;
    test::make_game_folder(game26, layout);
    test::write_file(data_dir / "launcher-settings.json",
                     Json({{"zaro26InstallPath", game26.string()},
                           {"zaro27InstallPath", (root_ / "games" / "none").string()},
                           {"modsLibraryPath", library().string()}})
                         .dump());
    auto connection = test::write_catalog_folder(root_ / "catalog", publisher_, {a_});
    ASSERT_TRUE(records::write_connection_json(data_dir / records::kConnectionFile, connection));
    ASSERT_TRUE(records::write_json_bool_atomic(data_dir / records::kCloudCatalogFile, false));
  }

  test::TempDir root_, work_;
  test::TestPublisher publisher_;
  test::BuiltRelease a_;
};

TEST_F(InstallAction, ConnectedCatalogBranchInstallsFromTheConnection) {
  auto connection = test::write_catalog_folder(root_ / "catalog", publisher_, {a_});
  ASSERT_TRUE(records::write_connection_json(data() / records::kConnectionFile, connection));
  set_cloud(false);
  auto installed = run_install_action(data(), kIdA);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->directory, (library() / "releases" / kIdA / kBuildA).string());
  EXPECT_EQ(store::read_install_progress(data())["stage"], "installed");
  // The settings were not touched: a library folder was chosen.
  EXPECT_EQ(test::read_file(data() / "launcher-settings.json"), Json({{"modsLibraryPath", library().string()}}).dump());
}

TEST_F(InstallAction, ConnectedBranchWithoutAConnectionFailsWithItsMessage) {
  set_cloud(false);
  auto installed = run_install_action(data(), kIdA);
  ASSERT_FALSE(installed);
  EXPECT_FALSE(fs::exists(library() / "releases"));
}

TEST_F(InstallAction, CloudBranchWithoutASessionSendsNothing) {
  fake::FakeService service;
  service.add_release(a_.metadata, a_.archive);
  ASSERT_TRUE(service.start());
  set_cloud(true);
  InstallActionConfig config;
  config.install.service.base_address = service.base_address();
  config.install.publisher_key = service.public_key_hex();
  auto installed = run_install_action(data(), kIdA, config);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kNotSignedIn);
  EXPECT_TRUE(service.ticket_requests().empty());
  // The library folder was settled and prepared before the session was asked for.
  EXPECT_TRUE(fs::is_directory(library()));
}

TEST_F(InstallAction, CloudBranchInstallsThroughTheSessionSource) {
  fake::FakeService service;
  service.add_release(a_.metadata, a_.archive);
  service.accept_token(kToken);
  ASSERT_TRUE(service.start());
  set_cloud(true);
  InstallActionConfig config;
  config.install.service.base_address = service.base_address();
  config.install.service.pause = [](std::chrono::milliseconds) {};  // the retry waits on nothing
  config.install.publisher_key = service.public_key_hex();
  std::vector<fs::path> asked;
  config.player_session = [&](const fs::path& dir) -> Result<std::string> {
    asked.push_back(dir);
    return kToken;
  };
  service.push_archive_fault({.drop_after = 100});
  auto installed = run_install_action(data(), kIdA, config);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(asked, std::vector<fs::path>{data()});
  EXPECT_EQ(installed->public_key, service.public_key_hex());
  ASSERT_EQ(service.ticket_requests().size(), 2u);
  EXPECT_EQ(service.ticket_requests()[0].authorization, "Bearer " + kToken);

  // A session that has ended is the answer as it stands.
  config.player_session = [](const fs::path&) -> Result<std::string> {
    return fail("Сессия истекла. Войдите через Patreon заново.");
  };
  auto expired = run_install_action(data(), kIdA, config);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), "Сессия истекла. Войдите через Patreon заново.");
}

// Another process saves another library folder while this install holds
// the library's install.lock (here: while the session is being read, ahead
// of the ticket and catalog fetch): that move waits for the install, which
// goes on into the library it locked.
TEST_F(InstallAction, ALibraryMoveWhileTheInstallHoldsTheLockIsRefused) {
  fake::FakeService service;
  service.add_release(a_.metadata, a_.archive);
  service.accept_token(kToken);
  ASSERT_TRUE(service.start());
  set_cloud(true);
  InstallActionConfig config;
  config.install.service.base_address = service.base_address();
  config.install.publisher_key = service.public_key_hex();
  const fs::path moved = root_ / "moved";
  std::string refusal;
  config.player_session = [&](const fs::path& dir) -> Result<std::string> {
    records::LauncherSettings settings;
    settings.mods_library_path = moved.string();
    LibraryMoveGuards guards{[](const fs::path&) -> Result<Json> { return Json::object(); },
                             []() -> Result<bool> { return false; }};
    auto saved = apply_launcher_settings(dir, settings, guards);
    if (!saved) refusal = saved.error();
    return kToken;
  };
  auto installed = run_install_action(data(), kIdA, config);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(refusal, "Дождитесь завершения операции с библиотекой.");
  EXPECT_EQ(installed->directory, (library() / "releases" / kIdA / kBuildA).string());
  EXPECT_FALSE(fs::exists(moved / "releases"));
  Json settings = Json::parse(test::read_file(data() / "launcher-settings.json"));
  EXPECT_EQ(settings["modsLibraryPath"], library().string());
}

// The settings name another folder by the time the install holds the lock
// (saved by a process that read them before this install took it): the
// install fails saying so and nothing is placed in either folder.
TEST_F(InstallAction, ALibraryChangedBeforeTheLockFailsTheInstall) {
  auto connection = test::write_catalog_folder(root_ / "catalog", publisher_, {a_});
  ASSERT_TRUE(records::write_connection_json(data() / records::kConnectionFile, connection));
  set_cloud(false);
  const fs::path moved = root_ / "moved";
  InstallActionConfig config;
  config.install.library_still_current = [&](const fs::path&) -> Status {
    write_settings({{"modsLibraryPath", moved.string()}});
    return {};
  };
  auto installed = run_install_action(data(), kIdA, config);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kLibraryMovedDuringInstall);
  EXPECT_FALSE(fs::exists(library() / "releases"));
  EXPECT_FALSE(fs::exists(moved / "releases"));
  EXPECT_FALSE(fs::exists(library() / "library.sqlite"));

  // Installed again, it goes into the library that is now current.
  config.install.library_still_current = nullptr;
  auto again = run_install_action(data(), kIdA, config);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->directory, (moved / "releases" / kIdA / kBuildA).string());
}

// An install refused because another process holds the library's
// install.lock changes nothing: the running install's progress record
// stays as it is, and the cloud install asks the service for no ticket.
TEST_F(InstallAction, AnInstallRefusedAsBusyChangesNothing) {
  fake::FakeService service;
  service.add_release(a_.metadata, a_.archive);
  service.accept_token(kToken);
  ASSERT_TRUE(service.start());
  InstallActionConfig config;
  config.install.service.base_address = service.base_address();
  config.install.publisher_key = service.public_key_hex();
  config.player_session = [](const fs::path&) -> Result<std::string> { return kToken; };
  auto connection = test::write_catalog_folder(root_ / "catalog", publisher_, {a_});
  ASSERT_TRUE(records::write_connection_json(data() / records::kConnectionFile, connection));
  fs::create_directories(library());
  auto held = platform::LockFile::try_acquire(library() / "install.lock");
  ASSERT_TRUE(held && *held);
  const std::string running = R"({"received":300,"releaseId":"other","stage":"download","total":900})";
  for (bool cloud : {true, false}) {
    SCOPED_TRACE(cloud ? "cloud" : "connected");
    set_cloud(cloud);
    test::write_file(data() / "install-progress.json", running);
    auto installed = run_install_action(data(), kIdA, config);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), store::kInstallBusy);
    EXPECT_EQ(test::read_file(data() / "install-progress.json"), running);
    EXPECT_TRUE(service.ticket_requests().empty());
    EXPECT_FALSE(fs::exists(library() / "releases"));
  }
}

// "catalog-cli install" of a copy of the real launcher: the settings name
// no library folder (blank), the catalog is the stand-in service's web
// source on 127.0.0.1, and the reply is the "state" with the release in it.
TEST_F(InstallAction, CatalogCliInstallEndToEnd) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  test::copy_launcher(bin);

  const fs::path local = root_ / "local";
  const fs::path data_dir = local / std::string(kAppIdentifier);
  const fs::path game26 = root_ / "games" / "ZARO 26";
  test::GameFolderLayout layout;
  layout.installer_build = kInstallRecognizedBuild;
  test::make_game_folder(game26, layout);
  test::write_file(data_dir / "launcher-settings.json",
                   Json({{"zaro26InstallPath", game26.string()},
                         {"zaro27InstallPath", (root_ / "games" / "none").string()},
                         {"modsLibraryPath", "   "}})
                       .dump());

  fake::FakeService service;
  service.add_release(a_.metadata, a_.archive);
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(records::write_connection_json(data_dir / records::kConnectionFile,
                                             {service.catalog_source(), service.public_key_hex()}));
  ASSERT_TRUE(records::write_json_bool_atomic(data_dir / records::kCloudCatalogFile, false));
  test::write_file(root_ / "request.json", Json({{"id", kIdA}}).dump());

  test::ChildOptions options;
  options.env["LOCALAPPDATA"] = local.string();
  auto run = test::run_child((bin / "korvane-launcher").string(),
                             {"catalog-cli", "install", (root_ / "request.json").string()}, options);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  Json reply = Json::parse(run.out);
  ASSERT_EQ(reply["installed"].size(), 1u) << run.out;
  EXPECT_EQ(reply["error"], nullptr);

  // The blank folder counted as none: the library settled beside the executable.
  const fs::path mods = bin / "Mods";
  EXPECT_EQ(reply["libraryDirectory"], mods.string());
  EXPECT_TRUE(fs::is_directory(mods / "releases" / kIdA / kBuildA));
  Json settings = Json::parse(test::read_file(data_dir / "launcher-settings.json"));
  EXPECT_EQ(settings["modsLibraryPath"], mods.string());
  EXPECT_EQ(store::read_install_progress(data_dir)["stage"], "installed");

  // "progress" answers the last record; "verify" finds the release whole.
  auto progress = test::run_child((bin / "korvane-launcher").string(), {"catalog-cli", "progress"}, options);
  EXPECT_EQ(Json::parse(progress.out)["stage"], "installed");

  // A second install of the same release only checks and finalizes.
  auto again = test::run_child((bin / "korvane-launcher").string(),
                               {"catalog-cli", "install", (root_ / "request.json").string()}, options);
  ASSERT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(service.archive_requests().size(), 1u);
}

// "catalog-cli install" while another process installs into the same
// library: refused at once, and install-progress.json still holds the
// running install's record.
TEST_F(InstallAction, CatalogCliRefusedAsBusyKeepsTheRunningInstallsRecord) {
  const fs::path local = root_ / "local";
  const fs::path data_dir = local / std::string(kAppIdentifier);
  ASSERT_NO_FATAL_FAILURE(write_cli_data_folder(data_dir));
  const std::string running = R"({"received":300,"releaseId":"other","stage":"download","total":900})";
  test::write_file(data_dir / "install-progress.json", running);
  fs::create_directories(library());
  auto held = platform::LockFile::try_acquire(library() / "install.lock");
  ASSERT_TRUE(held && *held);
  test::write_file(root_ / "request.json", Json({{"id", kIdA}}).dump());

  test::ChildOptions options;
  options.env["LOCALAPPDATA"] = local.string();
  auto run = test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", "install", (root_ / "request.json").string()}, options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Json::parse(run.out), Json({{"error", std::string(store::kInstallBusy)}}));
  EXPECT_EQ(test::read_file(data_dir / "install-progress.json"), running);
  EXPECT_FALSE(fs::exists(library() / "releases"));
}

// "catalog-cli install" of a release without a Title Update against a ZARO 26
// that is there but whose build cannot be read (no installerdata.xml), and
// against a saved folder that no longer holds the game: both are refused
// before anything is fetched, each saying which it is.
TEST_F(InstallAction, CatalogCliRefusesAGameWhoseVersionCannotBeRead) {
  const fs::path local = root_ / "local";
  const fs::path data_dir = local / std::string(kAppIdentifier);
  ASSERT_NO_FATAL_FAILURE(write_cli_data_folder(data_dir));
  const fs::path unreadable = root_ / "games" / "ZARO 26 without installer data";
  test::make_game_folder(unreadable, test::GameFolderLayout{});
  test::write_file(root_ / "request.json", Json({{"id", kIdA}}).dump());
  const struct {
    fs::path folder;
    std::string refusal;
  } cases[] = {
      {unreadable,
       "Не удалось прочитать версию ZARO 26: в папке игры нет сведений о сборке (__Installer/installerdata.xml). "
       "Проверьте целостность файлов игры в Steam или Olvo app или укажите в настройках лаунчера другую папку игры, "
       "затем повторите."},
      {root_ / "games" / "gone",
       "ZARO 26 не найден на этом компьютере. Укажите папку игры в настройках лаунчера, затем повторите."},
  };
  test::ChildOptions options;
  options.env["LOCALAPPDATA"] = local.string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    test::write_file(data_dir / "launcher-settings.json",
                     Json({{"zaro26InstallPath", c.folder.string()},
                           {"zaro27InstallPath", (root_ / "games" / "none").string()},
                           {"modsLibraryPath", library().string()}})
                         .dump());
    auto run = test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", "install", (root_ / "request.json").string()}, options);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(Json::parse(run.out), Json({{"error", c.refusal}})) << run.out;
    EXPECT_FALSE(fs::exists(library() / "releases"));

    // The "state" reply tells the page the same: the game's version entry is
    // there without a build, or there is none.
    auto state = test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", "state"}, options);
    ASSERT_EQ(state.exit_code, 0) << state.out;
    const Json version = Json::parse(state.out)["gameVersions"]["ZARO26"];
    if (c.folder == unreadable) {
      ASSERT_TRUE(version.is_object()) << state.out;
      EXPECT_EQ(version["status"], "unavailable");
      EXPECT_EQ(version.value("olvoBuildVersion", Json()), nullptr);
    } else {
      EXPECT_EQ(version, nullptr);
    }
  }
}

// A failure is recorded for the poller with the exact text of the refusal.
TEST_F(InstallAction, CatalogCliRecordsTheFailure) {
  const fs::path local = root_ / "local";
  const fs::path data_dir = local / std::string(kAppIdentifier);
  ASSERT_NO_FATAL_FAILURE(write_cli_data_folder(data_dir));
  // The archive in the catalog folder is cut short.
  const std::string bytes = test::read_file(a_.archive);
  test::write_file(root_ / "catalog/releases/a.zip", bytes.substr(0, bytes.size() / 2));
  test::write_file(root_ / "request.json", Json({{"id", kIdA}}).dump());

  test::ChildOptions options;
  options.env["LOCALAPPDATA"] = local.string();
  auto run = test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", "install", (root_ / "request.json").string()}, options);
  EXPECT_EQ(run.exit_code, 1);
  const std::string damaged(store::kDownloadDamaged);
  EXPECT_EQ(Json::parse(run.out), Json({{"error", damaged}}));
  EXPECT_EQ(store::read_install_progress(data_dir),
            Json({{"error", damaged}, {"releaseId", kIdA}, {"stage", "failed"}}));
  EXPECT_FALSE(test::has_entry_starting(library(), ".install-"));
}

// A signed release whose package holds a name Windows cannot hold is
// refused before anything is unpacked: a drive that keeps Windows' rules
// would refuse the name only half-way through writing the archive.
TEST_F(InstallAction, CatalogCliRefusesNamesWindowsCannotHoldBeforeWritingAnything) {
  const std::string unsafe = "Небезопасный или слишком большой архив.";
  int n = 0;
  for (const std::string name : {"Install Files/Project Files/q?.lua", "Install Files/Project Files/a<b>|c*.txt",
                                 "\"q\".txt", "Install Files/Project Files/tab\tname.lua"}) {
    SCOPED_TRACE(name);
    const fs::path work = work_ / std::to_string(++n);
    a_ = test::build_release(work, test::release_fields(kIdA, kBuildA, "releases/a.zip"),
                             {.extra_files = {{name, "x"}}});
    const fs::path local = root_ / std::to_string(n);
    const fs::path data_dir = local / std::string(kAppIdentifier);
    ASSERT_NO_FATAL_FAILURE(write_cli_data_folder(data_dir));
    test::write_file(root_ / "request.json", Json({{"id", kIdA}}).dump());

    test::ChildOptions options;
    options.env["LOCALAPPDATA"] = local.string();
    auto run = test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", "install", (root_ / "request.json").string()}, options);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_EQ(Json::parse(run.out), Json({{"error", unsafe}}));
    EXPECT_EQ(store::read_install_progress(data_dir), Json({{"error", unsafe}, {"releaseId", kIdA}, {"stage", "failed"}}));
    EXPECT_FALSE(fs::exists(library() / "releases"));
    EXPECT_FALSE(test::has_entry_starting(library(), ".install-"));
  }
}

}  // namespace
}  // namespace kvn::app
