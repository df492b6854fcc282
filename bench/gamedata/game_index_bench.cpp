// Indexing a large installation: build_game_index over 20,000 archives
// (content archives and superbundles only sized, a few hundred MiB of
// tables of contents and catalogs hashed) against the pair of standard tools
// doing the same work in the same run: `find` listing the tree and
// `openssl dgst -sha256` hashing the same files. The installation is
// written to a temporary folder at start and removed at the end.
//
//   gamedata_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "gamedata/game_index.h"

namespace fs = std::filesystem;

namespace {

constexpr int kArchives = 20000;
constexpr int kHashedArchives = 1000;            // .toc and .cat
constexpr std::size_t kHashedBytes = 300 * 1024;  // each: about 293 MiB in all
constexpr int kFolders = 100;

fs::path g_root;

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    throw std::runtime_error("cannot write " + path.string());
}

void write_sparse(const fs::path& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot size " + path.string());
  ::close(fd);
}

// An installation shaped like the game's: archives spread over catalog
// folders two levels below Data and Patch.
void write_installation(const fs::path& root) {
  std::string exe = "MZ";
  exe.resize(4 * 1024 * 1024, '\x90');
  write_bytes(root / "ZARO26.exe", exe);
  std::string layout("\x00\xd1\xce\x01", 4);
  layout.append(552, '\0');
  layout.append("\x82\x01\x00", 3);  // an empty root dictionary
  write_bytes(root / "Data/layout.toc", layout);
  write_bytes(root / "Patch/layout.toc", layout);

  std::mt19937_64 random(42);
  std::string content(kHashedBytes, '\0');
  for (int i = 0; i < kArchives; ++i) {
    const char* half = i % 3 == 0 ? "Patch" : "Data";
    const fs::path folder = root / half / "Win32" / fmt::format("package_{:02}", i % kFolders) / fmt::format("cat_{}", i % 7);
    fs::create_directories(folder);
    if (i % (kArchives / kHashedArchives) == 0) {
      for (std::size_t k = 0; k + 8 <= content.size(); k += 8) {
        std::uint64_t word = random();
        std::memcpy(content.data() + k, &word, 8);
      }
      write_bytes(folder / fmt::format("t{}.{}", i, i % 2 == 0 ? "toc" : "cat"), content);
    } else {
      write_sparse(folder / fmt::format("cas_{:05}.{}", i, i % 2 == 0 ? "cas" : "sb"), off_t{256} << 20);
    }
  }
}

void BM_build_game_index(benchmark::State& state) {
  for (auto _ : state) {
    auto index = kvn::gamedata::build_game_index(g_root);
    if (!index) {
      state.SkipWithError(index.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(index->fingerprint);
    state.counters["files"] = static_cast<double>(index->files.size());
  }
}

// The same listing and hashing by the standard tools.
void BM_find_and_openssl(benchmark::State& state) {
  const std::string root = g_root.string();
  const std::string command = fmt::format(
      "find '{0}' > /dev/null && find '{0}' -type f \\( -name '*.toc' -o -name '*.cat' -o -name '*.exe' \\) -print0 "
      "| xargs -0 openssl dgst -sha256 > /dev/null",
      root);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("find or openssl failed");
      return;
    }
  }
}

BENCHMARK(BM_build_game_index)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_find_and_openssl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char pattern[] = "/tmp/kvn-gamedata-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  g_root = pattern;
  int rc = 0;
  try {
    write_installation(g_root);
    // Both contenders read from a warm page cache.
    (void)kvn::gamedata::build_game_index(g_root);
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return rc;
}
