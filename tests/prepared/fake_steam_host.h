// Stand-ins for what this machine lacks, for the Steam tests: a registry
// holding the raw answers a test sets (text values as UTF-16 bytes, read
// problems, the signed-in account), a clock whose sleeps advance virtual
// time (pausing a moment for real, so that real processes move on), and a
// process table that answers scripted snapshots, and the machine's process
// table seen through one test's folder. Real files and real processes are
// used everywhere else.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/posix/proc_cmdline.h"
#include "prepared/steam_host.h"

namespace kvn::test {

using prepared::RegistryDwordRead;
using prepared::RegistryTextRead;
using prepared::RegistryValueView;

// UTF-8 (ASCII and two-byte forms are enough here) to UTF-16LE, with the terminator.
inline std::string registry_text_bytes(const std::string& text, bool terminator = true) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    unsigned unit = b;
    if ((b >> 5) == 0x6 && i + 1 < text.size()) unit = ((b & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  if (terminator) out.append(2, '\0');
  return out;
}

class FakeSteamRegistry final : public prepared::SteamRegistry {
 public:
  using Hive = platform::RegistryHive;

  void set_text(Hive hive, const std::string& value, RegistryValueView view, const std::string& text) {
    RegistryTextRead read;
    read.outcome = RegistryTextRead::Outcome::value;
    read.bytes = registry_text_bytes(text);
    answers[{hive, value, view}] = read;
  }
  void set_raw(Hive hive, const std::string& value, RegistryValueView view, RegistryTextRead read) {
    answers[{hive, value, view}] = std::move(read);
  }
  // The usual registration: HKCU SteamPath.
  void register_steam(const std::string& folder) {
    set_text(Hive::current_user, "SteamPath", RegistryValueView::default_view, folder);
  }
  void set_active_user(std::uint32_t id, std::uint32_t size = 4) { active_user = RegistryDwordRead{true, size, id}; }

  RegistryTextRead read_text(Hive root, std::string_view key, std::string_view value, RegistryValueView view,
                             std::size_t) const override {
    last_key = std::string(key);
    auto it = answers.find({root, std::string(value), view});
    if (it == answers.end()) return {};
    return it->second;
  }
  RegistryDwordRead read_dword(Hive root, std::string_view key, std::string_view value) const override {
    if (root != Hive::current_user || key != "Software\\Valve\\Steam\\ActiveProcess" || value != "ActiveUser") return {};
    return active_user.value_or(RegistryDwordRead{});
  }

  std::map<std::tuple<Hive, std::string, RegistryValueView>, RegistryTextRead> answers;
  std::optional<RegistryDwordRead> active_user;
  mutable std::string last_key;
};

// Virtual time: sleep_for advances it (and pauses `real_pause` for real).
class FakeClock final : public prepared::LaunchClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::steady_clock::duration d) const override {
    {
      std::lock_guard lock(mutex_);
      now_ += d;
      sleeps.push_back(d);
    }
    if (real_pause.count() > 0) std::this_thread::sleep_for(real_pause);
  }
  void advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  std::chrono::milliseconds real_pause{5};
  mutable std::vector<std::chrono::steady_clock::duration> sleeps;

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// Scripted snapshots: each call answers the next entry (the last one repeats).
class ScriptedProcessTable final : public prepared::ProcessTable {
 public:
  struct Answer {
    std::vector<platform::ProcessEntry> processes;
    std::optional<prepared::SnapshotFailure> failure;
  };
  std::expected<std::vector<platform::ProcessEntry>, prepared::SnapshotFailure> snapshot() const override {
    ++calls;
    const Answer& a = answers.empty() ? empty_ : answers[std::min(next_, answers.size() - 1)];
    if (next_ < answers.size()) ++next_;
    if (a.failure) return std::unexpected(*a.failure);
    return a.processes;
  }
  platform::ProcessImage image_path(std::uint32_t pid, std::string_view) const override {
    auto it = images.find(pid);
    if (it == images.end()) return {};
    return it->second;
  }
  static platform::ProcessImage found(const std::filesystem::path& p) {
    platform::ProcessImage image;
    image.outcome = platform::ProcessImage::Outcome::found;
    image.path = p;
    return image;
  }

  std::vector<Answer> answers;
  std::map<std::uint32_t, platform::ProcessImage> images;
  mutable std::size_t calls = 0;

 private:
  Answer empty_;
  mutable std::size_t next_ = 0;
};

// The machine's process table seen through one test's folder: only the
// processes this test process started (its live descendants) and those whose
// command line names a path below the folder (a stand-in game that Steam's
// stand-in left running). Stand-in games and editors of tests running
// elsewhere on the machine are then not this test's "ZARO26.exe is running".
// A child counts from its start: between the start and the new program's
// arguments being set up its command line reads empty, or as this program's.
class ProcessesBelow final : public prepared::ProcessTable {
 public:
  explicit ProcessesBelow(const std::filesystem::path& root) : root_(root.string()) {}
  std::expected<std::vector<platform::ProcessEntry>, prepared::SnapshotFailure> snapshot() const override {
    auto all = system_.snapshot();
    if (!all) return all;
    std::vector<platform::ProcessEntry> mine;
    for (platform::ProcessEntry& entry : *all)
      if (started_here(entry.id) || names_root(entry.id)) mine.push_back(std::move(entry));
    return mine;
  }
  platform::ProcessImage image_path(std::uint32_t pid, std::string_view name) const override {
    return system_.image_path(pid, name);
  }

 private:
  struct Stat {
    char state = 0;
    std::uint32_t parent = 0;
  };
  // State and parent from /proc/<pid>/stat; nullopt once the process is gone.
  static std::optional<Stat> stat_of(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    Stat stat;
    std::istringstream rest(line.substr(close + 1));
    if (!(rest >> stat.state >> stat.parent)) return std::nullopt;
    return stat;
  }
  // A descendant of this process that is not a zombie (an ended child not yet waited for).
  static bool started_here(std::uint32_t pid) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    auto stat = stat_of(pid);
    if (!stat || stat->state == 'Z' || pid == self) return false;
    for (int depth = 0; depth < kDepthLooked && stat && stat->parent > 1; ++depth) {
      if (stat->parent == self) return true;
      stat = stat_of(stat->parent);
    }
    return false;
  }
  bool names_root(std::uint32_t pid) const {
    // A process that ended since the snapshot reads as no arguments.
    const std::vector<std::string> args = platform::posix::read_command_line(pid, kArgumentsLooked);
    return std::any_of(args.begin(), args.end(),
                       [&](const std::string& arg) { return arg.find(root_) != std::string::npos; });
  }

  static constexpr std::size_t kArgumentsLooked = 64;
  static constexpr int kDepthLooked = 64;
  std::string root_;
  prepared::SystemProcessTable system_;
};

// A host over the fake registry and clock, with this machine's processes and
// starter; a test that starts or looks for named processes sees them through
// its own folder (see_processes_below).
struct FakeSteamHost {
  FakeSteamRegistry registry;
  FakeClock clock;
  prepared::SteamHost host = prepared::system_steam_host();
  FakeSteamHost() {
    host.registry = &registry;
    host.clock = &clock;
  }
  FakeSteamHost(const FakeSteamHost&) = delete;
  void see_processes_below(const std::filesystem::path& root) {
    below_.emplace(root);
    host.processes = &*below_;
  }

 private:
  std::optional<ProcessesBelow> below_;
};

}  // namespace kvn::test
