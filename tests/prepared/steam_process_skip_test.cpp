// The Steam check looks for the Steam.exe of the registered Steam folder
// among the running processes; a process of that name whose image no longer
// resolves (its file was deleted, or it lies in another container's file
// system) is not that Steam and is skipped, never a failure of the check.
// Real stand-in processes, in a pid namespace of the test's own.
#include "prepared/steam_launch.h"

#include <gtest/gtest.h>

#include "fake_steam_host.h"
#include "prepared_fixture.h"
#include "support/result_matchers.h"
#include "support/scenario_pid_namespace.h"

namespace kvn::prepared {
namespace {

namespace fs = std::filesystem;

TEST(SteamProcessSkip, AProcessWhoseImageIsGoneIsNotTheSteamSought) {
  KVN_IN_OWN_PID_NAMESPACE();
  test::TempDir dir;
  test::SteamFolder steam = test::write_steam_folder(dir / "Steam", {});
  test::FakeSteamHost fake;
  const fs::path deleted = dir / "Old Steam" / "Steam.exe";
  test::write_file(deleted, "MZ old");

  struct Case {
    const char* what;
    bool registered_steam_runs;
  } cases[] = {{"only the one whose file is gone", false}, {"beside the registered Steam", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::NamedProcess gone = test::start_named_process(deleted);
    fs::remove(deleted);
    test::NamedProcess client;
    if (c.registered_steam_runs) client = test::start_named_process(steam.steam_exe);
    auto found = find_installation_processes(steam.steam_exe, fake.host);
    ASSERT_THAT(found, Succeeds());
    if (c.registered_steam_runs) {
      EXPECT_EQ(*found, static_cast<std::uint32_t>(client.pid()));
    } else {
      EXPECT_EQ(*found, std::nullopt);
    }
    test::write_file(deleted, "MZ old");
  }
}

}  // namespace
}  // namespace kvn::prepared
