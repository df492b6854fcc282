// The real launcher's window way on a display of its own, and what an
// install left in the mods library. First an install killed with SIGKILL
// once its archive is unpacked (a real child process): the window opens,
// the work folder it left goes, there is no row and no release folder, and
// the next install works. Then an install running in this program (another
// process than the window's, install.lock held) while the window starts:
// its work folder is not touched and it ends installed and verified.
//
//   window_start_sweep <work folder>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "records/connection.h"
#include "records/json_files.h"
#include "shell/window_harness.h"
#include "store/install_fixture.h"
#include "store/release_install.h"

// Last: Xlib defines Status, Bool and None as macros.
#include "shell/shown_windows.h"

namespace {

namespace fs = std::filesystem;
using kvn::test::check;
using Clock = std::chrono::steady_clock;

constexpr auto kWaitBound = std::chrono::seconds(120);

std::string sweep_window_bytes(std::size_t size) {
  std::mt19937 random(66);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// The work folders of installs in the library.
std::vector<fs::path> work_folders(const fs::path& library) {
  std::vector<fs::path> found;
  for (const auto& name : kvn::test::folder_names(library))
    if (name.starts_with(".install-")) found.push_back(library / name);
  return found;
}

std::map<std::string, std::uintmax_t> files_under(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    const std::uintmax_t size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
    tree[fs::relative(it->path(), folder).string()] = size_ec ? 0 : size;
  }
  return tree;
}

// The real launcher with no arguments (the window way) on this display.
class LauncherWindow {
 public:
  explicit LauncherWindow(const fs::path& local) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("LOCALAPPDATA=")) env_text.emplace_back(*e);
    env_text.push_back("LOCALAPPDATA=" + local.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = KVN_LAUNCHER_EXE;
    char* argv[] = {exe.data(), nullptr};
    if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;
  ~LauncherWindow() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool running() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

template <typename Test>
bool wait_until(Test test) {
  const auto deadline = Clock::now() + kWaitBound;
  while (Clock::now() < deadline) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_start_sweep <work folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::remove_all(out);
  const fs::path data_dir = kvn::test::write_offline_data(out);
  const fs::path local = data_dir.parent_path();
  const fs::path library = out / "Mods";

  kvn::test::TestPublisher publisher;
  kvn::test::PackageFields package;
  package.extra_files.emplace_back("Data/big.bin", sweep_window_bytes(2 * 1024 * 1024));
  auto a = kvn::test::build_release(out / "work", kvn::test::release_fields(kvn::test::kIdA, kvn::test::kBuildA, "a.zip"),
                                    package);
  auto b = kvn::test::build_release(out / "work", kvn::test::release_fields(kvn::test::kIdB, kvn::test::kBuildB, "b.zip"),
                                    package);
  const kvn::records::Connection connection = kvn::test::write_catalog_folder(out / "catalog", publisher, {a, b});

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "FAIL the display could not be opened\n");
    return 1;
  }
  kvn::test::ignore_gone_windows();

  // 1. An install killed once its archive is unpacked, in a process of its own.
  const pid_t killed = ::fork();
  if (killed == 0) {
    kvn::store::InstallConfig config;
    config.stage_watcher = [](std::string_view point) {
      if (point == "extracted") ::raise(SIGKILL);
    };
    (void)kvn::store::install_catalog_release(library, connection, kvn::test::kIdA, data_dir, config);
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(killed, &status, 0);
  check(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the first install was killed half-way");
  const std::vector<fs::path> left = work_folders(library);
  check(left.size() == 1 && fs::exists(left.front() / "download.part") && fs::exists(left.front() / "payload"),
        "the killed install left its download and unpacked files");
  {
    LauncherWindow window(local);
    check(wait_until([&] { return kvn::test::launcher_window_shown(display); }), "the window opens");
    check(wait_until([&] { return work_folders(library).empty(); }), "the window's start removed the work folder");
    check(window.running(), "the window stays open");
    check(!kvn::test::has_entry_starting(library, ".stale-"), "nothing set aside is left");
    check(!fs::exists(library / "releases"), "no release folder");
    auto rows = kvn::store::list_installed_releases(library);
    check(!rows || rows->empty(), "no library row");
  }
  auto next = kvn::store::install_catalog_release(library, connection, kvn::test::kIdA, data_dir, {});
  check(next && kvn::store::load_checked_installed_release(library, kvn::test::kIdA).has_value(),
        "the next install works", next ? "" : next.error());

  // 2. The window starts while an install of another process holds the lock.
  std::atomic<bool> held{false}, go_on{false};
  kvn::store::InstallConfig config;
  config.stage_watcher = [&](std::string_view point) {
    if (point != "extracted") return;
    held = true;
    while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  kvn::Result<kvn::distribution::Installed> installed = kvn::fail(std::string("not run"));
  std::thread running(
      [&] { installed = kvn::store::install_catalog_release(library, connection, kvn::test::kIdB, data_dir, config); });
  const bool paused = wait_until([&] { return held.load(); });
  check(paused, "the second install holds still with its archive unpacked");
  const std::vector<fs::path> busy = work_folders(library);
  const auto before = busy.size() == 1 ? files_under(busy.front()) : std::map<std::string, std::uintmax_t>{};
  // The window's sweep opens install.lock, finds it held and closes it again.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ::inotify_add_watch(watch, library.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  {
    LauncherWindow window(local);
    check(wait_until([&] { return kvn::test::launcher_window_shown(display); }), "the window opens beside the install");
    const bool tried = wait_until([&] {
      alignas(inotify_event) char buffer[4096];
      for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
          auto* event = reinterpret_cast<inotify_event*>(p);
          if (event->len > 0 && std::string_view(event->name) == "install.lock") return true;
          p += sizeof(inotify_event) + event->len;
        }
      return false;
    });
    check(tried, "the window's start tried install.lock");
    check(busy.size() == 1 && files_under(busy.front()) == before && before.contains("download.part"),
          "the running install's work folder is untouched");
    go_on = true;
    running.join();
    check(installed.has_value(), "the running install ends installed", installed ? "" : installed.error());
    check(kvn::store::load_checked_installed_release(library, kvn::test::kIdB).has_value(),
          "and its release verifies");
    check(work_folders(library).empty(), "its work folder is gone with it");
    check(window.running(), "the window stays open");
  }
  ::close(watch);
  XCloseDisplay(display);
  std::printf("%d failed\n", kvn::test::failures());
  return kvn::test::failures() == 0 ? 0 : 1;
}
