// The library folder rules and the library owner's catalog services on real
// folders: which folder is the library, which folders are refused, the
// preparation with its write probe, the "connect" check and store, and the
// dispatcher's library actions reaching the real library.
#include "app/library_folder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>

#include "app/catalog_dispatcher.h"
#include "app/catalog_services.h"
#include "app/commands.h"
#include "app/operation_lock.h"
#include "fixtures/release_fixtures.h"
#include "platform/files.h"
#include "records/launcher_settings.h"
#include "runner/launch_session.h"
#include "store/installed_fixture.h"
#include "store/installed_release.h"
#include "store/library_db.h"
#include "discovery/unprivileged.h"
#include "support/child_process.h"
#include "support/full_disk.h"
#include "support/special_folders.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

// A stand-in of the C library's path resolution (behind fs::canonical) that
// fails while a test asks it to, as it does for a folder the user may not
// look into. Otherwise it is the real one.
namespace {
std::atomic<bool> g_realpath_fails{false};
}  // namespace

extern "C" char* realpath(const char* path, char* resolved) noexcept {
  if (g_realpath_fails.load()) {
    errno = EACCES;
    return nullptr;
  }
  using Realpath = char* (*)(const char*, char*);
  static const Realpath next = reinterpret_cast<Realpath>(::dlsym(RTLD_NEXT, "realpath"));
  return next(path, resolved);
}

namespace kvn::app {
namespace {

using test::TempDir;

nlohmann::json games(std::initializer_list<std::pair<const char*, const char*>> paths) {
  nlohmann::json settings = nlohmann::json::object();
  for (const auto& [key, value] : paths) settings[key] = value;
  return settings;
}

TEST(CheckLibraryPath, GameFoldersAndPathForm) {
  const std::string refused_game = "Библиотека модов должна находиться вне папки игры.";
  const std::string bad_path = "Неверный путь библиотеки.";
  struct Case {
    std::string folder;
    nlohmann::json settings;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"/games/ZARO 26/Mods", games({{"zaro26InstallPath", "/GAMES/zaro 26/"}}), refused_game},
      {"/games/ZARO 26 Mods", games({{"zaro26InstallPath", "/games/zaro 26/"}}), ""},
      {"/games", games({{"zaro27InstallPath", "/games/ZARO 27"}}), refused_game},
      {"/games/ZARO 26", games({{"zaro24InstallPath", "/games/zaro 26"}}), refused_game},
      {"/data/Mods", games({{"zaro25InstallPath", "/"}}), refused_game},
      {"/data/Mods", nlohmann::json{{"zaro26InstallPath", nullptr}}, ""},
      // A blank game folder names no folder (not the root of every path).
      {"/data/Mods", games({{"zaro26InstallPath", ""}}), ""},
      {"/data/Mods", games({{"zaro27InstallPath", " \t "}, {"zaro24InstallPath", "/data"}}), refused_game},
      {"/data/Mods/", nlohmann::json::object(), ""},
      {"/", nlohmann::json::object(), bad_path},
      {"relative/Mods", nlohmann::json::object(), bad_path},
      {"/data/Mods/../Lib", nlohmann::json::object(), bad_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto result = check_library_path(c.folder, c.settings);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.message);
    }
  }
  // Games as settings values: a non-text value counts as unset.
  nlohmann::json numeric = {{"zaro26InstallPath", 5}};
  EXPECT_TRUE(check_library_path("/data/Mods", numeric).has_value());
}

TEST(CheckLibraryPath, LinksAreRefused) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_THAT(check_library_path(dir / "link/Mods", nlohmann::json::object()),
              FailsWith(platform::kLinkRefusedMessage));
}

TEST(ModsLibraryDir, ConfiguredLegacyOrDefault) {
  TempDir data;
  auto default_dir = default_mods_library_dir();
  ASSERT_TRUE(default_dir.has_value()) << default_dir.error();
  EXPECT_EQ(default_dir->filename(), "Mods");

  // No settings file, no older library: the default beside the executable.
  EXPECT_EQ(mods_library_dir(data.path()).value(), *default_dir);

  // A "Library" folder without library.sqlite is not a library.
  fs::create_directories(data / "Library");
  EXPECT_EQ(mods_library_dir(data.path()).value(), *default_dir);
  test::write_file(data / "Library/library.sqlite", "");
  EXPECT_EQ(mods_library_dir(data.path()).value(), data / "Library");

  // A blank configured folder is not configured.
  test::write_file(data / "launcher-settings.json", R"({"schemaVersion":2,"modsLibraryPath":"  \t"})");
  EXPECT_EQ(mods_library_dir(data.path()).value(), data / "Library");

  test::write_file(data / "launcher-settings.json",
                   R"({"schemaVersion":2,"modsLibraryPath":"/srv/Mods","zaro26InstallPath":"/games/ZARO 26"})");
  EXPECT_EQ(mods_library_dir(data.path()).value(), fs::path("/srv/Mods"));

  test::write_file(data / "launcher-settings.json",
                   R"({"schemaVersion":2,"modsLibraryPath":"/games/ZARO 26/Mods","zaro26InstallPath":"/games/ZARO 26"})");
  EXPECT_THAT(mods_library_dir(data.path()), FailsWith("Библиотека модов должна находиться вне папки игры."));

  // A blank game folder stored in the file blocks nothing.
  test::write_file(data / "launcher-settings.json",
                   R"({"schemaVersion":2,"modsLibraryPath":"/srv/Mods","zaro26InstallPath":"","zaro27InstallPath":"  "})");
  EXPECT_EQ(mods_library_dir(data.path()).value(), fs::path("/srv/Mods"));

  test::write_file(data / "launcher-settings.json", "{broken");
  EXPECT_THAT(mods_library_dir(data.path()), FailsWith(::testing::StartsWith("Файл локальных настроек повреждён: ")));
}

// An older library whose library.sqlite cannot be looked at is not taken
// for an absent one (which would switch to the empty default folder); the
// lookup fails with the system's text. Run as an ordinary user, since the
// superuser may look everywhere.
TEST(ModsLibraryDir, UnreadableOlderLibraryFailsWithTheSystemText) {
  TempDir data;
  test::write_file(data / "Library/library.sqlite", "");
  test::open_for_everyone(data.path());
  fs::permissions(data / "Library", fs::perms::none);
  const int verdict = test::run_unprivileged([&] {
    auto folder = mods_library_dir(data.path());
    if (folder) return 1;
    return folder.error() == "Permission denied (os error 13)" ? 0 : 2;
  });
  fs::permissions(data / "Library", fs::perms::owner_all);
  EXPECT_EQ(verdict, 0);
}

TEST(LibraryDirOrLegacy, ConfiguredTextIsKeptAsGiven) {
  TempDir data;
  EXPECT_EQ(library_dir_or_legacy(std::string(" /srv/Mods "), data.path(), "/d"), fs::path(" /srv/Mods "));
  EXPECT_EQ(library_dir_or_legacy(std::nullopt, data.path(), "/d"), fs::path("/d"));
}

TEST(PrepareLibraryDir, CreatesTheFolderAndLeavesNoProbe) {
  TempDir dir;
  const fs::path library = dir / "a/b/Mods";
  ASSERT_TRUE(prepare_library_dir(library).has_value());
  EXPECT_TRUE(fs::is_directory(library));
  EXPECT_TRUE(fs::is_empty(library));
  ASSERT_TRUE(prepare_library_dir(library).has_value());
}

TEST(PrepareLibraryDir, RefusalsWithTheirMessages) {
  TempDir dir;
  const std::string advice = ". Выберите доступную папку в настройках или переустановите лаунчер в папку с правом записи.";
  test::write_file(dir / "file", "");
  auto blocked = prepare_library_dir(dir / "file/Mods");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("Не удалось создать папку модов " + (dir / "file/Mods").string() + ": "))
      << blocked.error();
  EXPECT_TRUE(blocked.error().ends_with("(os error 20)" + advice)) << blocked.error();

  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_THAT(prepare_library_dir(dir / "link/Mods"), FailsWith(platform::kLinkRefusedMessage));

}

TEST(PrepareLibraryDir, FolderWithoutWriteAccess) {
  TempDir dir;
  const std::string advice = ". Выберите доступную папку в настройках или переустановите лаунчер в папку с правом записи.";
  const fs::path readonly = dir / "readonly";
  fs::create_directory(readonly);
  test::open_for_everyone(dir.path());
  fs::permissions(readonly, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  // As root the write probe cannot fail, so the check runs as an ordinary user.
  const std::string expected = "Нет права записи в " + readonly.string() + advice;
  EXPECT_EQ(test::run_unprivileged([&] {
              auto prepared = prepare_library_dir(readonly);
              if (prepared) return 1;
              return prepared.error() == expected ? 0 : 2;
            }),
            0);
}

TEST(LibraryServices, ConnectChecksTheCatalogBeforeAnythingIsStored) {
  TempDir dir;
  test::TestPublisher publisher;
  const fs::path source = dir / "catalog";
  test::write_file(source / "catalog.json", publisher.signed_catalog_json(test::catalog_payload({test::release_json({})})));
  const StateServices& services = default_catalog_services().state;

  nlohmann::json request = {{"source", source.string()}, {"publicKey", publisher.public_key_hex()}, {"extra", 1}};
  auto checked = services.check_connection(request);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(*checked, (nlohmann::json{{"publicKey", publisher.public_key_hex()}, {"source", source.string()}}));
  ASSERT_TRUE(services.store_connection(dir / "data", *checked).has_value());
  EXPECT_EQ(test::read_file(dir / "data/catalog-connection.json"),
            "{\n  \"source\": " + nlohmann::json(source.string()).dump() + ",\n  \"publicKey\": \"" +
                publisher.public_key_hex() + "\"\n}");

  test::TestPublisher other;
  EXPECT_THAT(services.check_connection({{"source", source.string()}, {"publicKey", other.public_key_hex()}}),
              FailsWith("Подпись каталога не соответствует ключу издателя."));
  auto missing_key = services.check_connection({{"source", source.string()}});
  ASSERT_FALSE(missing_key.has_value());
  EXPECT_NE(missing_key.error().find("publicKey"), std::string::npos) << missing_key.error();
}

TEST(LibraryServices, DispatcherActionsReachTheConfiguredLibrary) {
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path library = dir / "My Mods";
  test::write_file(data / "launcher-settings.json",
                   "{\"schemaVersion\":2,\"modsLibraryPath\":" + nlohmann::json(library.string()).dump() + "}");
  const std::string id = "5f2e4b1c-9a8d-4e7f-b6a5-0c1d2e3f4a5b";
  auto verify = run_catalog_action(data, "verify", {{"id", id}});
  ASSERT_FALSE(verify.has_value());
  EXPECT_EQ(verify.error(), "Этот мод не установлен.");
  EXPECT_TRUE(fs::is_regular_file(library / "library.sqlite"));
  EXPECT_THAT(run_catalog_action(data, "launch", {{"id", "x"}}), FailsWith("Неверный идентификатор мода."));
}

// With the launcher data folder on a read-only drive, "connect", "install"
// and "launch" say in Russian which folder could not be written, the
// system's text after it.
TEST(LibraryServices, AReadOnlyDataFolderIsNamed) {
  TempDir dir;
  test::TestPublisher publisher;
  const fs::path source = dir / "catalog";
  test::write_file(source / "catalog.json", publisher.signed_catalog_json(test::catalog_payload({test::release_json({})})));
  const fs::path data = dir / "data";
  const fs::path library = dir / "Mods";
  test::write_file(data / "launcher-settings.json",
                   "{\"schemaVersion\":2,\"modsLibraryPath\":" + nlohmann::json(library.string()).dump() + "}");
  const nlohmann::json connection = {{"source", source.string()}, {"publicKey", publisher.public_key_hex()}};
  ASSERT_TRUE(run_catalog_action(data, "connect", connection).has_value());
  std::string why_not;
  auto read_only = test::SpecialFolder::read_only(data, &why_not);
  if (!read_only) GTEST_SKIP() << why_not;

  const std::string lead_in = "Не удалось записать в папку данных лаунчера " + data.string() + ": Read-only file system";
  auto connected = run_catalog_action(data, "connect", connection);
  ASSERT_FALSE(connected.has_value());
  EXPECT_TRUE(connected.error().starts_with(lead_in)) << connected.error();
  auto installed = run_catalog_action(data, "install", {{"id", "0f1e2d3c-4b5a-4968-8776-655443322110"}});
  ASSERT_FALSE(installed.has_value());
  EXPECT_TRUE(installed.error().starts_with(lead_in)) << installed.error();
  auto launched = runner::start_launch_session(data, library, "x", dir / "ZARO26.exe");
  ASSERT_FALSE(launched.has_value());
  EXPECT_TRUE(launched.error().starts_with(lead_in)) << launched.error();
}

// Set in the copy of this executable that a test runs in (below).
constexpr const char* kOwnCopyVariable = "KVN_TEST_IN_OWN_COPY";

bool in_own_copy() { return std::getenv(kOwnCopyVariable) != nullptr; }

// The default library folder is "Mods" beside the running executable. A test
// that needs it runs again in its own copy of this executable, placed in a
// temporary folder (a hard link where the file system allows it), so that
// nothing is ever written beside the build's executables. Answers false in
// that copy, where the test itself runs.
bool ran_in_own_copy() {
  if (in_own_copy()) return false;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  TempDir dir;
  const fs::path copy = dir / "app_tests";
  const fs::path self = test::own_executable();
  std::error_code ec;
  fs::create_hard_link(self, copy, ec);
  if (ec) {
    fs::copy_file(self, copy);
    fs::permissions(copy, fs::perms::owner_all);
  }
  test::ChildOptions options;
  options.env[kOwnCopyVariable] = "1";
  test::ChildResult run = test::run_child(copy.string(), {"--gtest_filter=" + name, "--gtest_brief=1"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
  EXPECT_FALSE(fs::exists(dir / "Mods")) << "the test left its library behind";
  return true;
}

// Saving settings that move the library: from the older location to the
// default folder, to a chosen folder and back, and each refusal keeping the
// settings file and the library as they were. Each case runs in its own copy
// of this executable.
class ApplySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_own_copy()) return;
    auto default_dir = default_mods_library_dir();
    ASSERT_TRUE(default_dir.has_value()) << default_dir.error();
    default_dir_ = *default_dir;
    ASSERT_FALSE(fs::exists(default_dir_)) << default_dir_;
    legacy_ = data_ / "Library";
    release_ = test::make_installed_release(legacy_, publisher_);
    ASSERT_TRUE(store::record_installed_release(legacy_, release_.installed).has_value());
  }
  void TearDown() override {
    g_realpath_fails = false;
    std::error_code ec;
    if (!default_dir_.empty()) fs::remove_all(default_dir_, ec);
  }
  Result<records::LauncherSettings> apply(records::LauncherSettings settings) {
    return apply_launcher_settings(data_.path(), settings, guards_);
  }
  std::string settings_file() { return test::read_file(data_ / "launcher-settings.json"); }
  void expect_release_in(const fs::path& library) {
    auto found = store::load_checked_installed_release(library, release_.installed.release.id);
    EXPECT_TRUE(found.has_value()) << library << ": " << found.error();
  }

  TempDir data_, dir_;
  fs::path default_dir_, legacy_;
  test::TestPublisher publisher_;
  test::InstalledRelease release_;
  bool launch_active_ = false;
  LibraryMoveGuards guards_{
      [this](const fs::path&) -> Result<nlohmann::json> { return nlohmann::json{{"active", launch_active_}}; },
      []() -> Result<bool> { return false; }};
};

TEST_F(ApplySettingsTest, MovesToTheDefaultToAChosenFolderAndBack) {
  if (ran_in_own_copy()) return;
  records::LauncherSettings settings;
  settings.schema_version = 2;
  auto saved = apply(settings);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->mods_library_path, default_dir_.string());
  EXPECT_EQ(mods_library_dir(data_.path()).value(), default_dir_);
  expect_release_in(default_dir_);
  expect_release_in(legacy_);  // the old library is never removed

  const fs::path chosen = dir_ / "Chosen Mods";
  settings.mods_library_path = chosen.string();
  saved = apply(settings);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(mods_library_dir(data_.path()).value(), chosen);
  expect_release_in(chosen);

  // The current folder written another way moves nothing and keeps its text.
  settings.mods_library_path = chosen.string() + "/.";
  saved = apply(settings);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->mods_library_path, chosen.string());

  settings.mods_library_path.reset();
  saved = apply(settings);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(mods_library_dir(data_.path()).value(), default_dir_);
  EXPECT_EQ(test::sql_value(default_dir_ / "library.sqlite", "SELECT count(*) FROM installed_releases"), "1");
}

TEST_F(ApplySettingsTest, RefusedMovesKeepTheSettingsAndTheLibrary) {
  if (ran_in_own_copy()) return;
  records::LauncherSettings settings;
  settings.schema_version = 2;
  ASSERT_TRUE(apply(settings).has_value());
  const std::string stored = settings_file();

  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  const fs::path game = dir_ / "Games/ZARO 26";
  struct Case {
    std::string name;
    std::optional<std::string> target;
    std::optional<std::string> game;
    bool active;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"inside a game folder", (game / "Mods").string(), game.string(), false,
       "Библиотека модов должна находиться вне папки игры."},
      {"around a game folder", (dir_ / "Games").string(), game.string(), false,
       "Библиотека модов должна находиться вне папки игры."},
      {"link on the path", (dir_ / "link/Mods").string(), std::nullopt, false, std::string(platform::kLinkRefusedMessage)},
      {"inside the current library", (default_dir_ / "Inner").string(), std::nullopt, false,
       "Новая библиотека не должна находиться внутри старой или содержать её."},
      {"launch active", (dir_ / "Busy").string(), std::nullopt, true,
       "Перед переносом библиотеки закройте игру и дождитесь завершения запуска."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launch_active_ = c.active;
    records::LauncherSettings next = settings;
    next.mods_library_path = c.target;
    next.zaro26_install_path = c.game;
    auto saved = apply(next);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.message);
    EXPECT_EQ(settings_file(), stored);
    expect_release_in(default_dir_);
  }
  // A refused move while a launch is active still leaves the new folder created.
  EXPECT_TRUE(fs::is_directory(dir_ / "Busy"));
  launch_active_ = false;

  // install.lock of the current library held elsewhere.
  {
    auto lock = platform::LockFile::try_acquire(default_dir_ / "install.lock");
    ASSERT_TRUE(lock && *lock);
    records::LauncherSettings next = settings;
    next.mods_library_path = (dir_ / "Locked").string();
    auto saved = apply(next);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Дождитесь завершения операции с библиотекой.");
    EXPECT_EQ(settings_file(), stored);
  }

  // A different version of the same project already in the target.
  test::ReleaseFields other;
  other.id = "4d5e6f70-8192-4dae-bfc0-3b4c5d6e7f80";
  other.build_id = "5e6f7081-92a3-4ebf-80d1-4c5d6e7f8091";
  const fs::path occupied = dir_ / "Occupied";
  auto present = test::make_installed_release(occupied, publisher_, other);
  ASSERT_TRUE(store::record_installed_release(occupied, present.installed).has_value());
  records::LauncherSettings next = settings;
  next.mods_library_path = occupied.string();
  auto saved = apply(next);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "В новой папке уже есть другая версия «Test Mod». Библиотеки оставлены без переключения.");
  EXPECT_EQ(settings_file(), stored);
  expect_release_in(default_dir_);
}

// The drives players keep a library on, for the tests that need them real:
// a case-insensitive folder (one inode per folder) and exFAT (an inode per
// spelling of a name). `mount` answers nothing, with the reason, where the
// machine cannot make the drive.
struct FoldingDrive {
  std::string name;
  std::function<std::optional<test::SpecialFolder>(const TempDir&, std::string*)> mount;
};
std::vector<FoldingDrive> folding_drives() {
  return {{"case-insensitive folder",
           [](const TempDir& dir, std::string* why_not) {
             return test::SpecialFolder::case_insensitive(dir / "backing", dir / "drive", why_not);
           }},
          {"exFAT", [](const TempDir& dir, std::string* why_not) {
             return test::SpecialFolder::exfat(dir / "drive", why_not);
           }}};
}

// Saving the current library in another letter case on a drive that
// ignores case moves nothing and stores the current folder's text.
TEST_F(ApplySettingsTest, TheCurrentLibraryInAnotherLetterCaseMovesNothing) {
  if (ran_in_own_copy()) return;
  records::LauncherSettings settings;
  settings.schema_version = 2;
  ASSERT_TRUE(apply(settings).has_value());
  int ran = 0;
  for (const FoldingDrive& d : folding_drives()) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    std::string why_not;
    auto drive = d.mount(dir, &why_not);
    if (!drive) {
      std::cout << "[ SKIPPED  ] " << d.name << ": " << why_not << "\n";
      continue;
    }
    ++ran;
    const fs::path library = drive->path() / "Lib";
    settings.mods_library_path = library.string();
    auto saved = apply(settings);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    expect_release_in(library);

    settings.mods_library_path = (drive->path() / "LIB").string();
    saved = apply(settings);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->mods_library_path, library.string());
    EXPECT_EQ(mods_library_dir(data_.path()).value(), library);
    EXPECT_EQ(test::sql_value(library / "library.sqlite", "SELECT count(*) FROM installed_releases"), "1");
    expect_release_in(library);

    // Back to the default folder before the drive goes.
    settings.mods_library_path.reset();
    ASSERT_TRUE(apply(settings).has_value());
  }
  if (ran == 0) GTEST_SKIP() << "no drive that ignores letter case can be made here";
}

// A chosen library folder whose database SQLite could not name is refused
// when it is chosen, with the reason, before anything is made there.
TEST_F(ApplySettingsTest, ALibraryWhoseDatabasePathIsTooLongIsRefusedWhenChosen) {
  if (ran_in_own_copy()) return;
  records::LauncherSettings settings;
  settings.schema_version = 2;
  ASSERT_TRUE(apply(settings).has_value());
  const std::string stored = settings_file();
  fs::path chosen = dir_.path();
  while (chosen.string().size() < 520) chosen /= std::string(100, 'x');
  settings.mods_library_path = chosen.string();
  auto saved = apply(settings);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), store::kLibraryPathTooLong);
  EXPECT_EQ(settings_file(), stored);
  EXPECT_FALSE(fs::exists(chosen));
}

// With settings that cannot be saved (a read-only data folder) a move is
// refused before it copies anything: the chosen folder stays as it was.
TEST_F(ApplySettingsTest, AMoveWhoseSettingsCannotBeSavedCopiesNothing) {
  if (ran_in_own_copy()) return;
  records::LauncherSettings settings;
  settings.schema_version = 2;
  ASSERT_TRUE(apply(settings).has_value());
  const std::string stored = settings_file();
  std::string why_not;
  auto read_only = test::SpecialFolder::read_only(data_.path(), &why_not);
  if (!read_only) GTEST_SKIP() << why_not;
  const fs::path chosen = dir_ / "Chosen";
  fs::create_directories(chosen);
  test::write_file(chosen / "notes.txt", "the player's");
  settings.mods_library_path = chosen.string();
  auto saved = apply(settings);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with("Не удалось создать временный файл настроек: Read-only file system"))
      << saved.error();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(chosen)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(settings_file(), stored);
  expect_release_in(default_dir_);
}

// The folders the launcher owns (the library and the release folders a move
// copies, the data folder) carry no write access for group and others,
// whatever the umask.
TEST_F(ApplySettingsTest, FoldersItMakesAreNotWritableByOthersUnderAnyUmask) {
  if (ran_in_own_copy()) return;
  const mode_t before = ::umask(0);
  records::LauncherSettings settings;
  settings.schema_version = 2;
  auto moved = apply(settings);
  settings.mods_library_path = (dir_ / "Chosen/Mods").string();
  auto chosen = apply(settings);
  const fs::path data = dir_ / "Fresh/Data";
  auto saved = records::save_launcher_settings_file(data / records::kLauncherSettingsFile, settings);
  ::umask(before);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  std::vector<fs::path> folders = {dir_ / "Chosen", dir_ / "Fresh", data, default_dir_};
  for (const fs::path& root : {default_dir_, dir_ / "Chosen/Mods"}) {
    folders.push_back(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_directory()) folders.push_back(entry.path());
  }
  for (const fs::path& folder : folders) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << folder << " has mode " << std::oct << (st.st_mode & 07777);
  }
}

// When neither the current nor the chosen folder can be resolved, nothing
// proves they are one folder: the chosen folder is kept (not replaced by the
// current one) and the move reports why it cannot go on.
TEST_F(ApplySettingsTest, UnresolvableFoldersAreNotTakenForTheSameFolder) {
  if (ran_in_own_copy()) return;
  records::LauncherSettings settings;
  settings.schema_version = 2;
  ASSERT_TRUE(apply(settings).has_value());
  const std::string stored = settings_file();

  settings.mods_library_path = (dir_ / "Chosen").string();
  g_realpath_fails = true;
  auto saved = apply(settings);
  g_realpath_fails = false;
  ASSERT_FALSE(saved.has_value()) << "stored " << saved->mods_library_path.value_or("");
  EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
  EXPECT_EQ(settings_file(), stored);
  EXPECT_EQ(mods_library_dir(data_.path()).value(), default_dir_);
}

// Saving a chosen folder on a full disk, as the settings page does (the
// settings normalised, then applied): with no byte free the folder check
// says there is no free space, with a page free the move does; either way
// with the system's or SQLite's text, the settings and the library kept.
TEST_F(ApplySettingsTest, AFullChosenFolderSaysSo) {
  if (ran_in_own_copy()) return;
  records::LauncherSettings settings;
  settings.schema_version = 2;
  ASSERT_TRUE(apply(settings).has_value());
  const std::string stored = settings_file();
  const struct {
    std::size_t free_bytes;
    std::string message;
  } cases[] = {
      {0, "В выбранной папке нет свободного места: No space left on device (os error 28)"},
      {4096, "В папке новой библиотеки нет свободного места: database or disk is full"},
  };
  for (const auto& c : cases) {
    const fs::path disk = dir_ / ("disk-" + std::to_string(c.free_bytes));
    std::string why_not;
    auto said = test::run_on_full_disk(disk, c.free_bytes, [&] {
      settings.mods_library_path = (disk / "Chosen").string();
      fs::create_directories(disk / "Chosen");
      auto normalized = normalize_launcher_settings(settings);
      if (!normalized) return normalized.error();
      auto saved = apply(*normalized);
      return saved ? std::string("saved") : saved.error();
    }, &why_not);
    if (!said) GTEST_SKIP() << why_not;
    EXPECT_TRUE(said->starts_with(c.message)) << c.free_bytes << ": " << *said;
    EXPECT_EQ(settings_file(), stored);
    EXPECT_EQ(mods_library_dir(data_.path()).value(), default_dir_);
    expect_release_in(default_dir_);
  }
}

TEST(NormalizeLauncherSettings, BlankFieldsDropAndRefusalsPassThrough) {
  records::LauncherSettings settings;
  settings.zaro26_install_path = "   ";
  settings.mods_library_path = " \t ";
  settings.show_live_editor_disclaimer = true;
  auto normalized = normalize_launcher_settings(settings);
  ASSERT_TRUE(normalized.has_value()) << normalized.error();
  EXPECT_FALSE(normalized->zaro26_install_path.has_value());
  EXPECT_FALSE(normalized->mods_library_path.has_value());
  EXPECT_TRUE(normalized->show_live_editor_disclaimer);

  TempDir dir;
  settings.zaro26_install_path = (dir / "nowhere").string();
  normalized = normalize_launcher_settings(settings);
  ASSERT_FALSE(normalized.has_value());
  EXPECT_FALSE(normalized.error().empty());

  settings.zaro26_install_path.reset();
  settings.mods_library_path = "relative/Mods";
  normalized = normalize_launcher_settings(settings);
  ASSERT_FALSE(normalized.has_value());
}

// The window command: normalising comes first and refuses without trying
// the lock; a held lock refuses with the library's busy text.
TEST(SaveLauncherSettingsCommand, NormalisesBeforeTheLockAndRefusesWhileItIsHeld) {
  TempDir data;
  CommandHost host;
  host.data_dir = [dir = data.path()]() -> Result<fs::path> { return dir; };
  auto save = [&host](const nlohmann::json& settings) {
    std::optional<Result<std::string>> answer;
    EXPECT_TRUE(dispatch_command({.name = "save_launcher_settings",
                                  .args = nlohmann::json{{"settings", settings}},
                                  .answer = [&answer](Result<std::string> r) { answer = std::move(r); }},
                                 host));
    return answer ? *answer : Result<std::string>(fail("<no answer>"));
  };
  auto guard = operation_lock().try_lock();
  ASSERT_TRUE(guard.has_value());
  auto refused = save(nlohmann::json{{"modsLibraryPath", "relative/Mods"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error(), "Дождитесь завершения операции с библиотекой.");
  refused = save(nlohmann::json{{"schemaVersion", 2}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Дождитесь завершения операции с библиотекой.");
  EXPECT_FALSE(fs::exists(data / "launcher-settings.json"));
}

}  // namespace
}  // namespace kvn::app
