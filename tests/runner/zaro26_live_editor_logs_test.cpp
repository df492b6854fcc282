// Live Editor's log following over real log files: the baseline, the new
// text after it, the tests on that text, and the waits on a virtual clock
// whose sleeps append what Live Editor would write meanwhile.
#include "runner/live_editor_logs.h"

#include <functional>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prepared/fake_steam_host.h"
#include "runner/zaro26_fixture.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace kvn::runner {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Creates the Logs folder on first use. The stream is a temporary that closes at the end of the
// statement, so the new size is on disk before the caller's next read.
void append(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

TEST(EditorLogNames, PrefixesInExactCase) {
  // The launcher prefix itself begins with the session prefix, so the session test must turn
  // launcher names away. The fourth case shows that neither a suffix nor an extension is required.
  const std::pair<const char*, std::pair<bool, bool>> cases[] = {
      {"live_editor_launcher_2026.log", {true, false}},
      {"live_editor_2026.log", {false, true}},
      {"Live_Editor_Launcher_1.log", {false, false}},
      {"live_editor_", {false, true}},
      {"my_live_editor_1.log", {false, false}},
  };
  for (const auto& [name, kinds] : cases) {
    EXPECT_EQ(is_editor_launcher_log(name), kinds.first) << name;
    EXPECT_EQ(is_editor_session_log(name), kinds.second) << name;
  }
}

struct EditorLogFiles : ::testing::Test {
  test::TempDir dir;
  fs::path editor = dir / "Live Editor";
  fs::path launcher_log = editor / "Logs" / "live_editor_launcher_1.log";
  fs::path session_log = editor / "Logs" / "live_editor_1.log";
};

TEST_F(EditorLogFiles, TheBaselineListsOnlyFilesOfTheKind) {
  // Before Live Editor's first start there is no Logs folder. That gives an empty baseline and not
  // an error, so every log written later counts as new.
  EXPECT_EQ(list_live_editor_logs(editor, is_editor_launcher_log).value(), LogBaseline{}) << "no Logs folder yet";
  append(launcher_log, "abc");
  append(session_log, "12345");
  // A folder whose name has the right prefix is passed over, since only regular files have a size
  // to start from.
  fs::create_directories(editor / "Logs" / "live_editor_launcher_x");
  append(editor / "Logs" / "Live_Editor_Launcher_2.log", "x");
  // The baseline maps each path to its size in bytes: 3 for the launcher log, 5 for the session
  // log.
  EXPECT_EQ(list_live_editor_logs(editor, is_editor_launcher_log).value(), (LogBaseline{{launcher_log, 3}}));
  EXPECT_EQ(list_live_editor_logs(editor, is_editor_session_log).value(), (LogBaseline{{session_log, 5}}));

  // The link leads to an ordinary log in the same folder and is still refused. One link fails the
  // whole call, both when listing and when following, instead of being skipped.
  fs::create_symlink(session_log, editor / "Logs" / "live_editor_launcher_link.log");
  EXPECT_THAT(list_live_editor_logs(editor, is_editor_launcher_log),
              FailsWith(StartsWith("Ссылки и junction не поддерживаются: ")));
  EXPECT_THAT(follow_live_editor_log(editor, is_editor_launcher_log, {}),
              FailsWith(StartsWith("Ссылки и junction не поддерживаются: ")));
}

TEST_F(EditorLogFiles, OnlyTextAfterTheBaselineIsRead) {
  append(launcher_log, "old line\n");
  // Its name sorts before the first log, which fixes the order of the texts expected at the end:
  // files 0, 1 and 9.
  const fs::path other = editor / "Logs" / "live_editor_launcher_0.log";
  append(other, "a much longer old text\n");
  const LogBaseline baseline = list_live_editor_logs(editor, is_editor_launcher_log).value();
  // Files that have not grown add no entry at all, so the result is an empty list and not a list
  // of empty strings.
  EXPECT_THAT(follow_live_editor_log(editor, is_editor_launcher_log, baseline).value(), ::testing::IsEmpty());

  // 0xff is not valid UTF-8. It comes back as the replacement character, the bytes EF BF BD, so
  // one broken byte does not cost the rest of the line.
  append(launcher_log, "new \xff line\n");
  // Replaced by a shorter file: read from its start.
  test::write_file(other, "short\n");
  // Absent from the baseline, so it is read from its first byte.
  const fs::path fresh = editor / "Logs" / "live_editor_launcher_9.log";
  append(fresh, "brand new");
  EXPECT_THAT(follow_live_editor_log(editor, is_editor_launcher_log, baseline).value(),
              ElementsAre("short\n", "new \xEF\xBF\xBD line\n", "brand new"));
}

TEST_F(EditorLogFiles, FourMebibytesOfNewTextAreReadAndOneByteMoreIsRefused) {
  // These seven bytes lie before the baseline and do not count: the file ends up seven bytes over
  // the limit and is still read in full.
  append(launcher_log, "before\n");
  const LogBaseline baseline = list_live_editor_logs(editor, is_editor_launcher_log).value();
  append(launcher_log, std::string(kMaxNewLogBytes, 'x'));
  auto read = follow_live_editor_log(editor, is_editor_launcher_log, baseline);
  ASSERT_THAT(read, Succeeds());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().size(), kMaxNewLogBytes);
  append(launcher_log, "y");
  // Too much text is an error for the whole call. It is not cut to the limit, which could hide a
  // marker without notice.
  EXPECT_THAT(follow_live_editor_log(editor, is_editor_launcher_log, baseline),
              FailsWith("Журнал Live Editor слишком велик для проверки запуска."));
}

// Many new logs of up to 4 MiB each: one poll reads at most the total, so a
// folder of new logs cannot take hundreds of MiB on every poll.
TEST_F(EditorLogFiles, ThePollReadsAtMostTheTotalOfAllNewLogs) {
  // The number of full-sized logs that together fill the total for one poll. Each is at its own
  // limit, so this many must still pass.
  const std::uint64_t files = kMaxNewLogBytesPerPoll / kMaxNewLogBytes;
  for (std::uint64_t i = 0; i < files; ++i)
    append(editor / "Logs" / ("live_editor_launcher_" + std::to_string(10 + i) + ".log"),
           std::string(kMaxNewLogBytes, 'x'));
  auto read = follow_live_editor_log(editor, is_editor_launcher_log, {});
  ASSERT_THAT(read, Succeeds());
  EXPECT_EQ(read->size(), files);
  // One byte in a further log goes over the total although that file is tiny by itself, so the
  // refusal can only come from the sum.
  append(editor / "Logs" / "live_editor_launcher_99.log", "y");
  EXPECT_THAT(follow_live_editor_log(editor, is_editor_launcher_log, {}),
              FailsWith("Журнал Live Editor слишком велик для проверки запуска."));
}

TEST(EditorLogText, InstallFoldersCompareInTheirNormalForm) {
  EXPECT_EQ(normalize_install_dir("  \\\\?\\\\\\?\\D:/Games/ZARO 26//\t"), "d:\\games\\zaro 26");
  EXPECT_EQ(normalize_install_dir("D:\\GAMES\\ZARO 26\\"), normalize_install_dir("d:/games/zaro 26/"));
  // Lower-casing covers letters beyond ASCII too, which a bytewise conversion would leave unequal.
  EXPECT_EQ(normalize_install_dir("Ä:\\ÜBER"), "ä:\\über");
  EXPECT_EQ(normalize_install_dir(""), "");

  const fs::path game = "/games/ZARO 26";
  // Both markers are needed, in either order. The folder is compared in its normal form, so letter
  // case and slashes do not matter there, while the status marker must match in exact case, as the
  // fifth row shows.
  const std::pair<std::string, bool> cases[] = {
      {"STATUS_WAITING_FOR_GAME\nGame Install Dir: /GAMES/zaro 26/\n", true},
      {"[x] Game Install Dir: \\games\\ZARO 26\r\nlater: STATUS_WAITING_FOR_GAME", true},
      {"Game Install Dir: /games/ZARO 26\n", false},
      {"STATUS_WAITING_FOR_GAME\nGame Install Dir: /games/ZARO 27\n", false},
      {"status_waiting_for_game\nGame Install Dir: /games/ZARO 26\n", false},
      {"STATUS_WAITING_FOR_GAME Game Install Dir: /games/ZARO 26", true},  // both markers on one line
  };
  for (const auto& [text, ready] : cases) EXPECT_EQ(check_editor_game_dir(text, game), ready) << text;

  const std::string ready = "STATUS_WAITING_FOR_GAME\nGame Install Dir: /games/ZARO 26\n";
  EXPECT_TRUE(find_editor_log_markers({"other", ready + "Game Window Found\n"}, game));
  // The texts of different files are not joined: a ready line from one log and a window line from
  // another do not make a confirmed start.
  EXPECT_FALSE(find_editor_log_markers({ready, "Game Window Found\n"}, game)) << "both in one file's text";
  // An injection failure overrides the markers, even though all of them are present.
  EXPECT_FALSE(find_editor_log_markers({ready + "Game Window Found\nInjection failed\n"}, game));
}

TEST(EditorLogText, TheLostDeviceNeedsTheMarkerAndTheCodeOnOneLine) {
  EXPECT_TRUE(scan_graphics_errors("ok\n[R] DX12 Error: hr=0x887a0005\n"));
  // The code may stand before the marker and its hex digits may be in either case. The marker may
  // not: the lower-case line below does not count.
  EXPECT_TRUE(scan_graphics_errors("0X887A0005 DX12 Error"));
  EXPECT_FALSE(scan_graphics_errors("DX12 Error\n0x887a0005\n"));
  EXPECT_FALSE(scan_graphics_errors("dx12 error 0x887a0005"));
  EXPECT_FALSE(scan_graphics_errors("DX12 Error 0x887a0006"));
}

// A clock whose n-th sleep first runs the hooks set for it (Live Editor writing meanwhile).
class HookedClock final : public prepared::LaunchClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  // Time and count move first, then the hook runs, and the stage is read last. A hook set for n
  // therefore acts at the time of the n-th sleep, and what it appends is seen by the poll that
  // follows.
  void sleep_for(std::chrono::steady_clock::duration d) const override {
    now_ += d;
    ++sleeps;
    if (auto it = hooks.find(sleeps); it != hooks.end()) it->second();
    if (stage_file) {
      std::string text = test::read_file(*stage_file);
      if (!text.empty()) {
        std::string stage = nlohmann::json::parse(text)["stage"];
        // Neighbouring repeats are merged, so the list shows changes only. A stage written after
        // the last sleep is never sampled and must be read from the file.
        if (stages.empty() || stages.back() != stage) stages.push_back(stage);
      }
    }
  }
  std::map<int, std::function<void()>> hooks;
  std::optional<fs::path> stage_file;
  mutable std::vector<std::string> stages;
  // Mutable because the clock interface makes sleep_for const. Tests set it back to zero to number
  // the hooks of a second wait from one again.
  mutable int sleeps = 0;

 private:
  mutable std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

struct EditorLogWaits : EditorLogFiles {
  test::FakeSteamHost fake;
  HookedClock clock;
  test::ScriptedProcessTable table;
  fs::path status = dir / "status.json";
  test::EnvVar status_env{"KVN_LAUNCH_STATUS", status.string()};
  fs::path game = "/games/ZARO 26";
  void SetUp() override {
    fake.host.clock = &clock;
    fake.host.processes = &table;
    // Process 77 is the running Live Editor. This only answer repeats, so it stays alive for as
    // long as a wait asks.
    table.answers = {{{{77, {"Launcher.exe"}}}, std::nullopt}};
    clock.stage_file = status;
    // The file begins with the stage a flow would have written before this wait, so the first
    // recorded stage is waiting_editor.
    test::write_file(status, R"({"message": null, "stage": "waiting_editor"})");
  }
  std::chrono::seconds waited(std::chrono::steady_clock::time_point start) const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start);
  }
};

TEST_F(EditorLogWaits, SignInStagesAreWrittenOnEachChangeAndReadinessCountsOnlyWithoutOne) {
  append(launcher_log, "earlier: not authenticated\n");  // before the baseline: not seen
  const LogBaseline baseline = list_live_editor_logs(editor, is_editor_launcher_log).value();
  // The hooks set a sign-in at sleep 2, clear it at 4, set it again at 6, add the ready lines at 8
  // and clear the sign-in at 10. The wait therefore ends after ten sleeps and not after eight.
  clock.hooks[2] = [&] { append(launcher_log, "[LE::AuthManager::GetDetails] not authenticated\n"); };
  clock.hooks[4] = [&] { append(launcher_log, "[le::authmanager::getdetails] user has access\n"); };
  clock.hooks[6] = [&] { append(launcher_log, "auth server not found\n"); };
  // Ready while a sign-in still shows: not accepted until a later line clears it.
  clock.hooks[8] = [&] { append(launcher_log, "STATUS_WAITING_FOR_GAME\nGame Install Dir: /games/ZARO 26\n"); };
  clock.hooks[10] = [&] { append(launcher_log, "[LE::AuthManager::GetDetails] HAS ACCESS\n"); };
  EXPECT_THAT(wait_for_live_editor_ready(editor, baseline, game, 77, fake.host), Succeeds());
  EXPECT_EQ(clock.sleeps, 10);
  EXPECT_THAT(clock.stages, ElementsAre("waiting_editor", "waiting_auth", "waiting_editor", "waiting_auth"));
  // The last change back to waiting_editor comes after the tenth sleep, so the clock has not
  // recorded it and the file itself is checked.
  EXPECT_EQ(nlohmann::json::parse(test::read_file(status))["stage"], "waiting_editor");
}

TEST_F(EditorLogWaits, TheDeadlineIsExtendedOnceFromTheFirstSignInWait) {
  const LogBaseline baseline;
  // A poll sleeps 0.4 seconds, so sleep 250 is second 100 and the deadline moves to 100 + 300 =
  // 400. The second message at second 200 does not move it to 500.
  clock.hooks[250] = [&] { append(launcher_log, "not authenticated\n"); };                 // second 100
  clock.hooks[500] = [&] { append(launcher_log, "unauthorized. access token may have expired\n"); };  // second 200
  const auto start = clock.now();
  EXPECT_THAT(wait_for_live_editor_ready(editor, baseline, game, 77, fake.host),
              FailsWith(std::string(kEditorSignInMessage)));
  EXPECT_EQ(waited(start), std::chrono::seconds(400));

  clock.hooks.clear();
  clock.sleeps = 0;
  // The baseline is empty, so the earlier sign-in lines would count as new text again if the logs
  // stayed.
  fs::remove_all(editor / "Logs");
  const auto again = clock.now();
  EXPECT_THAT(wait_for_live_editor_ready(editor, baseline, game, 77, fake.host),
              FailsWith(std::string(kEditorNotReadyMessage)));
  EXPECT_EQ(waited(again), std::chrono::seconds(120));
  // 120 seconds in steps of 0.4 seconds make 300 sleeps. With no sign-in seen, the other message
  // is returned.
  EXPECT_EQ(clock.sleeps, 300);
}

TEST_F(EditorLogWaits, TheEditorEndingOrAnUnreadableLogEndsTheReadinessWait) {
  // Alive at the first look and gone at the second, so a single sleep lies between them.
  table.answers = {{{{77, {"Launcher.exe"}}}, std::nullopt}, {{}, std::nullopt}};
  EXPECT_THAT(wait_for_live_editor_ready(editor, {}, game, 77, fake.host), FailsWith(std::string(kEditorEndedMessage)));
  EXPECT_EQ(clock.sleeps, 1);

  // Assigning a fresh table also drops the state left by the first script, not just its answers.
  table = {};
  table.answers = {{{{77, {"Launcher.exe"}}}, std::nullopt}};
  append(session_log, "x");
  fs::create_directories(editor / "Logs");
  fs::create_symlink(session_log, launcher_log);
  // The readiness wait passes a read failure on at once, unlike the window watch in the next test,
  // which keeps polling.
  EXPECT_THAT(wait_for_live_editor_ready(editor, {}, game, 77, fake.host), FailsWith(HasSubstr("junction")));
}

TEST_F(EditorLogWaits, TheWindowWatchIgnoresReadFailuresAndStopsOnInjectionFailureOrTheGameGone) {
  // No process id is set yet, so the first watches cannot end because the game is gone.
  prepared::LaunchObservation observation;
  const std::string ready = "STATUS_WAITING_FOR_GAME\nGame Install Dir: /games/ZARO 26\n";
  // An unreadable log counts as no text until the deadline.
  fs::create_directories(editor / "Logs");
  fs::create_symlink(dir / "nowhere", launcher_log);
  auto start = clock.now();
  EXPECT_FALSE(watch_game_window_marker(editor, {}, game, observation, fake.host));
  EXPECT_EQ(waited(start), std::chrono::seconds(35));
  fs::remove(launcher_log);

  clock.sleeps = 0;
  // The ready lines and the window line are written together, because the watch needs all of them
  // in one file's text.
  clock.hooks[3] = [&] { append(launcher_log, ready + "Game Window Found\n"); };
  EXPECT_TRUE(watch_game_window_marker(editor, {}, game, observation, fake.host));
  EXPECT_EQ(clock.sleeps, 3);

  // The same log still holds the window line, and the failure wins over it. Both are there at the
  // first poll, so the watch ends without sleeping.
  append(launcher_log, "Injection failed\n");
  clock.sleeps = 0;
  EXPECT_FALSE(watch_game_window_marker(editor, {}, game, observation, fake.host));
  EXPECT_EQ(clock.sleeps, 0);

  fs::remove(launcher_log);
  // The table lists process 77 alone, so the game counts as gone at the first look and the 35
  // seconds are not spent.
  observation.last_observed_game_pid = 4242;  // not in the process list
  EXPECT_FALSE(watch_game_window_marker(editor, {}, game, observation, fake.host));
  EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(EditorLogFiles, TheScanAfterTheGameReportsAReadFailureInsteadOfFailing) {
  // A lost device from an earlier launch lies before the baseline and must not be blamed on this
  // one.
  append(session_log, "DX12 Error 0x887A0005 from an earlier launch\n");
  const LogBaseline baseline = list_live_editor_logs(editor, is_editor_session_log).value();
  EXPECT_EQ(scan_session_logs_after_exit(editor, baseline).value(), false);
  append(session_log, "[D3D] DX12 Error: 0x887a0005\n");
  EXPECT_EQ(scan_session_logs_after_exit(editor, baseline).value(), true);
  append(launcher_log, "DX12 Error: 0x887a0005\n");
  // The baseline is set to the session log's present size, which silences that file. Only the
  // launcher log could still report the error, and it is not scanned.
  EXPECT_EQ(scan_session_logs_after_exit(editor, {{session_log, fs::file_size(session_log)}}).value(), false)
      << "launcher logs are not session logs";
  fs::create_symlink(launcher_log, editor / "Logs" / "live_editor_linked.log");
  EXPECT_THAT(scan_session_logs_after_exit(editor, baseline), FailsWith(HasSubstr("junction")));
}

}  // namespace
}  // namespace kvn::runner
