// Throughput of the store's two bulk paths against the command-line tools
// a user would compare them with, on the same files:
//   file_sha256 of a 1 GiB file     vs  openssl dgst -sha256   (goal: >= 0.95 of its rate)
//   extract_release_archive of a 1 GiB, 2,000-file archive  vs  unzip -q   (goal: at least as fast)
//   the same extraction on four cores  vs  four bsdtar processes, each
//     extracting a quarter of the files of the same archive   (goal: at least as fast)
// How many cores each side gets is set from outside (scripts/bench pins the
// process with taskset); unzip is single-threaded, the extraction uses the
// cores it is given.
// The inputs are made once in a scratch folder (KVN_BENCH_DIR, else the
// system's temporary folder) and kept between runs; files are read from the
// page cache by both sides.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <zip.h>

#include "platform/file_hash.h"
#include "store/release_archive.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr int kArchiveFiles = 2000;

fs::path scratch() {
  const char* dir = std::getenv("KVN_BENCH_DIR");
  fs::path p = dir ? fs::path(dir) : fs::temp_directory_path() / "kvn-store-bench";
  fs::create_directories(p);
  return p;
}

// Bytes that compress to about half: random words with repeated runs, as
// game assets mixed with text tend to.
std::string block(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size;) {
    std::uint64_t word = rng();
    std::size_t run = (word & 3) == 0 ? 64 : 8;
    for (std::size_t k = 0; k < run && i < size; ++k, ++i) out[i] = static_cast<char>(word >> ((k % 8) * 8));
  }
  return out;
}

const fs::path& hash_input() {
  static const fs::path path = [] {
    fs::path p = scratch() / "hash-1gib.bin";
    if (!fs::exists(p) || fs::file_size(p) != kGiB) {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      std::string chunk = block(16 << 20, 1);
      for (std::uint64_t written = 0; written < kGiB; written += chunk.size()) out.write(chunk.data(), chunk.size());
    }
    return p;
  }();
  return path;
}

std::string entry_name(int i) {
  return "Install Files/Project Files/part" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin";
}

const fs::path& archive_input() {
  static const fs::path path = [] {
    fs::path p = scratch() / "release-1gib-2000.zip";
    if (fs::exists(p)) return p;
    fs::path temp = p;
    temp += ".partial";
    int error = 0;
    zip_t* za = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) throw std::runtime_error("zip_open failed");
    const std::size_t per_file = kGiB / kArchiveFiles;
    std::vector<std::string> contents;
    contents.reserve(kArchiveFiles);
    for (int i = 0; i < kArchiveFiles; ++i) {
      contents.push_back(block(per_file, static_cast<std::uint64_t>(i) + 7));
      std::string name = entry_name(i);
      zip_source_t* src = zip_source_buffer(za, contents.back().data(), contents.back().size(), 0);
      zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (index < 0) throw std::runtime_error("zip_file_add failed");
      zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
    fs::rename(temp, p);
    return p;
  }();
  return path;
}

void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void BM_file_sha256(benchmark::State& state) {
  const fs::path& input = hash_input();
  for (auto _ : state) {
    auto digest = kvn::platform::file_sha256(input);
    if (!digest) state.SkipWithError(digest.error().c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
}

void BM_openssl_dgst_sha256(benchmark::State& state) {
  const fs::path& input = hash_input();
  for (auto _ : state) run_or_throw("openssl dgst -sha256 '" + input.string() + "' >/dev/null");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
}

void BM_extract_release_archive(benchmark::State& state) {
  const fs::path& archive = archive_input();
  fs::path out = scratch() / "extract-out";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    auto done = kvn::store::extract_release_archive(archive, out);
    if (!done) state.SkipWithError(done.error().c_str());
  }
  fs::remove_all(out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
}

void BM_unzip_q(benchmark::State& state) {
  const fs::path& archive = archive_input();
  fs::path out = scratch() / "unzip-out";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    run_or_throw("unzip -q '" + archive.string() + "' -d '" + out.string() + "'");
  }
  fs::remove_all(out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
}

// Four lists of entry names, every fourth file in each.
const std::vector<fs::path>& quarter_lists() {
  static const std::vector<fs::path> lists = [] {
    std::vector<fs::path> out;
    for (int k = 0; k < 4; ++k) {
      fs::path p = scratch() / ("bsdtar-list-" + std::to_string(k));
      std::ofstream list(p, std::ios::trunc);
      for (int i = k; i < kArchiveFiles; i += 4) list << entry_name(i) << '\n';
      out.push_back(p);
    }
    return out;
  }();
  return lists;
}

void BM_bsdtar_four_quarters(benchmark::State& state) {
  const fs::path& archive = archive_input();
  const auto& lists = quarter_lists();
  fs::path out = scratch() / "bsdtar-out";
  std::string command = "(";
  for (int k = 0; k < 4; ++k) {
    fs::path part = out / std::to_string(k);
    command += "bsdtar -xf '" + archive.string() + "' -C '" + part.string() + "' -T '" + lists[k].string() + "' & ";
  }
  command += "wait) && test -f '" + (out / "3" / entry_name(3)).string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    for (int k = 0; k < 4; ++k) fs::create_directories(out / std::to_string(k));
    state.ResumeTiming();
    run_or_throw(command);
  }
  fs::remove_all(out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
}

}  // namespace

BENCHMARK(BM_file_sha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_openssl_dgst_sha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_extract_release_archive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_unzip_q)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_bsdtar_four_quarters)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

BENCHMARK_MAIN();
