// "verify" on the drives players keep a library on: a library on a drive
// that forbids starting programs says so in Russian.
#include "store/release_play.h"

#include <gtest/gtest.h>

#include "fixtures/release_fixtures.h"
#include "store/installed_fixture.h"
#include "store/library_db.h"
#include "support/special_folders.h"
#include "support/temp_dir.h"

namespace kvn::store {
namespace {

namespace fs = std::filesystem;

// A release whose Play.exe is a program of this machine (a script), as the
// runner is here, recorded in the library.
distribution::Installed install_runnable_release(const fs::path& library, const test::TestPublisher& publisher) {
  test::ReleaseFields fields;
  test::PackageFields package;
  package.build_id = fields.build_id;
  package.project_id = fields.project_id;
  package.game = fields.game;
  const fs::path folder = library / "releases" / fields.id / fields.build_id;
  test::OrderedJson manifest = test::write_package(folder, package);
  test::write_file(folder / "Play.exe", "#!/bin/sh\necho prepared\n");
  for (auto& entry : manifest["files"])
    if (entry["path"] == "Play.exe") entry = test::manifest_entry(folder, "Play.exe");
  test::write_package_manifest(folder, manifest);
  fields.manifest_sha256 = test::sha256_hex(test::read_file(folder / "Package/manifest.json"));
  const std::string payload = test::catalog_payload({test::release_json(fields)});
  distribution::Installed installed;
  installed.release = distribution::catalog_from_json(payload).value().releases.at(0);
  installed.directory = folder.string();
  installed.public_key = publisher.public_key_hex();
  installed.signed_catalog = {payload, publisher.sign_hex(payload)};
  EXPECT_TRUE(record_installed_release(library, installed).has_value());
  return installed;
}

TEST(ReleasePlay, ALibraryOnADriveThatForbidsProgramsSaysSo) {
  test::TempDir dir;
  test::TestPublisher publisher;
  const fs::path library = dir / "Mods";
  const distribution::Installed installed = install_runnable_release(library, publisher);
  const fs::path game = dir / "ZARO 26/ZARO26.exe";
  test::write_file(game, "MZ game");

  auto verified = launch_release_play_exe(library, installed.release.id, game);
  ASSERT_TRUE(verified.has_value()) << verified.error();

  std::string why_not;
  auto no_exec = test::SpecialFolder::no_exec(library, &why_not);
  if (!no_exec) GTEST_SKIP() << why_not;
  verified = launch_release_play_exe(library, installed.release.id, game);
  ASSERT_FALSE(verified.has_value());
  EXPECT_TRUE(verified.error().starts_with("Не удалось запустить Play.exe из папки " + installed.directory +
                                           ": с этого диска запускать программы нельзя."))
      << verified.error();
  EXPECT_TRUE(verified.error().ends_with("Permission denied (os error 13)")) << verified.error();
}

}  // namespace
}  // namespace kvn::store
