// "state" and "install" as the library grows: a connected catalog of 500
// releases (kvn-preview-data big-library) with M of them installed, each
// row holding the whole signed catalog. Each figure comes with the peak
// resident memory of the catalog-cli process (counter peak_MB) and is read
// against "catalog-cli settings-read" in the same run, which touches no
// library. Goal: "state" at M = 500 costs at most twice "state" at M = 1 and
// peaks under 30 MB; "install" onto 499 rows at most twice "install" onto
// none (beside its same-project pass over the rows, which reads them in SQL).
//
// The data folders are made once (KVN_BENCH_DIR, else the temporary folder,
// in kvn-library-bench) and kept. KVN_BENCH_LAUNCHER names another
// korvane-launcher to measure instead of the build's (an older build, say).
//
//   bench_library_size [--benchmark_filter=State]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Run {
  int status = -1;
  double peak_mb = 0;
  double cpu_ms = 0;  // the child's user and system time
};

// Runs the program with LOCALAPPDATA set, its standard output to `out`.
Run run(const std::vector<std::string>& args, const std::string& local_app_data, const std::string& out = "/dev/null") {
  std::vector<std::string> env_text{"LOCALAPPDATA=" + local_app_data};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("LOCALAPPDATA=")) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Run result;
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.status = status;
    result.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    result.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

fs::path scratch() {
  const char* dir = std::getenv("KVN_BENCH_DIR");
  return (dir ? fs::path(dir) : fs::temp_directory_path()) / "kvn-library-bench";
}

// One big-library data folder per number of installs, made on first use in
// the scratch folder (KVN_BENCH_DIR, else the temporary folder) and kept for
// the next runs: 500 rows of a 300 KB catalog take a while to write.
struct Data {
  fs::path root;
  nlohmann::json info;
  explicit Data(int installs) : root(scratch() / ("installs-" + std::to_string(installs))) {
    const fs::path made_file = root / "preview.json";
    if (fs::exists(root / "library.sqlite.kept")) {
      std::ifstream in(made_file);
      info = nlohmann::json::parse(in, nullptr, false);
      if (info.is_object()) return;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    Run made = run({KVN_PREVIEW_DATA_EXE, "big-library", (root / "d").string(), std::to_string(installs)}, "",
                   made_file.string());
    if (made.status != 0) throw std::runtime_error("kvn-preview-data big-library failed");
    std::ifstream in(made_file);
    info = nlohmann::json::parse(in);
    std::ofstream(root / "install.json") << nlohmann::json{{"id", info["installable"]}}.dump();
    fs::copy_file(library() / "library.sqlite", root / "library.sqlite.kept");
  }
  std::string local_app_data() const { return info["localAppData"].get<std::string>(); }
  fs::path library() const { return info["library"].get<std::string>(); }
  // The library as it was made: the row the last install added and its folder
  // gone. The copy is flushed here, or the install's commit would pay for
  // writing the whole file out.
  void reset_library() const {
    const fs::path file = library() / "library.sqlite";
    fs::copy_file(root / "library.sqlite.kept", file, fs::copy_options::overwrite_existing);
    if (int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    std::error_code ec;
    fs::remove_all(library() / "releases" / info["installable"].get<std::string>(), ec);
    fs::remove(library() / "install.lock", ec);
  }
};

const Data& data(int installs) {
  static std::map<int, std::unique_ptr<Data>> made;
  auto& d = made[installs];
  if (!d) d = std::make_unique<Data>(installs);
  return *d;
}

std::string launcher() {
  const char* other = std::getenv("KVN_BENCH_LAUNCHER");
  return other && *other ? other : KVN_LAUNCHER_EXE;
}

// The highest peak, and the child's processor time per run (steadier than
// the wall clock on a machine shared with other work).
struct Figures {
  std::vector<double> peaks;
  double cpu_ms = 0;
  void add(const Run& r) {
    peaks.push_back(r.peak_mb);
    cpu_ms += r.cpu_ms;
  }
};

void report(benchmark::State& state, const Figures& figures) {
  if (figures.peaks.empty()) return;
  state.counters["peak_MB"] = *std::max_element(figures.peaks.begin(), figures.peaks.end());
  state.counters["cpu_ms"] = figures.cpu_ms / static_cast<double>(figures.peaks.size());
}

// One run before the measured ones: the figures are of a warm file cache,
// as the window's polls find it.
void warm_up(const Data& d, const char* action) { run({launcher(), "catalog-cli", action}, d.local_app_data()); }

void BM_SettingsRead(benchmark::State& state) {
  const Data& d = data(1);
  warm_up(d, "settings-read");
  Figures figures;
  for (auto _ : state) {
    Run r = run({launcher(), "catalog-cli", "settings-read"}, d.local_app_data());
    if (r.status != 0) return state.SkipWithError("settings-read failed");
    figures.add(r);
  }
  report(state, figures);
}

void BM_State(benchmark::State& state) {
  const Data& d = data(static_cast<int>(state.range(0)));
  const std::string reply = (d.root / "state.json").string();
  warm_up(d, "state");
  Figures figures;
  for (auto _ : state) {
    Run r = run({launcher(), "catalog-cli", "state"}, d.local_app_data(), reply);
    if (r.status != 0) return state.SkipWithError("state failed");
    figures.add(r);
  }
  std::ifstream in(reply);
  const auto value = nlohmann::json::parse(in, nullptr, false);
  if (!value.is_object() || value["installed"].size() != static_cast<std::size_t>(state.range(0)) ||
      !value["error"].is_null())
    return state.SkipWithError("the state reply does not list every install");
  report(state, figures);
}

void BM_Install(benchmark::State& state) {
  const Data& d = data(static_cast<int>(state.range(0)));
  const std::string request = (d.root / "install.json").string();
  const std::string reply = (d.root / "install-reply.json").string();
  Figures figures;
  for (auto _ : state) {
    state.PauseTiming();
    d.reset_library();
    state.ResumeTiming();
    Run r = run({launcher(), "catalog-cli", "install", request}, d.local_app_data(), reply);
    if (r.status != 0) return state.SkipWithError("install failed");
    figures.add(r);
  }
  std::ifstream in(reply);
  const auto value = nlohmann::json::parse(in, nullptr, false);
  if (!value.is_object() || value["installed"].size() != static_cast<std::size_t>(state.range(0)) + 1)
    return state.SkipWithError("the install's reply does not list every install");
  report(state, figures);
}

// The install's same-project pass alone, in this process: the WHERE of its
// UPDATE over the rows an install onto them meets (as a count, so nothing
// is written), for an install's figure to be read with and without it.
void BM_SameProjectPass(benchmark::State& state) {
  const Data& d = data(static_cast<int>(state.range(0)));
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((d.root / "library.sqlite.kept").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return state.SkipWithError("cannot open the library");
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT count(*) FROM installed_releases WHERE "
                     "json_extract(CASE WHEN json_valid(payload) THEN payload END,'$.publicKey')=?1 AND "
                     "json_extract(CASE WHEN json_valid(payload) THEN payload END,'$.release.projectId')=?2 AND "
                     "json_extract(CASE WHEN json_valid(payload) THEN payload END,'$.release.game')=?3",
                     -1, &query, nullptr);
  const std::string key = d.info["publicKey"].get<std::string>();
  sqlite3_bind_text(query, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(query, 2, "1a2b3c4d-0000-4000-8000-000000000000", -1, SQLITE_STATIC);
  sqlite3_bind_text(query, 3, "ZARO26", -1, SQLITE_STATIC);
  for (auto _ : state) {
    if (sqlite3_step(query) != SQLITE_ROW) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    sqlite3_reset(query);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
}

BENCHMARK(BM_SettingsRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_State)->Arg(1)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Install)->Arg(0)->Arg(499)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_SameProjectPass)->Arg(0)->Arg(499)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
