// Start-to-exit time of "catalog-cli progress" against /bin/true started the
// same way: the launcher's own start-up should add only a few milliseconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// The strings are taken by value because argv holds pointers into them, so they must live and stay
// unchanged until the spawn is done. argv[0] doubles as the path: posix_spawn does no PATH search.
static void run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 1 is redirected, so the child's output stays out of the benchmark's report.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status;
    // Waiting makes the timing cover the child's exit and reaps it.
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

static void BM_BinTrue(benchmark::State& state) {
  for (auto _ : state) run({"/bin/true"});
}

static void BM_CatalogCliProgress(benchmark::State& state) {
  char dir[] = "/tmp/kvn-bench-XXXXXX";
  // Set before the loop, since run() hands environ to each child. mkdtemp fills in the X's in
  // place, hence the writable array.
  setenv("LOCALAPPDATA", mkdtemp(dir), 1);
  for (auto _ : state) run({KVN_LAUNCHER_EXE, "catalog-cli", "progress"});
  rmdir(dir);
}

BENCHMARK(BM_BinTrue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogCliProgress)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
