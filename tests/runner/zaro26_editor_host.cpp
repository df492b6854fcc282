// kvn-test-editor-host: the Windows program host of the ZARO 26 launch
// tests. It is started as such a host is, with a Windows program's path and
// then the program's arguments. Live Editor's Launcher.exe (whose bytes
// must stay those of the known build, so it cannot carry a script) plays the
// scenario named by KVN_TEST_EDITOR_SCENARIO in step with the runner's
// virtual clock (runner/zaro26_fixture.h describes both); any other "MZ"
// stand-in runs as a shell script, as with the usual stand-in host.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_host/shell_stand_in.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_atomically(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(tmp, path);
}

void append_line(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text << "\n";
}

std::optional<long long> number_in(const fs::path& path) {
  const std::string text = read_text(path);
  if (text.empty()) return std::nullopt;
  try {
    return std::stoll(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool process_alive(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

struct Step {
  std::string verb;
  std::string rest;
};

class Scenario {
 public:
  Scenario(fs::path folder, fs::path editor) : folder_(std::move(folder)), logs_(editor / "Logs") {
    std::istringstream lines(read_text(folder_ / "steps"));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      const std::size_t blank = line.find(' ');
      Step step{line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)};
      if (step.verb == "pidfile") game_pid_file_ = step.rest;
      else steps_.push_back(step);
    }
  }

  int run() {
    write_atomically(folder_ / "pid", std::to_string(::getpid()));
    long long seen_clock = -1;
    for (;;) {
      if (fs::exists(folder_ / "stop")) return 0;
      const std::optional<long long> clock = number_in(folder_ / "clock");
      // Nothing happens before the runner's first look at the logs.
      if (!clock) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const long long now = *clock;
      if (!start_) start_ = now;
      if (now != seen_clock || seen_clock < 0) {
        seen_clock = now;
        if (!advance(now)) return 0;  // an "exit" step
        if (next_ >= steps_.size()) break;
        write_atomically(folder_ / "ack", std::to_string(now));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Every step played: the runner need not wait for Live Editor any more,
    // which stays open like the real one until the test ends it.
    write_atomically(folder_ / "ack", "end");
    for (int i = 0; i < 600000 && !fs::exists(folder_ / "stop"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }

 private:
  std::optional<long long> game_pid() const {
    if (game_pid_file_.empty()) return std::nullopt;
    return number_in(game_pid_file_);
  }
  // Running as the game: the pid file names the process Steam's stand-in
  // forked, which shows as the game only once its exec has happened (on a
  // loaded machine that can take many of the runner's polls), so the game's
  // time counts from then, as the runner can see it.
  bool game_running() const {
    auto pid = game_pid();
    return pid && process_alive(*pid) && first_argument(*pid).ends_with(".exe");
  }
  static std::string first_argument(long long pid) {
    const std::string args = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    return args.substr(0, args.find('\0'));
  }

  // Plays every step whose condition holds at this virtual time; false after "exit".
  bool advance(long long now) {
    if (game_running() && !game_seen_) game_seen_ = now;
    while (next_ < steps_.size()) {
      const Step& step = steps_[next_];
      if (step.verb == "launcher") {
        append_line(logs_ / "live_editor_launcher_1.log", step.rest);
      } else if (step.verb == "session") {
        append_line(logs_ / "live_editor_1.log", step.rest);
      } else if (step.verb == "after") {
        if (now < *start_ + static_cast<long long>(std::stod(step.rest) * 1000)) return true;
      } else if (step.verb == "game") {
        if (!game_running()) return true;
      } else if (step.verb == "game-for") {
        if (!game_seen_ || now < *game_seen_ + static_cast<long long>(std::stod(step.rest) * 1000)) return true;
      } else if (step.verb == "kill-game") {
        if (auto pid = game_pid()) ::kill(static_cast<pid_t>(*pid), SIGKILL);
        // Gone before the runner's next look (bounded for a loaded machine).
        for (int i = 0; i < 60000 && game_pid() && process_alive(*game_pid()); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (step.verb == "write") {
        const std::size_t tab = step.rest.find('\t');
        std::ofstream out(step.rest.substr(0, tab), std::ios::binary | std::ios::trunc);
        out << (tab == std::string::npos ? "" : step.rest.substr(tab + 1));
      } else if (step.verb == "exit") {
        // The runner's clock waits until this process has gone from the process list.
        write_atomically(folder_ / "ack", "exiting");
        return false;
      } else {
        std::fprintf(stderr, "unknown scenario step: %s\n", step.verb.c_str());
        return false;
      }
      ++next_;
    }
    return true;
  }

  fs::path folder_;
  fs::path logs_;
  std::string game_pid_file_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::optional<long long> start_;
  std::optional<long long> game_seen_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  const fs::path program = argv[1];
  if (program.filename() != "Launcher.exe") return kvn::test::exec_shell_stand_in(argc, argv);
  const char* scenario = std::getenv("KVN_TEST_EDITOR_SCENARIO");
  if (!scenario) {
    std::fprintf(stderr, "%s: no KVN_TEST_EDITOR_SCENARIO\n", argv[0]);
    return 3;
  }
  return Scenario(scenario, fs::absolute(program).parent_path()).run();
}
