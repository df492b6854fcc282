#include "runner/launch_session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::runner {
namespace {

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
      _exit(0);
    }
  }
  ~LiveProcess() {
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
  waitpid(pid, nullptr, 0);
  return pid;
}

class LaunchStatus : public testing::Test {
 protected:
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
  LiveProcess run;
  record({{"session", "1734-AB"}, {"releaseId", "rel"}, {"pid", run.pid()}}, "1734-AB",
         R"({"stage": "starting_game", "message": null})");
  auto status = read_launch_session_status(dir.path());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (json{{"stage", "starting_game"}, {"message", nullptr}, {"session", "1734-AB"},
                          {"releaseId", "rel"}, {"active", true}}));

  write_file(dir / "launches/1734-AB/status.json", R"({"stage": "finished"})");
  EXPECT_EQ((*read_launch_session_status(dir.path()))["active"], false);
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
  write_file(dir / "launches/ab/status.json", R"({"stage": "running"})");
  for (const auto& c : cases) {
    write_file(dir / "active-launch.json", c.active.dump());
    auto status = read_launch_session_status(dir.path());
    ASSERT_FALSE(status) << c.active.dump();
    EXPECT_EQ(status.error(), c.expected) << c.active.dump();
  }
}

TEST_F(LaunchStatus, UnreadableFilesGiveTheReadersText) {
  write_file(dir / "active-launch.json", "{");
  EXPECT_FALSE(read_launch_session_status(dir.path()));
  write_file(dir / "active-launch.json", R"({"session": "ab", "pid": 1})");
  EXPECT_THAT(read_launch_session_status(dir.path()), FailsWith("No such file or directory (os error 2)"));
  write_file(dir / "launches/ab/status.json", std::string(8 * 1024 * 1024 + 1, ' '));
  EXPECT_THAT(read_launch_session_status(dir.path()), FailsWith("Слишком большой файл метаданных."));
}

TEST(ProcessIdIsRunning, ComparesIdsOfTheSnapshot) {
  EXPECT_THAT(process_id_is_running(static_cast<std::uint32_t>(getpid())), SucceedsWith(true));
  EXPECT_THAT(process_id_is_running(static_cast<std::uint32_t>(ended_pid())), SucceedsWith(false));
}

}  // namespace
}  // namespace kvn::runner
