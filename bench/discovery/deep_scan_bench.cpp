// How fast the deep drive scan walks: entries per second over a synthetic
// tree of 200,000 folders (with a few files among them), with the scan's
// limits lifted so it walks everything, against `find -xdev` printing the
// same tree in the same run, and the bare platform walk for reference. The
// tree is written to a temporary folder on first use and removed at exit.
//
//   discovery_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "discovery/deep_scan.h"
#include "discovery/discovery_host.h"
#include "discovery/game_discovery.h"
#include "discovery/title_update_feed.h"
#include "platform/dir_walk.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTop = 20, kMiddle = 100, kLeaves = 100;  // 200,000 leaf folders
constexpr int kFilesPerMiddle = 10;

std::int64_t g_entries = 0;  // everything below and including the root

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + path);
  ++g_entries;
}

void write_tree(const fs::path& root) {
  ++g_entries;  // the root
  for (int t = 0; t < kTop; ++t) {
    std::string top = (root / ("top" + std::to_string(t))).string();
    make_dir(top);
    for (int m = 0; m < kMiddle; ++m) {
      std::string middle = top + "/m" + std::to_string(m);
      make_dir(middle);
      for (int l = 0; l < kLeaves; ++l) make_dir(middle + "/leaf" + std::to_string(l));
      for (int f = 0; f < kFilesPerMiddle; ++f) {
        int fd = ::open((middle + "/file" + std::to_string(f) + ".dat").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("create file");
        ::close(fd);
        ++g_entries;
      }
    }
  }
}

// The tree, written on first use and removed when the program ends.
struct Tree {
  fs::path root;
  Tree() {
    // The feed is never asked here, but keep it off the network all the same.
    kvn::discovery::TitleUpdateFeedConfig offline = kvn::discovery::builtin_title_update_feed_config();
    offline.zaro26_address = offline.zaro27_address = "http://127.0.0.1:9/";
    offline.data_dir = [] { return std::optional<fs::path>(); };
    kvn::discovery::configure_default_title_update_feed(offline);
    char pattern[] = "/tmp/kvn-discovery-bench-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    root = pattern;
    write_tree(root);
    std::fprintf(stderr, "tree: %lld entries under %s\n", static_cast<long long>(g_entries), root.c_str());
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const fs::path& tree() {
  static const Tree t;
  return t.root;
}

void BM_deep_scan(benchmark::State& state) {
  const fs::path& root = tree();
  kvn::discovery::DiscoveryHost host = kvn::discovery::system_discovery_host();
  host.deep_scan.deadline = std::chrono::hours(1);
  host.deep_scan.folder_budget = 1u << 30;
  for (auto _ : state) {
    kvn::discovery::DiscoveryContext context;
    context.host = &host;
    context.edition = 2;
    kvn::discovery::deep_scan_drives(context, {{root.string(), true}});
    if (context.truncated || !context.inaccessible_locations.empty()) {
      state.SkipWithError("the scan did not walk the whole tree");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * g_entries);
}

void BM_walk_tree(benchmark::State& state) {
  const fs::path& root = tree();
  for (auto _ : state) {
    std::int64_t seen = 0;
    kvn::platform::walk_tree(
        root, {.one_file_system = true},
        [&](const kvn::platform::WalkEntry&) {
          ++seen;
          return kvn::platform::WalkStep::next;
        },
        [](std::string_view, std::string_view) { return kvn::platform::WalkStep::next; });
    if (seen != g_entries) {
      state.SkipWithError("the walk missed entries");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * g_entries);
}

void BM_find_xdev(benchmark::State& state) {
  const std::string command = "find '" + tree().string() + "' -xdev > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("find failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * g_entries);
}

BENCHMARK(BM_deep_scan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_find_xdev)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_walk_tree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
