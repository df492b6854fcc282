// A whole cloud install from the stand-in distribution service on
// 127.0.0.1 (ticket, transfer, SHA-256, extraction, package check, rename,
// library row), each stage's share of the time, against what a user would
// do by hand with the same archive from the same server in the same run:
//   curl -o + openssl dgst -sha256 + unzip -q      (goal: install <= 1.3 x that sum)
// and the peak memory of the install for a small and a large archive
// (goal: flat with archive size). The release packages (2,000 files, about
// 1 GiB, and 2,000 files, about 64 MiB) are made once in a scratch folder
// (KVN_BENCH_DIR, else the system's temporary folder) and kept between runs.
//
// Thousands of small files, where the cost is per file rather than per byte:
// a release of 5,008 files in 50 folders, about 14 MB, against
//   curl -o + sha256sum + unzip -q + sha256sum of every extracted file
//                                                  (goal: install <= 1.3 x that sum)
// The counters say the same without the transfer on either side
// (ratio_local: the install less its ticket and transfer, against the tools
// less curl), which is what a folder catalog's install costs.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service.h"
#include "store/download_ticket.h"
#include "store/release_install.h"

namespace fs = std::filesystem;

namespace {

using OrderedJson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
// The small-file release: 5,000 data files of 2,800 bytes in 50 folders,
// with the seven required files and the manifest.
constexpr int kSmallFiles = 5000;
constexpr std::size_t kSmallFileBytes = 2800;
constexpr int kSmallFilesPerFolder = 100;
const std::string kId = "5f2e4b1c-9a8d-4e7f-b6a5-0c1d2e3f4a5b";
const std::string kBuild = "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283";
const std::string kProject = "7d7f8a52-3c1e-4f55-9a0b-1d2e3f405162";

fs::path scratch() {
  const char* dir = std::getenv("KVN_BENCH_DIR");
  fs::path p = dir ? fs::path(dir) : fs::temp_directory_path() / "kvn-install-bench";
  fs::create_directories(p);
  return p;
}

std::string hex(const unsigned char* bytes, unsigned int n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  return hex(digest, n);
}

// Bytes that compress to about half, as game assets mixed with text tend to.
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

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A package that passes the package check: the required files, `count`
// data files of `file_bytes` each, `per_folder` to a folder, and the
// manifest listing them; zipped with deflate from the files on disk (never
// all in memory).
fs::path release_archive(std::size_t file_bytes, int count = kFiles, int per_folder = 100) {
  const fs::path archive =
      scratch() / ("release-" + std::to_string(file_bytes) + "-" + std::to_string(count) + "-" + std::to_string(per_folder) + ".zip");
  if (fs::exists(archive)) return archive;
  const fs::path package = scratch() / "package-build";
  fs::remove_all(package);
  std::vector<std::pair<std::string, std::string>> small = {
      {"Play.exe", "MZ runner"},
      {"Play.cmd", "@echo off\r\nPlay.exe --play\r\n"},
      {"Package/profile.json", R"({"schemaVersion":2,"directLaunch":{"runtime":"prepared-hoarfell"}})"},
      {"Package/direct.json", R"({"schemaVersion":1})"},
      {"Package/Prepared Files/prepared.json", R"({"schema":1})"},
      {"Install Files/Live Editor/Launcher.exe", "MZ launcher"},
      {"Install Files/Live Editor/ZaroLiveEditor.dll", "MZ editor"},
  };
  OrderedJson files = OrderedJson::array();
  std::vector<std::string> names;
  for (const auto& [name, content] : small) {
    write(package / name, content);
    files.push_back({{"path", name}, {"bytes", content.size()}, {"sha256", sha256(content)}});
    names.push_back(name);
  }
  for (int i = 0; i < count; ++i) {
    const std::string name =
        "Install Files/Project Files/part" + std::to_string(i / per_folder) + "/file" + std::to_string(i) + ".bin";
    const std::string content = block(file_bytes, static_cast<std::uint64_t>(i) + 7);
    write(package / name, content);
    files.push_back({{"path", name}, {"bytes", content.size()}, {"sha256", sha256(content)}});
    names.push_back(name);
  }
  OrderedJson manifest = {
      {"schemaVersion", 1}, {"game", "ZARO26"}, {"projectId", kProject}, {"buildId", kBuild}, {"files", files}};
  write(package / "Package/manifest.json", manifest.dump(2));
  names.push_back("Package/manifest.json");

  fs::path temp = archive;
  temp += ".partial";
  int error = 0;
  zip_t* za = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& name : names) {
    const std::string file = (package / name).string();
    zip_source_t* src = zip_source_file(za, file.c_str(), 0, -1);
    zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  fs::rename(temp, archive);
  fs::remove_all(package);
  return archive;
}

void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The largest resident set since the last reset, in MiB (Linux's /proc).
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The install against the tools by hand. `small_files`: the reference hashes
// with sha256sum, the archive and then every extracted file.
void install_vs_tools(benchmark::State& state, const fs::path& archive, bool small_files) {
  const std::uint64_t archive_bytes = fs::file_size(archive);

  kvn::fake::FakeService service;
  OrderedJson metadata = {{"id", kId},
                          {"projectId", kProject},
                          {"buildId", kBuild},
                          {"title", "Benchmark"},
                          {"description", "A large release."},
                          {"version", "1.0.0"},
                          {"author", "Bench"},
                          {"category", "main"},
                          {"sortOrder", 0},
                          {"coverDataUrl", nullptr},
                          {"archive", "release.zip"},
                          {"game", "ZARO26"},
                          {"liveEditorVersion", "26.1.0"},
                          {"titleUpdate", nullptr}};
  service.add_release(metadata, archive);
  service.accept_token("bench-token");
  if (!service.start()) {
    state.SkipWithError("cannot listen on 127.0.0.1");
    return;
  }
  kvn::store::InstallConfig config;
  config.service.base_address = service.base_address();
  config.publisher_key = service.public_key_hex();
  std::map<std::string, Clock::time_point> at;
  config.stage_watcher = [&](std::string_view point) { at.emplace(std::string(point), Clock::now()); };

  const fs::path library = scratch() / "library";
  const fs::path data = scratch() / "data";
  const fs::path by_hand = scratch() / "by-hand";
  std::map<std::string, double> share_sum;
  double ours_sum = 0, tools_sum = 0, curl_sum = 0, hash_each_sum = 0, peak = 0;

  for (auto _ : state) {
    fs::remove_all(library);
    fs::remove_all(by_hand);
    fs::create_directories(by_hand);
    at.clear();

    reset_peak_rss();
    auto client = kvn::store::open_api_client(config.service);
    if (!client) {
      state.SkipWithError(client.error().c_str());
      return;
    }
    const auto start = Clock::now();
    auto installed = kvn::store::start_cloud_install(*client, library, config.publisher_key, "bench-token", kId, data, config);
    const auto end = Clock::now();
    if (!installed) {
      state.SkipWithError(installed.error().c_str());
      return;
    }
    peak = std::max(peak, peak_rss_mib());
    const double ours = seconds(end - start);

    const auto tools_start = Clock::now();
    const std::string file = (by_hand / "release.zip").string();
    const std::string out = (by_hand / "out").string();
    run_or_throw("curl -s -f -o '" + file + "' '" + service.catalog_source() + "/release.zip'");
    const auto curl_end = Clock::now();
    if (small_files) {
      run_or_throw("sha256sum '" + file + "' >/dev/null");
      run_or_throw("unzip -q '" + file + "' -d '" + out + "'");
      const auto hash_each_start = Clock::now();
      run_or_throw("cd '" + out + "' && find . -type f -print0 | xargs -0 sha256sum >/dev/null");
      hash_each_sum += seconds(Clock::now() - hash_each_start);
    } else {
      run_or_throw("openssl dgst -sha256 '" + file + "' >/dev/null");
      run_or_throw("unzip -q '" + file + "' -d '" + out + "'");
    }
    const double tools = seconds(Clock::now() - tools_start);
    curl_sum += seconds(curl_end - tools_start);

    share_sum["ticket"] += seconds(at["download"] - start);
    share_sum["transfer"] += seconds(at["verify"] - at["download"]);
    share_sum["sha256"] += seconds(at["extract"] - at["verify"]);
    share_sum["extract"] += seconds(at["extracted"] - at["extract"]);
    share_sum["check"] += seconds(at["placed"] - at["validate"]);
    share_sum["finalize"] += seconds(at["installed"] - at["finalize"]);
    ours_sum += ours;
    tools_sum += tools;
    state.SetIterationTime(ours);
  }
  fs::remove_all(library);
  fs::remove_all(by_hand);
  const double n = static_cast<double>(state.iterations());
  state.counters["archive_MiB"] = static_cast<double>(archive_bytes) / (1 << 20);
  state.counters["install_s"] = ours_sum / n;
  state.counters["tools_s"] = tools_sum / n;
  state.counters["ratio"] = ours_sum / tools_sum;
  // Both sides without the transfer: the install less its ticket and
  // transfer, the tools less curl.
  state.counters["ratio_local"] = (ours_sum - share_sum["ticket"] - share_sum["transfer"]) / (tools_sum - curl_sum);
  state.counters["curl_s"] = curl_sum / n;
  if (small_files) {
    // Against sha256sum of the archive and unzip -q alone, without hashing
    // every extracted file: what the install costs beyond a bare unpacking.
    state.counters["hash_each_s"] = hash_each_sum / n;
    state.counters["ratio_unzip_only"] =
        (ours_sum - share_sum["ticket"] - share_sum["transfer"]) / (tools_sum - curl_sum - hash_each_sum);
  }
  state.counters["peak_rss_MiB"] = peak;
  for (const auto& [stage, total] : share_sum) state.counters["share_" + stage] = total / ours_sum;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive_bytes));
}

void BM_cloud_install_vs_tools(benchmark::State& state) {
  install_vs_tools(state, release_archive(static_cast<std::size_t>(state.range(0))), false);
}

void BM_small_files_install_vs_tools(benchmark::State& state) {
  install_vs_tools(state, release_archive(kSmallFileBytes, kSmallFiles, kSmallFilesPerFolder), true);
}

}  // namespace

// 2,000 files of 32 KiB (about 64 MiB) and of 512 KiB (about 1 GiB).
BENCHMARK(BM_cloud_install_vs_tools)
    ->Arg(32 << 10)
    ->Arg(512 << 10)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// 5,008 files in 50 folders, about 14 MB.
BENCHMARK(BM_small_files_install_vs_tools)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

BENCHMARK_MAIN();
