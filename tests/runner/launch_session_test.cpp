/*
 * Checks the status read back for a recorded launch, with real files in a temporary folder and
 * real child processes. The fixture writes the two files the reader joins: active-launch.json,
 * which names a session and a process id, and the status.json in that session's folder under
 * launches, which holds the stage. A paused child stands for a run that goes on, a reaped one for
 * a run that is gone, so similar files can be read under either condition. The last test asks
 * about process ids directly, without files.
 */
#include "runner/launch_session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::runner {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;
using test::write_file;

// A real process that stays alive until the test ends it.
class LiveProcess {
 public:
  LiveProcess() {
    pid_ = fork();
    if (pid_ == 0) {
      pause();
      // pause returns once a signal handler has run; _exit then keeps the child out of the test
      // body and the exit handlers it shares with the parent.
      _exit(0);
    }
  }
  ~LiveProcess() {
    // SIGKILL cannot be caught, so the wait below ends; that wait clears the zombie, which would
    // still hold the id.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The id of a process that has already ended and been reaped.
pid_t ended_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  // Until it is waited for, the child stays a zombie and its id remains in the process table.
  waitpid(pid, nullptr, 0);
  return pid;
}

// A session id as a start now names it: the time, a hyphen, the launcher's id.
std::string session_started_now() {
  // The records here carry no start mark, so this time must lie close to the process's start for
  // the run to count as alive. A clock at 1.7 s past the epoch gives 1700000000 before the hyphen.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(ns.count()) + "-" + std::to_string(getpid());
}

class LaunchStatus : public testing::Test {
 protected:
  // `session` names the folder and must match the one inside `active`, or the reader looks
  // elsewhere. The status is raw text, so a test can compare the file with it byte for byte.
  void record(const json& active, const std::string& session, const std::string& status) {
    write_file(dir / "active-launch.json", active.dump());
    write_file(dir.path() / "launches" / session / "status.json", status);
  }
  TempDir dir;
};

TEST_F(LaunchStatus, NoRecordedLaunchIsNull) {
  EXPECT_THAT(read_launch_session_status(dir.path()), SucceedsWith(nlohmann::json(nullptr)));
}

TEST_F(LaunchStatus, ARunningSessionIsActiveUntilATerminalStage) {
  const std::string session = session_started_now();
  LiveProcess run;
  record({{"session", session}, {"releaseId", "rel"}, {"pid", run.pid()}}, session,
         R"({"stage": "starting_game", "message": null})");
  auto status = read_launch_session_status(dir.path());
  ASSERT_TRUE(status) << status.error();
  // Stage and message come from the status file, session and release from the record, and `active`
  // is worked out. Comparing the whole object also shows that the pid is left out.
  EXPECT_EQ(*status, (json{{"stage", "starting_game"}, {"message", nullptr}, {"session", session},
                          {"releaseId", "rel"}, {"active", true}}));

  // The process still lives here, so the stage alone turns `active` off.
  write_file(dir / "launches" / session / "status.json", R"({"stage": "finished"})");
  auto finished = read_launch_session_status(dir.path());
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ((*finished)["active"], false);
}

TEST_F(LaunchStatus, AVanishedRunIsReportedFailedWithoutTouchingTheFile) {
  const std::string original = R"({"stage": "waiting_editor"})";
  record({{"session", "42"}, {"releaseId", "rel"}, {"pid", ended_pid()}}, "42", original);
  auto status = read_launch_session_status(dir.path());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["stage"], "failed");
  EXPECT_EQ((*status)["message"], kVanishedRunMessage);
  EXPECT_EQ((*status)["active"], false);
  EXPECT_EQ(test::read_file(dir / "launches/42/status.json"), original);

  // A run that ended after writing its terminal stage keeps its own words.
  write_file(dir / "launches/42/status.json", R"({"stage": "failed", "message": "KVN_RUNTIME_AUTH: x"})");
  EXPECT_EQ((*read_launch_session_status(dir.path()))["message"], "KVN_RUNTIME_AUTH: x");
}

TEST_F(LaunchStatus, RefusesMalformedRecords) {
  struct Case {
    // These records parse as JSON but hold bad values, so they are errors, unlike a record cut
    // short. 4294967296 is 2^32, one past the largest 32-bit id; cut to 32 bits it would become 0.
    json active;
    std::string expected;
  } cases[] = {
      {{{"session", ""}, {"pid", 1}}, "Invalid launch session"},
      {{{"session", "../../etc"}, {"pid", 1}}, "Invalid launch session"},
      {{{"session", "12g"}, {"pid", 1}}, "Invalid launch session"},
      {{{"session", 12}, {"pid", 1}}, "Invalid launch session"},
      {{{"session", "ab"}, {"pid", -1}}, "Invalid launch PID"},
      {{{"session", "ab"}, {"pid", 4294967296ull}}, "Invalid launch PID"},
      {{{"session", "ab"}, {"pid", 1.5}}, "Invalid launch PID"},
      {{{"session", "ab"}, {"pid", "1"}}, "Invalid launch PID"},
  };
  // With a readable status in place for "ab", the pid rows can fail only on the pid.
  write_file(dir / "launches/ab/status.json", R"({"stage": "running"})");
  for (const auto& c : cases) {
    write_file(dir / "active-launch.json", c.active.dump());
    auto status = read_launch_session_status(dir.path());
    ASSERT_FALSE(status) << c.active.dump();
    EXPECT_EQ(status.error(), c.expected) << c.active.dump();
  }
}

// While the recorded run lives, a status that cannot be read is a fault
// worth its reader's text; once the run is gone, an unreadable or missing
// record or status is a vanished run and blocks nothing.
TEST_F(LaunchStatus, UnreadableFilesGiveTheReadersTextOnlyWhileTheRunLives) {
  const std::string session = session_started_now();
  LiveProcess run;
  write_file(dir / "active-launch.json", json{{"session", session}, {"pid", run.pid()}}.dump());
  EXPECT_THAT(read_launch_session_status(dir.path()), FailsWith("No such file or directory (os error 2)"));
  // 8388609 bytes, one over 8 MiB. Blanks are no JSON either, yet the size is what gets reported.
  write_file(dir / "launches" / session / "status.json", std::string(8 * 1024 * 1024 + 1, ' '));
  EXPECT_THAT(read_launch_session_status(dir.path()), FailsWith("Слишком большой файл метаданных."));

  const json vanished{{"stage", "failed"}, {"message", kVanishedRunMessage}, {"session", "ab"},
                      {"releaseId", nullptr}, {"active", false}};
  const json unknown{{"stage", "failed"}, {"message", kVanishedRunMessage}, {"session", nullptr},
                     {"releaseId", nullptr}, {"active", false}};
  // Process 1 exists, yet these runs count as gone: "ab" holds no time that could tie a process to
  // the session.
  struct Case {
    const char* what;
    std::string active;
    std::optional<std::string> status;  // none: no status file
    json expected;
  } cases[] = {
      {"no status file", R"({"session": "ab", "pid": 1})", std::nullopt, vanished},
      {"half a status file", R"({"session": "ab", "pid": 1})", R"({"message": null, "sta)", vanished},
      {"an oversized status file", R"({"session": "ab", "pid": 1})", std::string(8 * 1024 * 1024 + 1, ' '), vanished},
      {"half a record", R"({"pid": 1, "sess)", R"({"stage": "running"})", unknown},
      {"a record that is no JSON", "{", std::nullopt, unknown},
  };
  for (const Case& c : cases) {
    // Clears the previous row's status, which a row without one would otherwise find.
    fs::remove_all(dir.path() / "launches");
    write_file(dir / "active-launch.json", c.active);
    if (c.status) write_file(dir / "launches/ab/status.json", *c.status);
    auto status = read_launch_session_status(dir.path());
    ASSERT_THAT(status, Succeeds()) << c.what;
    EXPECT_EQ(*status, c.expected) << c.what;
  }
}

TEST(ProcessIdIsRunning, ComparesIdsOfTheSnapshot) {
  EXPECT_THAT(process_id_is_running(static_cast<std::uint32_t>(getpid())), SucceedsWith(true));
  EXPECT_THAT(process_id_is_running(static_cast<std::uint32_t>(ended_pid())), SucceedsWith(false));
}

}  // namespace
}  // namespace kvn::runner
