// The runner's writers of a session's files (the status, the journals and
// their session copies) and the texts built from what they hold.
#include <gtest/gtest.h>

#include "runner/journals.h"
#include "runner/launch_status.h"
#include "runner/overlay_check.h"
#include "runner/runner_fixture.h"
#include "support/result_matchers.h"

namespace kvn::runner {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Exercises the files a launch leaves behind and the messages derived from them. An environment
// variable names the status file, and journals are written to the product folder and copied beside
// that status file. The same recorded JSON then decides later texts: an early exit becomes an
// error, and the overlay's recorded state selects the advice after a graphics failure. Scoped
// variables set the status path separately for each test or block.
json read_json(const fs::path& path) { return json::parse(test::file_bytes(path)); }

TEST(LaunchStatusFile, WithoutTheVariableNothingIsWritten) {
  test::TempDir dir;
  // nullopt takes the variable out of the environment, so a value inherited from the shell running
  // the tests cannot affect the result.
  test::ScopedEnv unset(std::string(kLaunchStatusVariable), std::nullopt);
  // Running without a status file is normal, so the call reports success and not an error.
  EXPECT_TRUE(write_launch_status("installing_runtime"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LaunchStatusFile, StagesAndTheFinishedRule) {
  test::TempDir dir;
  // Neither "launches" nor "1-2" exists yet, so the first write has to create the folders too.
  const fs::path file = dir / "launches/1-2/status.json";
  test::ScopedEnv status(std::string(kLaunchStatusVariable), file.string());
  ASSERT_TRUE(write_launch_status("preparing"));
  EXPECT_EQ(read_json(file), (json{{"message", nullptr}, {"stage", "preparing"}}));
  // The parsed comparison above ignores layout. This one fixes the bytes: two-space indent,
  // message before stage, no newline at the end.
  EXPECT_EQ(test::file_bytes(file), "{\n  \"message\": null,\n  \"stage\": \"preparing\"\n}");  // message first

  ASSERT_TRUE(write_launch_status("unconfirmed", "Команда запуска отправлена."));
  // "finished" is written without a message, so the writer takes over the one already in the file.
  // The text stored with "unconfirmed" therefore survives the change of stage.
  ASSERT_TRUE(write_launch_status("finished"));
  EXPECT_EQ(read_json(file), (json{{"message", "Команда запуска отправлена."}, {"stage", "finished"}}));

  // The old message is a number, not a string, so it is not carried over and the finished record
  // gets null.
  test::write_file(file, R"({"stage": "running", "message": 5})");
  ASSERT_TRUE(write_launch_status("finished"));
  EXPECT_EQ(read_json(file), (json{{"message", nullptr}, {"stage", "finished"}}));

  // A message given by the caller is stored as it is; here it replaces the null left by the
  // previous write.
  ASSERT_TRUE(write_launch_status("failed", "boom"));
  EXPECT_EQ(read_json(file), (json{{"message", "boom"}, {"stage", "failed"}}));
}

TEST(LaunchJournals, CopiedBesideTheStatusFileOfAManagedRun) {
  test::TempDir dir;
  const fs::path product = dir / "Vantrel";
  const json value{{"buildId", "b"}, {"launch", {{"status", "requested"}}}};
  {
    // With no status file named, writing the journal to the product folder is enough for success.
    test::ScopedEnv unset(std::string(kLaunchStatusVariable), std::nullopt);
    ASSERT_TRUE(write_last_direct_launch(product, "last-direct-launch.json", value));
    EXPECT_EQ(read_json(product / "last-direct-launch.json"), value);
  }
  {
    // The copy goes into the status file's parent folder under the journal's own name, so it lands
    // at session/steam-overlay.json.
    test::ScopedEnv status(std::string(kLaunchStatusVariable), (dir / "session/status.json").string());
    ASSERT_TRUE(write_last_direct_launch(product, "steam-overlay.json", value));
    EXPECT_EQ(read_json(dir / "session/steam-overlay.json"), value);
  }
  {
    test::ScopedEnv empty(std::string(kLaunchStatusVariable), "");
    EXPECT_THAT(write_last_direct_launch(product, "steam-overlay.json", value),
                FailsWith("Нет папки журнала запуска."));
  }
}

TEST(LaunchJournals, EarlyExitBecomesAFailureUnlessAGraphicsTextWins) {
  const json exited{{"launch", {{"status", "exitedBeforeReady"}}}};
  // The record alone yields the failure text. On the next line a graphics text is already present
  // and is returned unchanged, so the more specific cause is not lost.
  EXPECT_EQ(exited_before_ready_error(std::nullopt, exited), std::string(kExitedBeforeReadyMessage));
  EXPECT_EQ(exited_before_ready_error("graphics", exited), "graphics");
  EXPECT_EQ(exited_before_ready_error(std::nullopt, json{{"launch", {{"status", "observed"}}}}), std::nullopt);
  // An array has no "launch" member. The reader must treat such a record as no early exit and not
  // throw.
  EXPECT_EQ(exited_before_ready_error(std::nullopt, json::array()), std::nullopt);
}

TEST(LaunchJournals, ObservationKeysInByteOrderWithAbsentOnesLeftOut) {
  prepared::LaunchObservation observation;
  observation.storefront_pid = 42;
  observation.last_observed_game_pid = 7;
  observation.status = prepared::LaunchStatus::exited_before_ready;
  const json form = launch_observation_json(observation);
  // Only the last observed process id was set, so the current one is left out and not written as
  // null.
  EXPECT_FALSE(form.contains("observedGamePid"));
  EXPECT_FALSE(form.contains("observationError"));
  EXPECT_EQ(form["lastObservedGamePid"], 7);
  EXPECT_EQ(form["status"], "exitedBeforeReady");
  // The first 22 characters reach into the value: gameplayVerified comes first and is written as
  // false although the test never set it.
  EXPECT_EQ(form.dump().substr(0, 22), "{\"gameplayVerified\":fa");
}

TEST(OverlayForms, KeysInByteOrderAndAbsentOnesLeftOut) {
  prepared::SteamOverlayStatus status;
  status.steam = "/steam/Steam.exe";
  status.inspected_accounts = 2;
  status.ambiguous_account = true;
  status.enabled = false;
  json form = *serialize_overlay_status(status);
  // Account, config and configured are unset and do not appear, while steamRunning is written as
  // false without having been set.
  EXPECT_EQ(form.dump(),
            R"({"ambiguousAccount":true,"enabled":false,"inspectedAccounts":2,"steam":"/steam/Steam.exe","steamRunning":false})");
  status.account = 5;
  status.config = "/steam/userdata/5/config/localconfig.vdf";
  status.configured = false;
  prepared::SteamOverlayChange change{.changed = true, .config = status.config, .backup = "/b/localconfig.vdf",
                                      .status = status};
  json changed = *serialize_overlay_change(change);
  std::vector<std::string> keys;
  // Iteration follows the stored key order, so the list checks both which keys exist and how they
  // are sorted.
  for (const auto& [key, value] : changed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"backup", "changed", "config", "status"}));
  EXPECT_EQ(changed["status"]["account"], 5);
  EXPECT_EQ(changed["status"]["configured"], false);

  // The byte FF cannot occur in UTF-8. JSON text must be valid Unicode, so the path is refused
  // with an error and not written damaged.
  status.steam = "/steam/\xFF/Steam.exe";
  EXPECT_THAT(serialize_overlay_status(status), FailsWith("path contains invalid UTF-8 characters"));
}

TEST(OverlayCheck, AFailedReadingIsRecordedAndRefusesTheLaunch) {
  test::TempDir dir;
  test::ScopedEnv status(std::string(kLaunchStatusVariable), (dir / "session/status.json").string());
  const fs::path product = dir / "Vantrel";
  // The same failing reading is made directly first, to learn its error text. The checks below
  // compare with that text, so they do not depend on its wording.
  auto reading = prepared::read_steam_overlay_status(dir / "no game/ZARO26.exe");
  ASSERT_FALSE(reading);
  auto checked = check_steam_overlay_before_launch(product, dir / "no game/ZARO26.exe");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "KVN_RUNTIME_OVERLAYCHECK: Не удалось проверить оверлей Steam перед запуском. " + reading.error());
  // The failure is recorded even though the launch is refused, both in the product folder and
  // beside the status file.
  EXPECT_EQ(read_json(product / "steam-overlay.json"), (json{{"error", reading.error()}}));
  EXPECT_EQ(read_json(dir / "session/steam-overlay.json"), (json{{"error", reading.error()}}));

  // A record that cannot be written refuses the launch with the writer's text.
  test::write_file(dir / "blocked", "a file where the product folder should be");
  // The reading fails here as well, but "blocked" is a file, so no folder can be made beneath it.
  // The write error is the one returned, without the overlay check's prefix.
  auto blocked = check_steam_overlay_before_launch(dir / "blocked/Vantrel", dir / "no game/ZARO26.exe");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().find("KVN_RUNTIME_OVERLAYCHECK"), std::string::npos) << blocked.error();
}

TEST(OverlayCheck, GraphicsFailureAdviceFollowsTheRecordedOverlay) {
  // Without a graphics failure there is no advice, even when the overlay is on.
  EXPECT_EQ(graphics_failure_message(false, OverlayState::on), std::nullopt);
  // A record that holds just an error says nothing about the overlay, so it maps to the unknown
  // state and the text asks the user to check it.
  const std::string unknown = *graphics_failure_message(true, overlay_state_of(json{{"error", "x"}}));
  EXPECT_TRUE(unknown.starts_with("KVN_RUNTIME_GRAPHICS: Live Editor сообщил о потере устройства D3D12"));
  EXPECT_TRUE(unknown.ends_with("поддержке. Состояние оверлея Steam не удалось подтвердить. Проверьте его в "
                                "свойствах ZARO 26 и сохраните журнал запуска для диагностики."));
  EXPECT_TRUE(graphics_failure_message(true, overlay_state_of(json{{"enabled", true}}))
                  ->ends_with("Отключите оверлей Steam в свойствах ZARO 26 и повторите запуск."));
  EXPECT_EQ(overlay_state_of(json{{"enabled", false}}), OverlayState::off);
  // The string "false" is not a boolean, so it must not pass for a confirmed off.
  EXPECT_EQ(overlay_state_of(json{{"enabled", "false"}}), OverlayState::unknown);
}

}  // namespace
}  // namespace kvn::runner
