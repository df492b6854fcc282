// Synthetic prepared releases over synthetic installations: an
// installation (the game folder fixture plus its four start-up files), and
// a release's prepared folder built against it: prepared.json written as
// plain JSON from a value the test can change, the delta under files/, and
// the loader stand-in whose digest is the accepted one.
//
//   test::write_game_folder(game, {}); test::write_startup_files(game);
//   ReleaseFixture release = ReleaseFixture::v3(dir / "prepared", game, {{"Data/Win32/globals.toc", "mod"}});
//   release.descriptor["compiler"] = "x"; release.write();
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/gamedata_fixtures.h"
#include "fixtures/release_fixtures.h"
#include "fixtures/steam_fixtures.h"
#include "gamedata/game_index.h"
#include "gamedata/portable_baseline.h"
#include "support/temp_dir.h"

namespace kvn::test {

// The bytes of the accepted prepared mod loader's stand-in.
inline std::string loader_stand_in() { return std::string("MZ\x90\x00KORVANE prepared mod loader stand-in\n", 41); }


inline nlohmann::ordered_json game_file_json(const gamedata::GameFile& f) {
  nlohmann::ordered_json j{{"path", f.path}, {"bytes", f.bytes}};
  if (f.sha256) j["sha256"] = *f.sha256;
  return j;
}

// A ZARO 26 (or other) installation with its start-up files.
inline void write_installation(const std::filesystem::path& game, const GameFolderPlan& plan = {}) {
  write_game_folder(game, plan);
  write_startup_files(game);
}

struct ReleaseFixture {
  std::filesystem::path folder;
  nlohmann::ordered_json descriptor;

  void write() const { write_file(folder / "prepared.json", descriptor.dump(2)); }

  // A v3 release: baseline and start-up entries taken from the installation
  // at `game`, the given delta files written under files/.
  static ReleaseFixture v3(const std::filesystem::path& folder, const std::filesystem::path& game,
                           const std::vector<std::pair<std::string, std::string>>& delta) {
    ReleaseFixture r;
    r.folder = folder;
    auto index = gamedata::build_game_index(game);
    if (!index) throw std::runtime_error(index.error());
    nlohmann::ordered_json baseline = nlohmann::ordered_json::array();
    for (const auto& f : index->files) baseline.push_back(game_file_json(f));
    auto fingerprint = gamedata::portable_index_fingerprint(index->files);
    if (!fingerprint) throw std::runtime_error(fingerprint.error());
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& [path, bytes] : delta) {
      write_prepared_file(folder, path, bytes);
      files.push_back({{"path", path}, {"bytes", bytes.size()}, {"sha256", sha256_hex(bytes)}});
    }
    nlohmann::ordered_json support = nlohmann::ordered_json::array();
    for (const char* name : {"Data/chunkmanifest", "Data/initfs_Win32", "Data/locale.ini", "Patch/initfs_win32"}) {
      std::string bytes = read_file(game / name);
      support.push_back({{"path", name}, {"bytes", bytes.size()}, {"sha256", sha256_hex(bytes)}});
    }
    r.descriptor = {{"schema", "kvn.prepared-zaro26.v3"},
                    {"gameFingerprint", *fingerprint},
                    {"baselineFiles", baseline},
                    {"modSha256", sha256_hex("the mod file")},
                    {"files", files},
                    {"baselineSupport", support},
                    {"legacyFiles", 3},
                    {"loaderSha256", sha256_hex(loader_stand_in())},
                    {"compiler", "kvn-prepare 1.4.0"}};
    write_file(folder / "CryptBase.dll", loader_stand_in());
    r.write();
    return r;
  }

  // The same as a v2 release: the read-only fingerprint, no baseline files.
  static ReleaseFixture v2(const std::filesystem::path& folder, const std::filesystem::path& game,
                           const std::vector<std::pair<std::string, std::string>>& delta) {
    ReleaseFixture r = v3(folder, game, delta);
    auto index = gamedata::build_game_index(game);
    r.descriptor["schema"] = "kvn.prepared-zaro26.v2";
    r.descriptor["gameFingerprint"] = index.value().fingerprint;  // throws when the index fails: the test stops
    r.descriptor.erase("baselineFiles");
    r.write();
    return r;
  }
};

}  // namespace kvn::test
