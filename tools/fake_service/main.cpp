// kvn-fake-service: the stand-in distribution service as a program, for
// `make run`, the front end's browser tests and the install benchmark.
//
//   kvn-fake-service --data <folder> [--port N] [--token T]... [--cert F --key F]
//
// <folder>/service.json lists the releases:
//   {"releases": [{"metadata": {...Release...}, "archiveFile": "mod.zip", ...store members}],
//    "tokens": ["..."]}
// A release's archiveBytes, sha256 and manifestSha256 may be left out; they
// are taken from the archive. Once listening, the program prints one JSON
// line {"baseAddress", "catalogSource", "publicKey"} and serves until it is
// ended.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_service.h"

namespace {

int usage() {
  std::cerr << "usage: kvn-fake-service --data <folder> [--port N] [--token T]... [--cert F --key F]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::optional<fs::path> data;
  kvn::fake::ServiceOptions options;
  std::vector<std::string> tokens;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> value = next();
    if (!value) return usage();
    if (arg == "--data") data = fs::path(*value);
    else if (arg == "--port") options.port = std::stoi(*value);
    else if (arg == "--token") tokens.push_back(*value);
    else if (arg == "--cert") options.cert_file = fs::path(*value);
    else if (arg == "--key") options.key_file = fs::path(*value);
    else return usage();
  }
  if (!data) return usage();

  try {
    std::ifstream in(*data / "service.json");
    if (!in) {
      std::cerr << "cannot read " << (*data / "service.json") << "\n";
      return 1;
    }
    auto config = nlohmann::ordered_json::parse(in);
    kvn::fake::FakeService service(options);
    for (auto& entry : config.value("releases", nlohmann::ordered_json::array())) {
      nlohmann::ordered_json metadata = entry.at("metadata");
      fs::path archive = *data / entry.at("archiveFile").get<std::string>();
      entry.erase("metadata");
      entry.erase("archiveFile");
      service.add_release(metadata, archive, entry);
    }
    for (const auto& t : config.value("tokens", nlohmann::ordered_json::array())) service.accept_token(t.get<std::string>());
    for (const auto& t : tokens) service.accept_token(t);

    // The line is printed from the listening thread's side once bound.
    if (!service.start()) {
      std::cerr << "cannot listen on 127.0.0.1\n";
      return 1;
    }
    nlohmann::json line = {{"baseAddress", service.base_address()},
                           {"catalogSource", service.catalog_source()},
                           {"publicKey", service.public_key_hex()}};
    std::cout << line.dump() << std::endl;
    // Serve until the process is ended (or its standard input closes).
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "kvn-fake-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
