// The sweep of the mods library at the window's start, against real
// installs in other processes: an install of the real launcher's
// "catalog-cli" killed with SIGKILL half-way through its download leaves its
// work folder, which the next start removes (no row, no release folder, and
// the next install works); an install that runs in another process while
// the window starts keeps its work folder and ends installed and verified.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "app/catalog_dispatcher.h"
#include "app/install_action.h"
#include "app/library_start_sweep.h"
#include "fake_service.h"
#include "fixtures/game_folder_fixtures.h"
#include "records/connection.h"
#include "records/json_files.h"
#include "store/install_fixture.h"
#include "store/library_db.h"
#include "support/child_process.h"

namespace kvn::store {
inline void PrintTo(SweepOutcome outcome, std::ostream* out) {
  static constexpr const char* kNames[] = {"nothing_stale", "swept", "busy", "not_possible"};
  *out << kNames[static_cast<int>(outcome)];
}
}  // namespace kvn::store

namespace kvn::app {
namespace {

using Json = nlohmann::json;
using test::kBuildA;
using test::kIdA;
using Clock = std::chrono::steady_clock;

constexpr auto kSweepWaitBound = std::chrono::seconds(120);
const std::string kSweepGameBuild = "1.0.139.20381";  // Title Update 1.6.6 in the built-in table

std::string sweep_helper_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Bytes that deflate cannot shrink: the archive stays large.
std::string unshrinkable_bytes(std::size_t size) {
  std::mt19937 random(65);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// The real launcher in the background, its output dropped, until killed.
class BackgroundLauncher {
 public:
  BackgroundLauncher(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::string exe = KVN_LAUNCHER_EXE;
    std::vector<std::string> arg_text = {exe};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  BackgroundLauncher(const BackgroundLauncher&) = delete;
  BackgroundLauncher& operator=(const BackgroundLauncher&) = delete;
  ~BackgroundLauncher() { kill_now(); }

  bool started() const { return pid_ > 0; }
  bool still_running() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  // True when the process ended by that signal.
  bool kill_now() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
};

// The install's work folder once its download.part holds at least `bytes`.
std::optional<fs::path> wait_for_download_data(const fs::path& library, std::uintmax_t bytes,
                                               BackgroundLauncher& install) {
  const auto deadline = Clock::now() + kSweepWaitBound;
  while (Clock::now() < deadline && install.still_running()) {
    for (const auto& name : test::folder_names(library)) {
      if (!name.starts_with(".install-")) continue;
      std::error_code ec;
      if (fs::file_size(library / name / "download.part", ec) >= bytes && !ec) return library / name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

bool wait_for_sweep_marker(const fs::path& file) {
  const auto deadline = Clock::now() + kSweepWaitBound;
  while (Clock::now() < deadline) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Every file under a folder with its size; empty when the folder is gone.
std::map<std::string, std::uintmax_t> work_tree_of(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    const std::uintmax_t size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
    tree[fs::relative(it->path(), folder).string()] = size_ec ? 0 : size;
  }
  return tree;
}

// Runs in the helper process only: the install action on the data folder
// it is given, holding still once the archive is unpacked (its work folder
// full) until the test lets it go on.
TEST(LibraryStartSweepHelper, InstallHeldAfterExtraction) {
  const std::string data = sweep_helper_env("KVN_SWEEP_HELPER_DATA");
  if (data.empty()) GTEST_SKIP() << "runs only as the start-up sweep test's helper process";
  const fs::path held = sweep_helper_env("KVN_SWEEP_HELPER_HELD");
  const fs::path go_on = sweep_helper_env("KVN_SWEEP_HELPER_GO_ON");
  InstallActionConfig config;
  config.install.stage_watcher = [&](std::string_view point) {
    if (point != "extracted") return;
    test::write_file(held, "");
    (void)wait_for_sweep_marker(go_on);
  };
  auto installed = run_install_action(data, sweep_helper_env("KVN_SWEEP_HELPER_ID"), config);
  std::cout << (installed ? "installed" : installed.error()) << std::endl;
}

class LibraryStartSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    test::PackageFields package;
    package.extra_files.emplace_back("Data/big.bin", unshrinkable_bytes(3 * 1024 * 1024));
    a_ = test::build_release(work_.path(), test::release_fields(kIdA, kBuildA, "releases/a.zip"), package);
  }
  fs::path local() const { return root_ / "local"; }
  fs::path data() const { return local() / std::string(kAppIdentifier); }
  fs::path library() const { return root_ / "library"; }
  // A recognised ZARO 26, the library chosen and `connection` connected.
  void write_data_folder(const records::Connection& connection) {
    const fs::path game26 = root_ / "games" / "ZARO 26";
    test::GameFolderLayout layout;
    layout.installer_build = kSweepGameBuild;
    test::make_game_folder(game26, layout);
    test::write_file(data() / "launcher-settings.json",
                     Json({{"zaro26InstallPath", game26.string()},
                           {"zaro27InstallPath", (root_ / "games" / "none").string()},
                           {"modsLibraryPath", library().string()}})
                         .dump());
    ASSERT_TRUE(records::write_connection_json(data() / records::kConnectionFile, connection));
    ASSERT_TRUE(records::write_json_bool_atomic(data() / records::kCloudCatalogFile, false));
    test::write_file(root_ / "request.json", Json({{"id", kIdA}}).dump());
  }
  test::ChildResult cli_install() {
    test::ChildOptions options;
    options.env["LOCALAPPDATA"] = local().string();
    return test::run_child(KVN_LAUNCHER_EXE, {"catalog-cli", "install", (root_ / "request.json").string()}, options);
  }

  test::TempDir root_, work_;
  test::TestPublisher publisher_;
  test::BuiltRelease a_;
};

TEST_F(LibraryStartSweep, AnInstallKilledHalfWayIsRemovedAtTheNextStart) {
  fake::FakeService service;
  service.add_release(a_.metadata, a_.archive);
  ASSERT_TRUE(service.start());
  ASSERT_NO_FATAL_FAILURE(write_data_folder({service.catalog_source(), service.public_key_hex()}));
  // The answer stands still after 1 MiB: the install waits with that much
  // of the archive in its work folder, as on a slow line.
  constexpr std::uint64_t kSent = 1024 * 1024;
  service.push_archive_fault({.stall_after = kSent});

  BackgroundLauncher install({"catalog-cli", "install", (root_ / "request.json").string()},
                             {{"LOCALAPPDATA", local().string()}});
  ASSERT_TRUE(install.started());
  const std::optional<fs::path> work = wait_for_download_data(library(), kSent, install);
  ASSERT_TRUE(work) << "the install never held data in its work folder";
  ASSERT_TRUE(install.kill_now()) << "the install ended before it was killed";
  ASSERT_TRUE(fs::exists(*work / "download.part")) << "the killed install left nothing to remove";

  EXPECT_EQ(sweep_library_at_start(data()), store::SweepOutcome::swept);
  EXPECT_FALSE(test::has_entry_starting(library(), ".install-"));
  EXPECT_FALSE(test::has_entry_starting(library(), ".stale-"));
  EXPECT_FALSE(fs::exists(library() / "releases"));
  // A library the killed install never got to make has no rows either.
  auto rows = store::list_installed_releases(library());
  if (rows) {
    EXPECT_TRUE(rows->empty());
  }

  // A second start finds nothing to do.
  EXPECT_EQ(sweep_library_at_start(data()), store::SweepOutcome::nothing_stale);

  const test::ChildResult again = cli_install();
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(Json::parse(again.out)["installed"].size(), 1u) << again.out;
  auto checked = store::load_checked_installed_release(library(), kIdA);
  EXPECT_TRUE(checked) << checked.error();
  EXPECT_FALSE(test::has_entry_starting(library(), ".install-"));
}

TEST_F(LibraryStartSweep, AnInstallRunningInAnotherProcessKeepsItsFolderAndEndsInstalled) {
  const std::string& exe = test::own_executable();
  ASSERT_FALSE(exe.empty());
  ASSERT_NO_FATAL_FAILURE(write_data_folder(test::write_catalog_folder(root_ / "catalog", publisher_, {a_})));

  const fs::path held = root_ / "held", go_on = root_ / "go-on";
  test::ChildOptions options;
  options.env = {{"KVN_SWEEP_HELPER_DATA", data().string()},
                 {"KVN_SWEEP_HELPER_ID", kIdA},
                 {"KVN_SWEEP_HELPER_HELD", held.string()},
                 {"KVN_SWEEP_HELPER_GO_ON", go_on.string()}};
  test::ChildResult helper;
  std::thread running([&] { helper = test::run_child(exe, {"--gtest_filter=LibraryStartSweepHelper.*"}, options); });
  // Whatever happens below, the helper is let go and waited for.
  struct LetGo {
    const fs::path& go_on;
    std::thread& running;
    ~LetGo() {
      if (!running.joinable()) return;
      test::write_file(go_on, "");
      running.join();
    }
  } let_go{go_on, running};
  const bool paused = wait_for_sweep_marker(held);
  std::optional<fs::path> work;
  std::map<std::string, std::uintmax_t> before;
  if (paused) {
    for (const auto& name : test::folder_names(library()))
      if (name.starts_with(".install-") && name != ".install-Ab12Cd") work = library() / name;
    if (work) before = work_tree_of(*work);
    // A folder as a killed install leaves it, beside the running one: while
    // the lock is held it stays too.
    test::write_file(library() / ".install-Ab12Cd/download.part", "left by a killed install");

    EXPECT_EQ(sweep_library_at_start(data()), store::SweepOutcome::busy);
    if (work) {
      EXPECT_EQ(work_tree_of(*work), before);
    }
    EXPECT_TRUE(fs::exists(library() / ".install-Ab12Cd/download.part"));
  }
  test::write_file(go_on, "");
  running.join();
  ASSERT_TRUE(paused) << "the helper's install never reached its pause: " << helper.out << helper.err;
  ASSERT_TRUE(work) << "the running install had no work folder";
  EXPECT_TRUE(before.contains("download.part"));
  EXPECT_TRUE(before.contains("payload"));

  EXPECT_NE(helper.out.find("\ninstalled\n"), std::string::npos) << helper.out << helper.err;
  auto checked = store::load_checked_installed_release(library(), kIdA);
  EXPECT_TRUE(checked) << checked.error();
  EXPECT_FALSE(fs::exists(*work));
  // The next start, with no install running, removes the stale one.
  EXPECT_EQ(sweep_library_at_start(data()), store::SweepOutcome::swept);
  EXPECT_FALSE(test::has_entry_starting(library(), ".install-"));
}

}  // namespace
}  // namespace kvn::app
