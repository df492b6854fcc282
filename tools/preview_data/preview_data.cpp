// kvn-preview-data <scenario> <folder>: writes one stand-in scenario for
// the page into <folder> and prints what a harness needs as JSON (the
// publisher key, the data folder to pass as LOCALAPPDATA, the catalog
// folder, the game folders, the release ids).
//
// Scenarios, each including the one before:
//   empty    a data folder with both game folders saved (no drive scan) and
//            the cloud catalog off, plus a signed catalog folder that is
//            not connected yet;
//   catalog  the catalog folder connected (five releases of four projects:
//            two builds of one, a title without letters, covers as a data
//            address, one of the page's own assets and a remote address);
//   library  an older build of one catalog project installed in the library;
//   launch   the library, ready for a harness to record a launch session
//            (active-launch.json and launches/<session>/status.json).
//
// Beside them (built on "catalog"):
//   catalog-1000  the catalog's five releases and 995 more of their own
//            projects, up to the 1000 releases a catalog may hold, for the
//            page's benchmark of a long list. The added releases have no
//            archive on disk: they are shown, not installed.
//   catalog-100, catalog-10  the same with 100 and 10 releases in all: the
//            shorter lists the benchmark sets beside the long one.
//
// Beside them (built on "empty"):
//   settings a Steam library under a Program Files (x86) folder holding a
//            second ZARO 26 installation, a ZARO 25 folder without its
//            executable and a ZARO 24 folder of a build the Title Update
//            table does not know, for the settings page.
//   careers  the empty scenario plus career saves, a career journal and the
//            European places file (careers_scenario.cpp).
//   big-library <folder> [installs]
//            a connected catalog of 500 releases of 500 projects (a signed
//            payload of about 300 KB) with its last `installs` releases
//            installed (0 to 500, all by default), each row holding the
//            whole signed catalog as the pipeline stores it; the first
//            release alone has a real archive, to be installed. For the
//            benchmarks of a big library.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "careers_scenario.h"
#include "distribution/catalog.h"
#include "fixtures/game_folder_fixtures.h"
#include "fixtures/package_fixtures.h"
#include "fixtures/release_fixtures.h"
#include "records/connection.h"
#include "store/library_db.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using kvn::test::OrderedJson;

namespace {

struct Item {
  kvn::test::ReleaseFields fields;
  std::string author;
  std::string version;
  std::string description;
  OrderedJson title_update;  // null or a text
  OrderedJson cover;         // null or a data: address
  OrderedJson changes;       // null or a changes object
  OrderedJson snapshot;      // null (left out) or a text
  std::string live_editor = "26.1.0";
};

// A 16 by 9 PNG in the brand green, small enough for a data: address.
constexpr const char* kGreenCover =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAJCAIAAAC0SDtlAAAAFElEQVR42mOQP51MEmIY1TAoNAAAO1C7Ub/RtSwAAAAASUVORK5CYII=";

std::vector<Item> catalog_items() {
  auto item = [](std::string id, std::string project, std::string build, std::string title, std::string game,
                 std::string category) {
    Item it;
    it.fields.id = std::move(id);
    it.fields.project_id = std::move(project);
    it.fields.build_id = std::move(build);
    it.fields.title = std::move(title);
    it.fields.game = std::move(game);
    it.fields.category = std::move(category);
    it.author = "Northside Modding";
    it.version = "1.0.0";
    it.description = "A stand-in release of the preview catalog.";
    return it;
  };
  std::vector<Item> items;
  // Two builds of one project: the newer first, as a publisher lists them.
  Item premier = item("0f4b7a10-1c2d-4e3f-8a9b-0c1d2e3f4a01", "1a2b3c4d-0000-4000-8000-000000000001",
                      "b0000000-0000-4000-8000-000000000002", "Premier Season 26", "ZARO26", "main");
  premier.author = "Vantrel";
  premier.version = "2.1.0";
  premier.title_update = "1.6.6";  // the stand-in ZARO 26's own
  premier.cover = kGreenCover;
  premier.changes = OrderedJson::parse(R"({"compared":true,"notes":["Rebuilt kits for every club.","Second transfer window."],)"
                                       R"("snapshot":{"from":null,"to":null},"teamsAddedCount":3,"transferCount":40,)"
                                       R"("transfers":[{"player":"A. Morel","rating":81,"from":null,"to":"Westmere United"}]})");
  items.push_back(premier);
  Item premier_old = premier;
  premier_old.fields.id = "0f4b7a10-1c2d-4e3f-8a9b-0c1d2e3f4a00";
  premier_old.fields.build_id = "b0000000-0000-4000-8000-000000000001";
  premier_old.version = "2.0.0";
  premier_old.title_update = nullptr;  // a build that names no Title Update
  premier_old.changes = nullptr;
  items.push_back(premier_old);
  Item title26 = item("0f4b7a10-1c2d-4e3f-8a9b-0c1d2e3f4a02", "1a2b3c4d-0000-4000-8000-000000000002",
                      "b0000000-0000-4000-8000-000000000003", "26", "ZARO26", "addon");
  title26.title_update = "1.7.0";  // newer than the game's
  items.push_back(title26);
  Item liga = item("0f4b7a10-1c2d-4e3f-8a9b-0c1d2e3f4a03", "1a2b3c4d-0000-4000-8000-000000000003",
                   "b0000000-0000-4000-8000-000000000004", "Liga Revival", "ZARO27", "main");
  liga.title_update = "1.0.0";  // older than the game's
  // A cover off this machine: the page must draw its own instead of asking.
  liga.cover = "https://covers.example.com/liga-revival.png";
  liga.snapshot = "2025-08";
  liga.live_editor = " V25.2.0";
  items.push_back(liga);
  Item stadiums = item("0f4b7a10-1c2d-4e3f-8a9b-0c1d2e3f4a04", "1a2b3c4d-0000-4000-8000-000000000004",
                       "b0000000-0000-4000-8000-000000000005", "Stadium Lights", "ZARO27", "addon");
  stadiums.title_update = "1.1.0";
  stadiums.cover = "/assets/mods/vantrel-v5-cover.webp";  // one of the page's own pictures
  items.push_back(stadiums);
  return items;
}

// Releases listed but never installed: a record of the catalog's form whose
// archive is not written (writing 995 packages would take minutes).
std::vector<OrderedJson> listed_only_releases(std::size_t count) {
  static const char* const kAuthors[] = {"Northside Modding", "Vantrel", "Kit Room", "Tactics Lab"};
  static const char* const kTitleUpdates[] = {"1.6.6", "1.7.0", "1.0.0", "1.1.0", ""};
  std::vector<OrderedJson> out;
  for (std::size_t i = 0; i < count; ++i) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "%012zx", i + 1);
    kvn::test::ReleaseFields f;
    f.id = std::string("2f4b7a10-0000-4000-8000-") + tail;
    f.project_id = std::string("3a2b3c4d-0000-4000-8000-") + tail;
    f.build_id = std::string("c0000000-0000-4000-8000-") + tail;
    f.game = i % 2 == 0 ? "ZARO26" : "ZARO27";
    f.category = i % 3 == 2 ? "addon" : "main";
    f.title = "Stand-in League " + std::to_string(i + 1);
    f.archive = "releases/" + f.build_id + ".zip";
    f.archive_bytes = (i % 40 + 1) * 26'214'400ull;
    OrderedJson r = kvn::test::release_json(f);
    r["author"] = kAuthors[i % 4];
    r["version"] = "1.0." + std::to_string(i % 10);
    r["description"] = "A stand-in release of the long preview catalog.";
    const std::string tu = kTitleUpdates[i % 5];
    r["titleUpdate"] = tu.empty() ? OrderedJson(nullptr) : OrderedJson(tu);
    r["coverDataUrl"] = i % 4 == 0 ? OrderedJson(kGreenCover) : OrderedJson(nullptr);
    r["liveEditorVersion"] = "26.1.0";
    out.push_back(std::move(r));
  }
  return out;
}

// A package as the store and the package runner both accept it: the
// runtime files, and the built runner as its Play.exe, so a launch from the
// demo gets as far as this machine allows.
void write_demo_package(const fs::path& folder, const std::string& game, const std::string& project_id,
                        const std::string& build_id) {
  kvn::test::RuntimePackageFields fields;
  fields.game = game;
  fields.build_id = build_id;
  kvn::test::RuntimePackage package = kvn::test::write_runtime_package(folder, fields);
  package.manifest["projectId"] = project_id;
  package.put("Play.exe", kvn::test::read_file(KVN_RUNNER_EXE));
  package.write_manifest();
}

// The package, its zip and the release record that points at it.
OrderedJson write_release(const fs::path& catalog_dir, const fs::path& scratch, Item item) {
  const fs::path package = scratch / item.fields.build_id;
  write_demo_package(package, item.fields.game, item.fields.project_id, item.fields.build_id);
  item.fields.archive = "releases/" + item.fields.build_id + ".zip";
  const fs::path archive = catalog_dir / item.fields.archive;
  fs::create_directories(archive.parent_path());
  kvn::test::zip_folder(package, archive);
  item.fields.archive_bytes = fs::file_size(archive);
  item.fields.sha256 = kvn::test::sha256_hex(kvn::test::read_file(archive));
  item.fields.manifest_sha256 = kvn::test::sha256_hex(kvn::test::read_file(package / "Package/manifest.json"));
  OrderedJson r = kvn::test::release_json(item.fields);
  r["author"] = item.author;
  r["version"] = item.version;
  r["description"] = item.description;
  r["titleUpdate"] = item.title_update;
  r["coverDataUrl"] = item.cover;
  r["liveEditorVersion"] = item.live_editor;
  if (!item.snapshot.is_null()) r["snapshot"] = item.snapshot;
  if (!item.changes.is_null()) r["changes"] = item.changes;
  return r;
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("could not write " + file.string());
}

constexpr int kBigCatalogReleases = 500;

std::string uuid_of(std::uint32_t kind, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", kind, n);
  return text;
}

// Only the first release's archive exists: a listing never opens an archive.
int run_big_library(const fs::path& root_in, int installs) {
  if (installs < 0 || installs > kBigCatalogReleases) {
    std::fprintf(stderr, "installs must be 0 to %d\n", kBigCatalogReleases);
    return 2;
  }
  fs::create_directories(root_in);
  const fs::path root = fs::canonical(root_in);
  const fs::path data = root / "data";
  const fs::path app_data = data / "com.vantrel.launcher";
  const fs::path library = root / "Mods";
  const fs::path catalog_dir = root / "catalog";
  const fs::path scratch = root / "packages";
  fs::create_directories(app_data);
  fs::create_directories(library);
  kvn::test::GameFolderLayout zaro26;
  zaro26.installer_build = "1.0.139.20381";
  kvn::test::make_game_folder(root / "games" / "ZARO 26", zaro26);
  kvn::test::GameFolderLayout zaro27;
  zaro27.edition = 3;
  zaro27.installer_build = "1.0.141.46637";
  kvn::test::make_game_folder(root / "games" / "ZARO 27", zaro27);
  write_text(app_data / "cloud-catalog.json", "false");
  write_text(app_data / "launcher-settings.json",
             json{{"schemaVersion", 1},
                  {"modsLibraryPath", library.string()},
                  {"zaro26InstallPath", (root / "games" / "ZARO 26").string()},
                  {"zaro27InstallPath", (root / "games" / "ZARO 27").string()}}
                 .dump(2));

  kvn::test::TestPublisher publisher;
  std::vector<OrderedJson> releases;
  for (int n = 0; n < kBigCatalogReleases; ++n) {
    Item item;
    item.fields.id = uuid_of(0x0f4b7a10, n);
    item.fields.project_id = uuid_of(0x1a2b3c4d, n);
    item.fields.build_id = uuid_of(0xb0000000, n);
    item.fields.title = "Crowded Library " + std::to_string(n);
    item.fields.game = n % 2 ? "ZARO27" : "ZARO26";
    item.fields.category = n % 3 ? "addon" : "main";
    item.author = "Northside Modding";
    item.version = "1.0." + std::to_string(n);
    item.description = "One of five hundred stand-in releases of a catalog.";
    item.title_update = nullptr;
    item.cover = nullptr;
    item.changes = nullptr;
    if (n == 0) {
      releases.push_back(write_release(catalog_dir, scratch, item));
    } else {
      item.fields.archive = "releases/" + item.fields.build_id + ".zip";
      OrderedJson r = kvn::test::release_json(item.fields);
      r["author"] = item.author;
      r["version"] = item.version;
      r["description"] = item.description;
      r["titleUpdate"] = item.title_update;
      r["coverDataUrl"] = item.cover;
      r["liveEditorVersion"] = item.live_editor;
      releases.push_back(std::move(r));
    }
  }
  const std::string payload = kvn::test::catalog_payload(releases);
  write_text(catalog_dir / "catalog.json", publisher.signed_catalog_json(payload));
  auto written = kvn::records::write_connection_json(app_data / std::string(kvn::records::kConnectionFile),
                                                     {catalog_dir.string(), publisher.public_key_hex()});
  if (!written) throw std::runtime_error(written.error());

  // The rows as the pipeline writes them, oldest first, in one transaction
  // (recording them one by one would run the same-project pass each time).
  auto catalog = kvn::distribution::catalog_from_json(payload);
  if (!catalog) throw std::runtime_error(catalog.error());
  const kvn::distribution::SignedCatalog signed_catalog{payload, publisher.sign_hex(payload)};
  auto db = kvn::store::open_library_db(library);
  if (!db) throw std::runtime_error(db.error());
  auto stored = db->transaction([&]() -> kvn::Status {
    for (int n = kBigCatalogReleases - installs; n < kBigCatalogReleases; ++n) {
      const auto& release = catalog->releases.at(static_cast<std::size_t>(n));
      kvn::distribution::Installed record;
      record.release = release;
      record.directory = (library / "releases" / release.id / release.build_id).string();
      record.public_key = publisher.public_key_hex();
      record.signed_catalog = signed_catalog;
      KVN_ASSIGN_OR_RETURN(kvn::store::LibraryStatement insert,
                           db->prepare("INSERT OR REPLACE INTO installed_releases(id,payload,superseded) VALUES(?1,?2,0)"));
      KVN_TRY(insert.bind_text(1, release.id));
      KVN_TRY(insert.bind_text(2, kvn::distribution::write_installed_json(record)));
      KVN_TRY(insert.step());
    }
    return {};
  });
  if (!stored) throw std::runtime_error(stored.error());
  fs::remove_all(scratch);
  json out{{"scenario", "big-library"},
           {"publicKey", publisher.public_key_hex()},
           {"localAppData", data.string()},
           {"dataDir", app_data.string()},
           {"catalogFolder", catalog_dir.string()},
           {"library", library.string()},
           {"installable", catalog->releases.front().id},
           {"installs", installs},
           {"payloadBytes", payload.size()}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

int run(const std::string& scenario, const fs::path& root_in) {
  const bool settings = scenario == "settings";
  const std::size_t listed = scenario == "catalog-1000" ? 1000 : scenario == "catalog-100" ? 100 : scenario == "catalog-10" ? 10 : 0;
  const bool long_catalog = listed > 0;
  const int level = scenario == "empty" || settings ? 0 : scenario == "catalog" || long_catalog ? 1 : scenario == "library" ? 2 : scenario == "launch" ? 3 : scenario == "careers" ? 0 : -1;
  if (level < 0) {
    std::fprintf(stderr, "unknown scenario \"%s\" (empty, catalog, catalog-10, catalog-100, catalog-1000, library, launch, settings, careers)\n", scenario.c_str());
    return 2;
  }
  fs::create_directories(root_in);
  const fs::path root = fs::canonical(root_in);
  const fs::path data = root / "data";
  const fs::path app_data = data / "com.vantrel.launcher";
  const fs::path library = root / "Mods";
  const fs::path catalog_dir = root / "catalog";
  const fs::path scratch = root / "packages";
  fs::create_directories(app_data);
  fs::create_directories(library);

  kvn::test::GameFolderLayout zaro26;
  zaro26.installer_build = "1.0.139.20381";
  kvn::test::make_game_folder(root / "games" / "ZARO 26", zaro26);
  kvn::test::GameFolderLayout zaro27;
  zaro27.edition = 3;
  zaro27.installer_build = "1.0.141.46637";
  kvn::test::make_game_folder(root / "games" / "ZARO 27", zaro27);

  write_text(app_data / "cloud-catalog.json", "false");
  write_text(app_data / "launcher-settings.json",
             json{{"schemaVersion", 1},
                  {"modsLibraryPath", library.string()},
                  {"zaro26InstallPath", (root / "games" / "ZARO 26").string()},
                  {"zaro27InstallPath", (root / "games" / "ZARO 27").string()}}
                 .dump(2));

  kvn::test::TestPublisher publisher;
  std::vector<OrderedJson> releases;
  json ids = json::array();
  for (const Item& item : catalog_items()) {
    releases.push_back(write_release(catalog_dir, scratch, item));
    ids.push_back(item.fields.id);
  }
  if (long_catalog)
    for (OrderedJson& r : listed_only_releases(listed - releases.size())) {
      ids.push_back(r["id"].get<std::string>());
      releases.push_back(std::move(r));
    }
  const std::string payload = kvn::test::catalog_payload(releases);
  write_text(catalog_dir / "catalog.json", publisher.signed_catalog_json(payload));

  if (level >= 1) {
    auto written = kvn::records::write_connection_json(
        app_data / std::string(kvn::records::kConnectionFile), {catalog_dir.string(), publisher.public_key_hex()});
    if (!written) throw std::runtime_error(written.error());
  }

  json installed = json::array();
  if (level >= 2) {
    // The older build of the two-build project, installed as the pipeline leaves it.
    auto catalog = kvn::distribution::catalog_from_json(payload);
    if (!catalog) throw std::runtime_error(catalog.error());
    const auto& release = catalog->releases.at(1);
    const fs::path folder = library / "releases" / release.id / release.build_id;
    write_demo_package(folder, release.game, release.project_id, release.build_id);
    kvn::distribution::Installed record;
    record.release = release;
    record.directory = folder.string();
    record.public_key = publisher.public_key_hex();
    record.signed_catalog = {payload, publisher.sign_hex(payload)};
    auto stored = kvn::store::record_installed_release(library, record);
    if (!stored) throw std::runtime_error(stored.error());
    installed.push_back({{"id", release.id}, {"buildId", release.build_id}, {"directory", folder.string()}});
  }
  fs::remove_all(scratch);

  json out{{"scenario", scenario},
           {"publicKey", publisher.public_key_hex()},
           {"localAppData", data.string()},
           {"dataDir", app_data.string()},
           {"catalogFolder", catalog_dir.string()},
           {"library", library.string()},
           {"games", {{"ZARO26", (root / "games" / "ZARO 26").string()}, {"ZARO27", (root / "games" / "ZARO 27").string()}}},
           {"releases", ids},
           {"installed", installed}};
  if (settings) {
    const fs::path program_files = root / "Program Files (x86)";
    kvn::test::SteamGame steam26;
    steam26.edition = 2;
    steam26.installdir = "ZARO 26";
    steam26.folder.installer_build = "1.0.139.20381";
    const fs::path steam = kvn::test::make_steam_library(program_files / "Steam", {steam26});
    kvn::test::GameFolderLayout no_exe;
    no_exe.edition = 1;
    no_exe.executable = false;
    kvn::test::make_game_folder(root / "games" / "ZARO 25 no exe", no_exe);
    kvn::test::GameFolderLayout unknown;
    unknown.edition = 0;
    unknown.installer_build = "1.0.100.1";
    kvn::test::make_game_folder(root / "games" / "ZARO 24 unknown", unknown);
    out["programFilesX86"] = program_files.string();
    out["steamZaro26"] = (steam / "steamapps" / "common" / "ZARO 26").string();
    out["noExecutable"] = (root / "games" / "ZARO 25 no exe").string();
    out["unknownBuild"] = (root / "games" / "ZARO 24 unknown").string();
  }
  if (level >= 3) out["launch"] = {{"activeLaunch", (app_data / "active-launch.json").string()},
                                   {"launches", (app_data / "launches").string()}};
  if (scenario == "careers") out["careers"] = kvn::preview::write_careers_scenario(data, root);
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool big = argc >= 2 && std::string(argv[1]) == "big-library";
  if (argc != 3 && !(big && argc == 4)) {
    std::fprintf(stderr,
                 "usage: kvn-preview-data <empty|catalog|catalog-10|catalog-100|catalog-1000|library|launch|settings|careers> <folder>\n"
                 "       kvn-preview-data big-library <folder> [installs]\n");
    return 2;
  }
  try {
    if (big) return run_big_library(argv[2], argc == 4 ? std::atoi(argv[3]) : kBigCatalogReleases);
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvn-preview-data: %s\n", e.what());
    return 1;
  }
}
