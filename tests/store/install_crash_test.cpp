// An install killed with SIGKILL at every stage boundary, in a helper
// process (this test program run again with one test selected; the stage
// watcher kills it). Afterwards the library holds the old row or the new
// one, every release folder under releases/ is whole, and the next install
// succeeds and leaves no temporary folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "platform/environment.h"
#include "store/install_fixture.h"
#include "store/release_install.h"
#include "support/child_process.h"

namespace kvn::store {
namespace {

using test::kBuildA;
using test::kBuildB;
using test::kIdA;
using test::kIdB;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Runs in the helper process only.
TEST(InstallCrashHelper, InstallUntilKilled) {
  const std::string at = env_or_empty("KVN_INSTALL_KILL_AT");
  if (at.empty()) GTEST_SKIP() << "runs only as the crash test's helper process";
  InstallConfig config;
  config.stage_watcher = [&](std::string_view point) {
    if (point == at) std::raise(SIGKILL);
  };
  records::Connection connection{env_or_empty("KVN_INSTALL_SOURCE"), env_or_empty("KVN_INSTALL_KEY")};
  auto result = install_catalog_release(env_or_empty("KVN_INSTALL_LIBRARY"), connection, env_or_empty("KVN_INSTALL_ID"),
                                        env_or_empty("KVN_INSTALL_DATA"), config);
  std::cout << (result ? "installed" : result.error()) << std::endl;
}

TEST(InstallCrash, KilledAtEveryStageBoundaryLeavesOldOrNewAndRecovers) {
  // Read before this executable moved into a mount namespace of its own.
  const std::string& exe = test::own_executable();
  ASSERT_FALSE(exe.empty());
  test::TempDir work;
  test::TestPublisher publisher;
  test::PackageFields more;
  for (int i = 0; i < 40; ++i) more.extra_files.emplace_back("Data/file" + std::to_string(i) + ".bin", std::string(4096, 'a' + i % 26));
  auto a = test::build_release(work.path(), test::release_fields(kIdA, kBuildA, "a.zip"));
  auto b = test::build_release(work.path(), test::release_fields(kIdB, kBuildB, "b.zip"), more);
  const records::Connection connection = test::write_catalog_folder(work / "catalog", publisher, {a, b});

  // Before "committed" the old row stays current; from it on, the new one.
  const std::vector<std::pair<std::string, std::string>> points = {
      {"locked", kIdA},   {"download", kIdA},  {"verify", kIdA},    {"extract", kIdA},   {"extracted", kIdA},
      {"validate", kIdA}, {"placed", kIdA},    {"finalize", kIdA},  {"committed", kIdB}, {"installed", kIdB},
  };
  for (const auto& [point, current_after_kill] : points) {
    SCOPED_TRACE(point);
    test::TempDir root;
    const fs::path library = root / "library";
    const fs::path data = root / "data";
    ASSERT_TRUE(install_catalog_release(library, connection, kIdA, data, {}));

    test::ChildOptions options;
    options.env = {{"KVN_INSTALL_KILL_AT", point},     {"KVN_INSTALL_SOURCE", connection.source},
                   {"KVN_INSTALL_KEY", connection.public_key}, {"KVN_INSTALL_LIBRARY", library.string()},
                   {"KVN_INSTALL_ID", kIdB},           {"KVN_INSTALL_DATA", data.string()}};
    auto child = test::run_child(exe, {"--gtest_filter=InstallCrashHelper.*"}, options);
    ASSERT_EQ(child.exit_code, -1) << "the helper was not killed: " << child.out << child.err;

    auto rows = list_installed_releases(library);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).release.id, current_after_kill);
    // Whatever lies under releases/ is a whole, checked release.
    for (const auto& [r, release_id] : {std::pair{&a, kIdA}, std::pair{&b, kIdB}}) {
      const fs::path folder = library / "releases" / r->id / r->build_id;
      if (!fs::exists(folder)) continue;
      auto catalog = distribution::catalog_from_json(test::catalog_payload({r->metadata}));
      ASSERT_TRUE(catalog);
      EXPECT_TRUE(check_release_folder(folder, catalog->releases[0])) << folder;
    }
    for (const auto& id_folder : test::folder_names(library / "releases"))
      for (const auto& build : test::folder_names(library / "releases" / id_folder))
        EXPECT_TRUE((id_folder == kIdA && build == kBuildA) || (id_folder == kIdB && build == kBuildB)) << build;

    auto again = install_catalog_release(library, connection, kIdB, data, {});
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(test::has_entry_starting(library, ".install-"));
    auto after = list_installed_releases(library);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ(after->at(0).release.id, kIdB);
    EXPECT_TRUE(load_checked_installed_release(library, kIdA)) << "the old build keeps its folder and row";
  }
}

}  // namespace
}  // namespace kvn::store
