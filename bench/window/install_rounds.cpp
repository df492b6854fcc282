// The launcher's own side of repeated installs and removals, without the
// window: "install" then "uninstall" of one release through the catalog
// dispatcher, each on a worker thread as the window's pool runs them (the
// arena's free pages handed back after each job), with "progress" asked
// for beside the install as the page polls it, then "state", over the data
// folder LOCALAPPDATA names. After every round it prints the bytes the allocator
// holds in use (mallinfo2: small blocks and mapped ones) and the resident
// set, so what a round keeps shows apart from what the allocator keeps:
//
//   <round> <heap in use bytes> <VmRSS kB>
//
//   install_rounds <release id> <rounds>
//   install_rounds cloud <catalog folder> <release id> <rounds>
//
// The cloud way takes the release (metadata and archive) from a stand-in's
// catalog folder, serves it from the stand-in distribution service on
// 127.0.0.1 (kvn-fake-service, a process of its own) and installs it
// through the download ticket and the HTTP client (its share pool
// included) into a library of its own, then removes it.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/catalog_dispatcher.h"
#include "platform/memory.h"
#include "store/download_ticket.h"
#include "store/release_install.h"
#include "store/release_uninstall.h"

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

// The stand-in service as a program of its own (kvn-fake-service, beside
// this program's build), so what it records of each request is not counted
// here; its base address and key are read from the line it prints.
struct ServiceChild {
  pid_t pid = -1;
  std::string base_address, public_key;
  ~ServiceChild() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

bool start_service(const std::string& program, const std::filesystem::path& folder, ServiceChild& child) {
  int out[2];
  if (::pipe(out) != 0) return false;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(program.c_str(), program.c_str(), "--data", folder.c_str(), "--token", "token", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  const auto said = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!said.is_object() || !said["baseAddress"].is_string()) return false;
  child.base_address = said["baseAddress"].get<std::string>();
  child.public_key = said["publicKey"].get<std::string>();
  return true;
}

int cloud_rounds(const char* self, const std::filesystem::path& catalog_folder, const std::string& id, int rounds) {
  std::ifstream in(catalog_folder / "catalog.json");
  const auto envelope = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!envelope.is_object() || !envelope["payload"].is_string()) return 1;
  const auto payload = nlohmann::ordered_json::parse(envelope["payload"].get<std::string>());
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("kvn-install-rounds-" + std::to_string(getpid()));
  const std::filesystem::path library = work / "library";
  const std::filesystem::path data = work / "data";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(work / "service");
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (const auto& release : payload["releases"])
    if (release["id"] == id) {
      nlohmann::ordered_json metadata = release;
      for (const char* computed : {"archiveBytes", "sha256", "manifestSha256"}) metadata.erase(computed);
      const std::filesystem::path archive = catalog_folder / metadata["archive"].get<std::string>();
      std::filesystem::copy_file(archive, work / "service" / archive.filename());
      metadata["archive"] = archive.filename().string();
      listed.push_back({{"metadata", metadata}, {"archiveFile", archive.filename().string()}});
    }
  std::ofstream(work / "service" / "service.json") << nlohmann::ordered_json{{"releases", listed}, {"tokens", {"token"}}}.dump();
  const std::string program =
      (std::filesystem::path(self).parent_path() / "../../tools/fake_service/kvn-fake-service").lexically_normal().string();
  ServiceChild service;
  if (listed.empty() || !start_service(program, work / "service", service)) {
    std::fprintf(stderr, "the stand-in service (%s) did not start\n", program.c_str());
    return 1;
  }
  kvn::store::InstallConfig config;
  config.service.base_address = service.base_address;
  config.publisher_key = service.public_key;
  for (int round = 1; round <= rounds; ++round) {
    std::string failed;
    std::thread worker([&] {
      auto client = kvn::store::open_api_client(config.service);
      if (!client) {
        failed = client.error();
        return;
      }
      auto installed = kvn::store::start_cloud_install(*client, library, config.publisher_key, "token", id, data, config);
      if (!installed) failed = "install: " + installed.error();
      else if (auto removed = kvn::store::uninstall_release(library, id, installed->release.build_id, true); !removed)
        failed = "uninstall: " + removed.error();
      kvn::platform::release_free_memory();
    });
    worker.join();
    if (!failed.empty()) {
      std::fprintf(stderr, "%s\n", failed.c_str());
      return 1;
    }
    std::printf("%d %zu %ld\n", round, heap_in_use(), rss_kb());
    std::fflush(stdout);
  }
  std::filesystem::remove_all(work);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "cloud") return cloud_rounds(argv[0], argv[2], argv[3], std::atoi(argv[4]));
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
    std::atomic<bool> installing{true};
    std::thread poll([&] {
      while (installing) {
        (void)on_worker(*data, "progress", nlohmann::json::object());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    auto installed = on_worker(*data, "install", {{"id", id}});
    installing = false;
    poll.join();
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
