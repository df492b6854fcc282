// What the ZARO 26 launch tests share: a runtime package made to fit a
// synthetic installation (a prepared release built against it and the
// game executable's digest in Package/direct.json), and the stand-in of
// Live Editor's launcher with the clock that keeps it in step.
//
// The stand-in (zaro26_editor_host.cpp) is the tests' Windows program host:
// a Steam.exe stand-in runs as a shell script as with the usual host, and
// Launcher.exe plays the scenario of KVN_TEST_EDITOR_SCENARIO, one step a
// line:
//
//   launcher TEXT      appends a line to Logs/live_editor_launcher_1.log
//   session TEXT       appends a line to Logs/live_editor_1.log
//   after SECONDS      waits until that much virtual time has passed since its start
//   game               waits until the stand-in game (the Steam fixture's game.pid) runs
//   game-for SECONDS   waits until the game has been seen running that long
//   kill-game          ends the stand-in game
//   write PATH<tab>TEXT  replaces a file's content
//   exit               ends Live Editor here (the clock waits until it has gone)
//
// The runner's virtual clock (ScenarioClock) writes its time into the
// scenario folder at every sleep and, while the stand-in runs, waits until
// the stand-in has acted on that time: so the stand-in reacts to a poll
// before the runner's next poll whatever the machine's load.
#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/package_fixtures.h"
#include "prepared/fake_steam_host.h"
#include "prepared/prepared_fixture.h"
#include "support/temp_dir.h"

namespace kvn::test {

inline constexpr const char* kEditorScenarioVariable = "KVN_TEST_EDITOR_SCENARIO";

// Sets (or, with nullopt, removes) one variable for the object's lifetime.
class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~EnvVar() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The package's prepared release rebuilt against `game` (an installation by
// write_installation), the profile's source digest and direct.json's game
// digest set to match; the manifest is written again.
inline void fit_package_to_installation(RuntimePackage& package, const std::filesystem::path& game) {
  const std::filesystem::path prepared = package.folder / "Package/Prepared Files";
  std::filesystem::remove_all(prepared);
  ReleaseFixture release = ReleaseFixture::v3(prepared, game, {{"Data/Win32/globals.toc", "modded table"}});
  package.profile["directLaunch"]["sourceModSha256"] = release.descriptor["modSha256"];
  package.write_profile();
  nlohmann::ordered_json direct = {{"runtime", "prepared-hoarfell"},
                                   {"payload", "Package/Prepared Files"},
                                   {"gameExeSha256", sha256_hex(read_file(game / "ZARO26.exe"))}};
  package.put("Package/direct.json", direct.dump(2));
  package.write_manifest();
}

// The scenario folder: steps, the clock's time, the stand-in's answer.
struct EditorScenario {
  std::filesystem::path folder;
  std::filesystem::path steps() const { return folder / "steps"; }
  std::filesystem::path clock() const { return folder / "clock"; }
  std::filesystem::path ack() const { return folder / "ack"; }
  std::filesystem::path pid() const { return folder / "pid"; }
  std::filesystem::path stop() const { return folder / "stop"; }

  void write(const std::filesystem::path& game_pid_file, const std::vector<std::string>& lines) const {
    std::string text = "pidfile " + game_pid_file.string() + "\n";
    for (const std::string& line : lines) text += line + "\n";
    write_file(steps(), text);
  }
  // Ends a stand-in still running (Live Editor stays open after the game).
  void end() const {
    write_file(stop(), "stop");
    const std::string id = read_file(pid());
    if (id.empty()) return;
    ::kill(std::stoi(id), SIGKILL);
    // kill() returns before the process is gone; the next launch's "is
    // Launcher.exe running?" must not see it.
    for (int i = 0; i < 10000 && process_listed(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Present with a name: neither gone nor a zombie.
  static bool process_listed(const std::string& id) {
    std::ifstream stat("/proc/" + id + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }
};

// Virtual time kept in step with the Live Editor stand-in (see the file comment).
class ScenarioClock final : public prepared::LaunchClock {
 public:
  // `status` is the session's status.json: from the stage "waiting_editor" on
  // the stand-in is being opened, and the clock waits for it to start. A run
  // without a status file shows it by Live Editor's installed launcher.
  ScenarioClock(EditorScenario scenario, std::filesystem::path status, std::filesystem::path live_editor)
      : scenario_(std::move(scenario)), status_(std::move(status)), live_editor_(std::move(live_editor)) {}

  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::steady_clock::duration d) const override {
    long long ms = 0;
    {
      std::lock_guard lock(mutex_);
      now_ += d;
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count();
    }
    const std::filesystem::path tmp = scenario_.folder / "clock.tmp";
    write_file(tmp, std::to_string(ms));
    std::filesystem::rename(tmp, scenario_.clock());
    // A moment for real processes (the game's start, a listing) to move on.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int waited = 0; waited < 60000; waited += 2) {
      if (read_file(scenario_.pid()).empty()) {
        if (!editor_being_opened()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const std::string ack = read_file(scenario_.ack());
      if (ack == "exiting") {
        if (!std::filesystem::exists("/proc/" + read_file(scenario_.pid()))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if (!stand_in_running()) return;
      if (ack == "end") return;
      if (!ack.empty() && std::stoll(ack) >= ms) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  // Started and not yet ended: its pid file is there and the process is not gone or a zombie.
  bool stand_in_running() const {
    const std::string pid = read_file(scenario_.pid());
    return !pid.empty() && EditorScenario::process_listed(pid);
  }

  bool editor_being_opened() const {
    std::error_code ec;
    if (!std::filesystem::exists(status_, ec)) return std::filesystem::exists(live_editor_ / "Launcher.exe", ec);
    const std::string text = read_file(status_);
    return text.find("\"waiting_editor\"") != std::string::npos || text.find("\"waiting_auth\"") != std::string::npos;
  }

  EditorScenario scenario_;
  std::filesystem::path status_;
  std::filesystem::path live_editor_;
  mutable std::mutex mutex_;
  mutable std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

}  // namespace kvn::test
