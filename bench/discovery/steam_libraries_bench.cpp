// How the Steam step grows with the libraries a libraryfolders.vdf lists:
// the step over L library folders (each with an empty steamapps folder, so
// every one is opened and listed), against the floor of the same work in
// the same run: reading the file's pairs and listing each steamapps folder,
// with no de-duplication. A linear step keeps the ratio the same at every L
// (per library the lines show the same time); a step that compares every
// path with every other falls behind as L grows.
//
//   discovery_bench --benchmark_filter=Steam
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "discovery/discovery_host.h"
#include "discovery/game_discovery.h"
#include "discovery/steam_libraries.h"
#include "discovery/title_update_feed.h"

namespace fs = std::filesystem;

namespace {

// One Steam root whose libraryfolders.vdf lists `count` library folders,
// written on first use and removed when the program ends.
struct SteamTree {
  fs::path root;
  explicit SteamTree(int count) {
    char pattern[] = "/tmp/kvn-steam-bench-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    root = pattern;
    fs::create_directories(root / "Steam" / "steamapps");
    std::ofstream vdf(root / "Steam" / "steamapps" / "libraryfolders.vdf");
    vdf << "\"libraryfolders\"\n{\n";
    for (int i = 0; i < count; ++i) {
      const fs::path library = root / "libraries" / ("SteamLibrary" + std::to_string(i));
      fs::create_directories(library / "steamapps");
      vdf << "\t\"" << i << "\"\n\t{\n\t\t\"path\"\t\t\"" << library.string() << "\"\n\t\t\"label\"\t\t\"\"\n\t}\n";
    }
    vdf << "}\n";
  }
  ~SteamTree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const SteamTree& steam_tree(int count) {
  static std::map<int, std::unique_ptr<SteamTree>> trees;
  auto& tree = trees[count];
  if (!tree) {
    // The feed is never asked here, but keep it off the network all the same.
    kvn::discovery::TitleUpdateFeedConfig offline = kvn::discovery::builtin_title_update_feed_config();
    offline.zaro26_address = offline.zaro27_address = "http://127.0.0.1:9/";
    offline.data_dir = [] { return std::optional<fs::path>(); };
    kvn::discovery::configure_default_title_update_feed(offline);
    tree = std::make_unique<SteamTree>(count);
  }
  return *tree;
}

void BM_steam_libraries(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const SteamTree& tree = steam_tree(count);
  kvn::discovery::DiscoveryHost host;
  host.env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "ProgramFiles(x86)") return tree.root.string();
    return std::nullopt;
  };
  for (auto _ : state) {
    kvn::discovery::DiscoveryContext context;
    context.host = &host;
    context.edition = 2;
    kvn::discovery::scan_steam_libraries(context);
    benchmark::DoNotOptimize(context.candidates);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_steam_floor(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const SteamTree& tree = steam_tree(count);
  const fs::path vdf = tree.root / "Steam" / "steamapps" / "libraryfolders.vdf";
  for (auto _ : state) {
    std::ifstream in(vdf, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t listed = 0;
    for (const auto& [key, value] : kvn::discovery::read_quoted_pairs(text)) {
      if (key != "path") continue;
      std::error_code ec;
      for (fs::directory_iterator it(fs::path(value) / "steamapps", ec), end; !ec && it != end; it.increment(ec)) ++listed;
      ++listed;
    }
    benchmark::DoNotOptimize(listed);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_steam_libraries)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_steam_floor)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
