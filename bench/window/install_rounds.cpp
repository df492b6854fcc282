// The launcher's own side of repeated installs and removals, without the
// window: "install" then "uninstall" of one release through the catalog
// dispatcher, each on a worker thread as the window's pool runs them (the
// arena's free pages handed back after each job), over the data folder
// LOCALAPPDATA names. After every round it prints the bytes the allocator
// holds in use (mallinfo2: small blocks and mapped ones) and the resident
// set, so what a round keeps shows apart from what the allocator keeps:
//
//   <round> <heap in use bytes> <VmRSS kB>
//
//   install_rounds <release id> <rounds>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/catalog_dispatcher.h"
#include "platform/memory.h"

namespace {

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// One action on a thread of its own, as a pool worker runs it.
kvn::Result<nlohmann::json> on_worker(const std::filesystem::path& data, const char* action,
                                      const nlohmann::json& request) {
  kvn::Result<nlohmann::json> out = kvn::fail("");
  std::thread worker([&] {
    out = kvn::app::run_catalog_action(data, action, request);
    kvn::platform::release_free_memory();
  });
  worker.join();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: install_rounds <release id> <rounds>\n");
    return 2;
  }
  const std::string id = argv[1];
  const int rounds = std::atoi(argv[2]);
  auto data = kvn::app::app_data_dir();
  if (!data) {
    std::fprintf(stderr, "no data folder: %s\n", data.error().c_str());
    return 1;
  }
  for (int round = 1; round <= rounds; ++round) {
    auto installed = on_worker(*data, "install", {{"id", id}});
    if (!installed) {
      std::fprintf(stderr, "install: %s\n", installed.error().c_str());
      return 1;
    }
    std::string build;
    for (const auto& item : (*installed)["installed"])
      if (item["release"]["id"] == id) build = item["release"]["buildId"].get<std::string>();
    auto removed = on_worker(*data, "uninstall", {{"id", id}, {"buildId", build}, {"confirmed", true}});
    if (!removed) {
      std::fprintf(stderr, "uninstall: %s\n", removed.error().c_str());
      return 1;
    }
    (void)on_worker(*data, "state", nlohmann::json::object());
    std::printf("%d %zu %ld\n", round, heap_in_use(), rss_kb());
    std::fflush(stdout);
  }
  return 0;
}
