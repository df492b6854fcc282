// The library on the drives players meet when something is wrong with them:
// a drive that is full (a tmpfs, and NTFS through ntfs-3g, which refuses
// even an empty file once its file records are used up) and a drive mounted
// read-only (as ntfs-3g mounts the drive of a hibernated Windows). The real
// launcher runs "catalog-cli" as a child, as a player's second window
// would; each refusal says in Russian what happened and what to do.
#include <gtest/gtest.h>

#include "app/catalog_dispatcher.h"
#include "discovery/mods_folder_check.h"
#include "fixtures/game_folder_fixtures.h"
#include "records/connection.h"
#include "records/json_files.h"
#include "store/install_fixture.h"
#include "store/installed_release.h"
#include "store/system_texts.h"
#include "support/child_process.h"
#include "support/full_disk.h"
#include "support/special_folders.h"

namespace kvn::app {
namespace {

using Json = nlohmann::json;
using test::kBuildA;
using test::kIdA;

const std::string kRecognizedBuild = "1.0.139.20381";  // Title Update 1.6.6 in the built-in table

bool starts_with_any(const std::string& text, std::initializer_list<std::string_view> leads) {
  for (std::string_view lead : leads)
    if (text.starts_with(lead)) return true;
  return false;
}

class LibraryDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = test::build_release(work_.path(), test::release_fields(kIdA, kBuildA, "releases/a.zip"));
    const fs::path game26 = root_ / "games" / "ZARO 26";
    test::GameFolderLayout layout;
    layout.installer_build = kRecognizedBuild;
    test::make_game_folder(game26, layout);
    game26_ = game26.string();
    auto connection = test::write_catalog_folder(root_ / "catalog", publisher_, {a_});
    ASSERT_TRUE(records::write_connection_json(data() / records::kConnectionFile, connection));
    ASSERT_TRUE(records::write_json_bool_atomic(data() / records::kCloudCatalogFile, false));
  }
  fs::path data() const { return root_ / "local" / std::string(kAppIdentifier); }
  std::string title() const { return a_.metadata["title"].get<std::string>(); }
  void choose_library(const fs::path& library) {
    test::write_file(data() / "launcher-settings.json",
                     Json({{"zaro26InstallPath", game26_}, {"modsLibraryPath", library.string()}}).dump());
  }
  // One "catalog-cli" action of the real launcher; its reply.
  Json cli(const std::string& action, const Json& request = Json::object()) {
    const fs::path request_file = root_ / "request.json";
    test::write_file(request_file, request.dump());
    test::ChildOptions options;
    options.env["LOCALAPPDATA"] = (root_ / "local").string();
    test::ChildResult run = test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", action, request_file.string()}, options);
    auto reply = Json::parse(run.out, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded()) return Json({{"error", "<not JSON> " + run.out + run.err}});
    return reply;
  }
  Json install() { return cli("install", {{"id", kIdA}}); }
  Json uninstall() { return cli("uninstall", {{"id", kIdA}, {"buildId", kBuildA}, {"confirmed", true}}); }
  Json verify() { return cli("verify", {{"id", kIdA}}); }
  Json move_to(const fs::path& library) {
    return cli("settings-save", {{"settings", {{"zaro26InstallPath", game26_}, {"modsLibraryPath", library.string()}}}});
  }
  static std::string error_of(const Json& reply) {
    return reply.contains("error") && reply["error"].is_string() ? reply["error"].get<std::string>() : "";
  }
  static std::vector<std::string> installed_ids(const Json& state) {
    std::vector<std::string> ids;
    if (!state.contains("installed")) return {"<no list> " + state.dump()};
    for (const auto& item : state["installed"]) ids.push_back(item["release"]["id"].get<std::string>());
    return ids;
  }

  test::TempDir root_, work_;
  test::TestPublisher publisher_;
  test::BuiltRelease a_;
  std::string game26_;
};

// An uninstall on a full library drive removes the files but cannot remove
// the row (SQLite's journal finds no space): it says so and asks for space
// and another try. Meanwhile the
// release is still listed, and what needs its files (verify, launch, a
// library move) names it as gone; once space is freed the repeated removal ends it.
TEST_F(LibraryDrive, AnUninstallOnAFullDriveSaysTheFilesAreGoneAndHowToFinish) {
  const fs::path disk = root_ / "disk";
  const fs::path library = disk / "Mods";
  choose_library(library);
  fs::create_directories(root_ / "Elsewhere");
  std::string why_not;
  auto said = test::run_on_full_disk(disk, 0, [&] {
    Json out;
    fs::remove(disk / test::kFullDiskFiller);
    out["install"] = install();
    // The release's files are also linked from elsewhere on the drive (as
    // prepared game data links them), so removing its folder frees nothing.
    for (const auto& entry : fs::recursive_directory_iterator(library / "releases")) {
      if (!entry.is_regular_file()) continue;
      const fs::path held = disk / "held" / fs::relative(entry.path(), library);
      fs::create_directories(held.parent_path());
      fs::create_hard_link(entry.path(), held);
    }
    if (std::string full = test::fill_drive(disk, false); !full.empty()) return "fill: " + full;
    out["uninstall"] = uninstall();
    out["files"] = fs::exists(library / "releases" / kIdA);
    out["state"] = cli("state");
    out["verify"] = verify();
    out["launch"] = cli("launch", {{"id", kIdA}});
    out["move"] = move_to(root_ / "Elsewhere");
    fs::remove(disk / test::kFullDiskFiller);
    out["again"] = uninstall();
    return out.dump();
  }, &why_not);
  if (!said) GTEST_SKIP() << why_not;
  const Json out = Json::parse(*said, nullptr, false);
  ASSERT_FALSE(out.is_discarded()) << *said;
  ASSERT_EQ(installed_ids(out["install"]), std::vector<std::string>{kIdA}) << out["install"].dump();

  const std::string removed = error_of(out["uninstall"]);
  EXPECT_TRUE(removed.starts_with("Файлы мода удалены, но на диске с папкой модов не хватило места, чтобы убрать мод "
                                  "из библиотеки. Освободите место на диске и повторите удаление. "))
      << removed;
  EXPECT_NE(removed.find("database or disk is full"), std::string::npos) << removed;
  EXPECT_EQ(out["files"], false);
  EXPECT_EQ(installed_ids(out["state"]), std::vector<std::string>{kIdA});
  const std::string gone = store::release_files_missing_message(title());
  EXPECT_EQ(error_of(out["verify"]), gone);
  EXPECT_EQ(error_of(out["launch"]), gone);
  EXPECT_EQ(error_of(out["move"]), gone);
  EXPECT_EQ(installed_ids(out["again"]), std::vector<std::string>{}) << out["again"].dump();
}

// A full NTFS drive, with its file records left and with them used up too:
// an install into a library there, and a move of a library onto it, say the
// drive has no free space (the system's or SQLite's text after it), never
// that writing is not allowed nor SQLite's bare text.
TEST_F(LibraryDrive, AFullNtfsDriveIsToldAsFull) {
  for (bool records : {false, true}) {
    SCOPED_TRACE(records ? "file records used up" : "file records left");
    const fs::path drive = root_ / (records ? "ntfs-records" : "ntfs-data");
    std::string why_not;
    auto ntfs = test::SpecialFolder::ntfs(drive, 8 << 20, "", &why_not);
    if (!ntfs) GTEST_SKIP() << why_not;
    fs::create_directories(drive / "Mods");
    fs::create_directories(drive / "Chosen");
    ASSERT_EQ(test::fill_drive(drive, records), "");

    choose_library(drive / "Mods");
    const std::string installed = error_of(install());
    EXPECT_TRUE(installed.starts_with(store::kLibraryDriveFull)) << installed;
    const bool system_text = installed.find("No space left on device (os error 28)") != std::string::npos ||
                             installed.find("database or disk is full") != std::string::npos;
    EXPECT_TRUE(system_text) << installed;

    const fs::path current = root_ / (records ? "Mods-records" : "Mods-data");
    choose_library(current);
    ASSERT_EQ(installed_ids(install()), std::vector<std::string>{kIdA});
    const std::string moved = error_of(move_to(drive / "Chosen"));
    EXPECT_TRUE(starts_with_any(moved, {store::kLibraryDriveFull, discovery::kNoFreeSpace,
                                        "В папке новой библиотеки нет свободного места: "}))
        << moved;
    EXPECT_EQ(installed_ids(cli("state")), std::vector<std::string>{kIdA});
  }
}

// A library on a drive mounted read-only lists its releases and moves off
// to a writable folder; what would write there (an uninstall, an install)
// and a move onto such a drive say the drive is read-only.
TEST_F(LibraryDrive, AReadOnlyDriveIsToldAsSuchAndItsLibraryMovesOff) {
  const fs::path library = root_ / "Mods";
  choose_library(library);
  ASSERT_EQ(installed_ids(install()), std::vector<std::string>{kIdA});
  const fs::path empty = root_ / "ReadOnlyEmpty";
  fs::create_directories(empty);
  std::string why_not;
  auto read_only = test::SpecialFolder::read_only(library, &why_not);
  if (!read_only) GTEST_SKIP() << why_not;
  auto read_only_empty = test::SpecialFolder::read_only(empty, &why_not);
  if (!read_only_empty) GTEST_SKIP() << why_not;

  EXPECT_EQ(installed_ids(cli("state")), std::vector<std::string>{kIdA});
  const std::string removed = error_of(uninstall());
  EXPECT_EQ(removed, "Диск с папкой модов подключён только для чтения, удалить мод с него нельзя. "
                     "Подключите диск с правом записи и повторите удаление. Read-only file system (os error 30)");
  const std::string installed = error_of(install());
  EXPECT_TRUE(installed.starts_with(store::kLibraryDriveReadOnly)) << installed;
  EXPECT_NE(installed.find("Read-only file system (os error 30)"), std::string::npos) << installed;
  const std::string onto = error_of(move_to(empty));
  EXPECT_TRUE(onto.starts_with(std::string(discovery::kReadOnlyDrive) + "Read-only file system (os error 30)")) << onto;

  const fs::path elsewhere = root_ / "Elsewhere";
  fs::create_directories(elsewhere);
  const Json moved = move_to(elsewhere);
  EXPECT_EQ(error_of(moved), "") << moved.dump();
  EXPECT_EQ(installed_ids(cli("state")), std::vector<std::string>{kIdA});
  EXPECT_TRUE(fs::exists(elsewhere / "releases" / kIdA / kBuildA / "Package/manifest.json"));
  EXPECT_EQ(installed_ids(uninstall()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(library / "releases" / kIdA / kBuildA / "Package/manifest.json"));
}

// What a notice of a full or read-only drive names: the folder the player
// chose or keeps the library in, never the file the launcher was writing
// there for a moment (an install's work folder, a move's copy, the write
// test's probe, a replacement's temporary file). `lead`: how it begins.
void expect_drive_notice(const std::string& road, const std::string& text, std::string_view lead,
                         const fs::path& folder) {
  SCOPED_TRACE(road);
  EXPECT_TRUE(text.starts_with(lead)) << text;
  for (std::string_view staging : {".install-", ".relocate-", ".kvn-launcher-write-test-", ".tmp", "payload", ".part"})
    EXPECT_EQ(text.find(staging), std::string::npos) << staging << " in: " << text;
  // A path, when the system's text has one, is the folder's.
  const std::string root = fs::path(folder).parent_path().parent_path().string();
  const bool no_path = text.find(root) == std::string::npos;
  EXPECT_TRUE(no_path || text.ends_with(" at path \"" + folder.string() + "\"")) << text;
}

// Every road that writes into a library folder, on a full tmpfs and on a
// read-only mount: the install into it (the download, the unpacking), a
// move onto it (the write test, the copy, the rows), the write test of a
// folder chosen there, and an uninstall from it. Each notice says what the
// drive is and names the folder, not a staging file inside it.
TEST_F(LibraryDrive, EachDriveNoticeNamesTheFolderNotAStagingFile) {
  const fs::path disk = root_ / "disk";
  const fs::path library = disk / "Mods";
  const fs::path chosen = disk / "Chosen";
  const fs::path current = root_ / "Current";
  std::string why_not;
  auto said = test::run_on_full_disk(disk, 0, [&] {
    Json out;
    auto leave_free = [&](std::size_t bytes) {
      fs::remove(disk / test::kFullDiskFiller);
      return test::full_disk_detail::fill(disk, bytes);
    };
    fs::remove(disk / test::kFullDiskFiller);
    fs::create_directories(library);
    fs::create_directories(chosen);
    choose_library(current);
    out["installed elsewhere"] = installed_ids(install()).size();
    choose_library(library);
    if (std::string full = leave_free(0); !full.empty()) return "fill: " + full;
    out["install"].push_back(error_of(install()));
    // Room for the archive but not for what it unpacks to.
    const std::size_t archive = fs::file_size(a_.archive);
    for (std::size_t pages : {0, 1}) {
      if (std::string full = leave_free(archive + pages * 4096); !full.empty()) return "fill: " + full;
      out["install"].push_back(error_of(install()));
    }
    if (std::string full = leave_free(0); !full.empty()) return "fill: " + full;
    out["write test"] = cli("settings-mods", {{"path", chosen.string()}})["message"];
    choose_library(current);
    out["move"].push_back(error_of(move_to(chosen)));
    // Room for the write test, not for the release's files or its row.
    for (std::size_t free : {4096, 16384}) {
      if (std::string full = leave_free(free); !full.empty()) return "fill: " + full;
      out["move"].push_back(error_of(move_to(chosen)));
    }
    return out.dump();
  }, &why_not);
  if (!said) GTEST_SKIP() << why_not;
  const Json full = Json::parse(*said, nullptr, false);
  ASSERT_FALSE(full.is_discarded()) << *said;
  ASSERT_EQ(full["installed elsewhere"], 1) << *said;
  bool unpacking = false;
  for (const Json& text : full["install"]) {
    expect_drive_notice("install on a full drive", text.get<std::string>(), store::kLibraryDriveFull, library);
    unpacking = unpacking || text.get<std::string>().find(store::kArchiveUnpackFailed) != std::string::npos;
  }
  EXPECT_TRUE(unpacking) << "no install ran out of space while unpacking: " << full["install"].dump();
  expect_drive_notice("write test on a full drive", full["write test"].get<std::string>(), discovery::kNoFreeSpace,
                      chosen);
  expect_drive_notice("move onto a full drive", full["move"][0].get<std::string>(), discovery::kNoFreeSpace, chosen);
  for (std::size_t i = 1; i < full["move"].size(); ++i)
    expect_drive_notice("move copied onto a full drive", full["move"][i].get<std::string>(),
                        "В папке новой библиотеки нет свободного места: ", chosen);

  const fs::path read_only_library = root_ / "ReadOnly" / "Mods";
  const fs::path read_only_empty = root_ / "ReadOnly" / "Empty";
  fs::create_directories(read_only_library);
  fs::create_directories(read_only_empty);
  choose_library(read_only_library);
  ASSERT_EQ(installed_ids(install()), std::vector<std::string>{kIdA});
  auto mounted = test::SpecialFolder::read_only(read_only_library, &why_not);
  if (!mounted) GTEST_SKIP() << why_not;
  auto mounted_empty = test::SpecialFolder::read_only(read_only_empty, &why_not);
  if (!mounted_empty) GTEST_SKIP() << why_not;
  expect_drive_notice("uninstall on a read-only drive", error_of(uninstall()),
                      "Диск с папкой модов подключён только для чтения, удалить мод с него нельзя. ", read_only_library);
  expect_drive_notice("install on a read-only drive", error_of(install()), store::kLibraryDriveReadOnly,
                      read_only_library);
  expect_drive_notice("write test on a read-only drive",
                      cli("settings-mods", {{"path", read_only_empty.string()}})["message"].get<std::string>(),
                      discovery::kReadOnlyDrive, read_only_empty);
  choose_library(current);
  expect_drive_notice("move onto a read-only drive", error_of(move_to(read_only_empty)), discovery::kReadOnlyDrive,
                      read_only_empty);
}

}  // namespace
}  // namespace kvn::app
