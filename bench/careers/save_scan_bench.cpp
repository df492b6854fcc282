// The cost of decoding a large career save: check_career_save over a
// container of 256 MiB whose one table database sits at the very end, so
// the signature scan walks the whole buffer. Two fillers: random bytes, and
// the worst case for a first-byte search, every byte the signature's first
// letter. References in the same run: the plain scan that compares 8 bytes
// at every offset, glibc's memmem over the same buffer, and a read of the
// whole buffer at memory speed (glibc's memchr for a byte it does not hold),
// which is what the check should stay near on either filler.
//
// A second case is a crafted save of 16 MiB made of table databases whose
// 4,096 directory entries all point at one teams table of 255 fields. Each
// table offset is decoded once per database: on an 8-core build machine the
// check took about 57 ms for this save, where decoding the table again for
// every directory entry took about 9.5 s.
//
//   careers_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "careers/save_container.h"

namespace {

constexpr std::size_t kSize = 256u << 20;
const char kSignature[8] = {'D', 'B', 0, 8, 0, 0, 0, 0};

std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k) & 0xff);
  return out;
}

// A database holding one teams table (id "lyxL") of 100 rows with a 32-bit
// team id.
std::string database() {
  std::string table = le32(0) + le32(4) + std::string(10, '\0') + std::string("\x64\x00", 2) + le32(0) + '\x01' +
                      std::string(11, '\0') + le32(1) + le32(0) + "mCXg" + le32(32);
  for (std::uint32_t r = 0; r < 100; ++r) table += le32(r);
  std::string out(kSignature, 8);
  out += le32(static_cast<std::uint32_t>(28 + 8 + table.size())) + le32(0) + le32(1) + le32(0) + "lyxL" + le32(0) + le32(0);
  return out + table;
}

std::string save(char filler) {
  std::string head = "HFCHUNKS" + std::string(2, '\0') + le32(4) + le32(0) + "big!" + std::string("SaveType_Career\0", 16);
  std::string db = database();
  std::string bytes = head;
  bytes.resize(kSize - db.size(), filler);
  if (filler == 0) {
    std::mt19937_64 random(7);
    for (std::size_t i = head.size(); i + 8 <= bytes.size(); i += 8) {
      std::uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
  }
  return bytes + db;
}

// A database whose `entries` directory entries all name the teams table at
// offset 0: one row of 4 bytes and 255 fields of 32 bits at bit 0.
std::string shared_offset_database(std::uint32_t entries) {
  constexpr std::uint32_t kFields = 255;
  std::string table = le32(0) + le32(4) + std::string(10, '\0') + std::string("\x01\x00", 2) + le32(0) +
                      static_cast<char>(kFields) + std::string(11, '\0');
  for (std::uint32_t q = 0; q < kFields; ++q) table += le32(1) + le32(0) + (q == 0 ? "mCXg" : "zzzz") + le32(32);
  table += le32(7);
  std::string directory;
  for (std::uint32_t e = 0; e < entries; ++e) directory += std::string("lyxL") + le32(0);
  directory += le32(0);
  std::string out(kSignature, 8);
  const auto size = static_cast<std::uint32_t>(24 + directory.size() + table.size());
  out += le32(size) + le32(0) + le32(entries) + le32(0);
  return out + directory + table;
}

const std::string& shared_offset_save() {
  static const std::string s = [] {
    std::string bytes = "HFCHUNKS" + std::string(2, '\0') + le32(4) + le32(0) + "big!" +
                        std::string("SaveType_Career\0", 16);
    const std::string db = shared_offset_database(4096);
    while (bytes.size() + db.size() <= (16u << 20)) bytes += db;
    return bytes;
  }();
  return s;
}

void BM_CheckCareerSave_SharedTableOffsets(benchmark::State& state) {
  const std::string& bytes = shared_offset_save();
  for (auto _ : state) {
    auto result = kvn::careers::check_career_save(bytes);
    if (!result || result->tables.size() != 1) state.SkipWithError("the save did not decode");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CheckCareerSave_SharedTableOffsets)->Unit(benchmark::kMillisecond);

const std::string& random_save() {
  static const std::string s = save(0);
  return s;
}
const std::string& letter_save() {
  static const std::string s = save('D');
  return s;
}

void check(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    auto result = kvn::careers::check_career_save(bytes);
    if (!result || result->tables.size() != 1) state.SkipWithError("the save did not decode");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void plain_scan(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    std::size_t hits = 0;
    for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) hits += std::memcmp(bytes.data() + i, kSignature, 8) == 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void memmem_scan(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    const void* hit = ::memmem(bytes.data(), bytes.size(), kSignature, 8);
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Every byte read once: memchr for a byte value that neither filler nor
// the database holds.
void memory_read(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    const void* hit = std::memchr(bytes.data(), 0xA5, bytes.size());
    if (hit != nullptr) state.SkipWithError("the buffer holds the absent byte");
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_CheckCareerSave_RandomBytes(benchmark::State& s) { check(s, random_save()); }
void BM_CheckCareerSave_AllFirstLetters(benchmark::State& s) { check(s, letter_save()); }
void BM_PlainScan_RandomBytes(benchmark::State& s) { plain_scan(s, random_save()); }
void BM_PlainScan_AllFirstLetters(benchmark::State& s) { plain_scan(s, letter_save()); }
void BM_Memmem_RandomBytes(benchmark::State& s) { memmem_scan(s, random_save()); }
void BM_Memmem_AllFirstLetters(benchmark::State& s) { memmem_scan(s, letter_save()); }
void BM_MemoryRead_AllFirstLetters(benchmark::State& s) { memory_read(s, letter_save()); }

BENCHMARK(BM_CheckCareerSave_RandomBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScan_RandomBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memmem_RandomBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckCareerSave_AllFirstLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScan_AllFirstLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memmem_AllFirstLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryRead_AllFirstLetters)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
