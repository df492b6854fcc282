// Reading a catalog of 1000 releases with long change lists (just under
// 8 MiB) as records, against building nlohmann::json's DOM of the same bytes
// and against our own generic value builder. Allocations are counted by a
// replaced global operator new and reported per iteration.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "distribution/catalog.h"
#include "json/value_reader.h"

namespace {

// Running totals that are never reset: run() takes the difference around each call. Relaxed order
// is enough, as no other data is published through them.
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_bytes{0};

}  // namespace

// Replaces the allocator for the whole program, so library code using operator new is counted too.
// Sizes are added as requested and never subtracted on delete, so the total is allocation traffic,
// not peak use.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(size, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhaustion here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms must pair with the malloc above, because the compiler may call the sized one.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::string make_catalog() {
  std::string out = R"({"schemaVersion":1,"releases":[)";
  for (int r = 0; r < 1000; ++r) {
    if (r) out += ',';
    out += fmt::format(
        R"({{"id":"0b7c5b8e-0000-4000-8000-{:012d}","projectId":"project-{}","buildId":"1c8d6c9f-0000-4000-8000-{:012d}",)"
        R"("title":"Сезон 2025 — обновление составов №{}","description":"Полное обновление составов, трансферов и тренеров. \u00e9\n",)"
        R"("version":"1.{}.0","author":"KORVANE","category":"main","sortOrder":{},"coverDataUrl":null,"archive":"releases/{}.zip",)"
        R"("archiveBytes":{},"sha256":"{}","manifestSha256":"{}","game":"ZARO26","liveEditorVersion":"26.1.0",)"
        R"("titleUpdate":"TU{}","snapshot":"2025-{:02d}","changes":{{"fromVersion":"1.{}.0","compared":true,"notes":[)",
        r, r, r, r, r, r - 500, r, 1000000 + r, std::string(64, 'a'), std::string(64, 'b'), r % 20, r % 12 + 1, r);
    for (int i = 0; i < 30; ++i) out += fmt::format(R"({}"Исправлены составы клубов лиги номер {} и их форма")", i ? "," : "", i);
    out += R"(],"snapshot":{"from":"2024-12","to":"2025-01"},"liveEditor":null,"titleUpdate":{"from":"TU4","to":"TU5"},)";
    out += R"("clubsUpdated":120,"transferCount":300,"transfers":[)";
    for (int i = 0; i < 40; ++i)
      out += fmt::format(R"({}{{"player":"Игрок Номер {}","rating":{},"from":"Клуб {}","to":"Клуб {}"}})", i ? "," : "", i, 60 + i % 30, i, i + 1);
    out += R"(],"managerCount":12,"managers":[)";
    for (int i = 0; i < 12; ++i)
      out += fmt::format(R"({}{{"team":"Команда {}","from":"Тренер {}","to":null}})", i ? "," : "", i, i);
    out += R"(],"leaguesAdded":["Лига A","Лига B"],"leaguesRemoved":[],"teamsAddedCount":3,"teamsAdded":["X","Y","Z"],)";
    // Not passed through fmt, so braces are single here: the last two close publisherNote and the
    // release.
    out += R"("teamsRemovedCount":0,"teamsRemoved":[]},"publisherNote":{"unknown":[1,2,3,{"deep":[[[true]]]}]}})";
  }
  out += "]}";
  return out;
}

// Built on the first call and shared by all three benchmarks, so they parse identical bytes.
const std::string& catalog() {
  static const std::string text = make_catalog();
  return text;
}

template <class F>
void run(benchmark::State& state, F&& body) {
  // Fetched before the loop, which keeps building the text out of both the time and the counts.
  const std::string& text = catalog();
  std::size_t allocations = 0, bytes = 0;
  for (auto _ : state) {
    std::size_t a0 = g_allocations.load(), b0 = g_bytes.load();
    // The parsed result is a local of body, so destroying it is part of the measured time.
    body(text);
    allocations += g_allocations.load() - a0;
    bytes += g_bytes.load() - b0;
  }
  auto n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  // Plain counters are reported as given, so the per-iteration average is worked out here.
  state.counters["allocs"] = static_cast<double>(allocations) / n;
  state.counters["alloc_MiB"] = static_cast<double>(bytes) / n / (1024.0 * 1024.0);
  state.counters["doc_MiB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}

void BM_CatalogAsRecords(benchmark::State& state) {
  run(state, [](const std::string& text) {
    auto catalog = kvn::distribution::catalog_from_json(text);
    // A failed or short parse would look fast, so it ends the program instead of giving a figure.
    if (!catalog || catalog->releases.size() != 1000) std::abort();
    benchmark::DoNotOptimize(catalog);
  });
}

void BM_NlohmannDomParse(benchmark::State& state) {
  run(state, [](const std::string& text) {
    auto value = nlohmann::json::parse(text);
    if (value["releases"].size() != 1000) std::abort();
    benchmark::DoNotOptimize(value);
  });
}

void BM_GenericValueOfOurReader(benchmark::State& state) {
  run(state, [](const std::string& text) {
    auto value = kvn::json::parse_value(text);
    if (!value || (*value)["releases"].size() != 1000) std::abort();
    benchmark::DoNotOptimize(value);
  });
}

BENCHMARK(BM_CatalogAsRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericValueOfOurReader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
