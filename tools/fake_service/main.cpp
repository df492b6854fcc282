// kvn-fake-service: the stand-in distribution service as a program, for
// `make run`, the front end's browser tests and the install benchmark.
//
//   kvn-fake-service --data <folder> [--demo] [--until-stdin-closes] [--port N] [--token T]... [--cert F --key F]
//                    [--account <file>]
//
// With --demo, a folder without service.json first gets a small demo
// release (a package that passes the launcher's checks) and the token
// "demo-token". With --until-stdin-closes it stops when its standard input
// closes (so a test harness's child ends with its parent); otherwise it
// serves until it is ended.
// <folder>/service.json lists the releases:
//   {"releases": [{"metadata": {...Release...}, "archiveFile": "mod.zip", ...store members}],
//    "tokens": ["..."]}
// A release's archiveBytes, sha256 and manifestSha256 may be left out; they
// are taken from the archive. Once listening, the program prints one JSON
// line {"baseAddress", "catalogSource", "publicKey"}.
// With --account, the account routes (sign-in, account, purchases, logout,
// the signed-in catalog) serve too, from a JSON file whose members replace
// the routes' defaults: {"platform", "account", "purchases", "pendingPolls",
// "storeReleases", "catalogReleases", "failStatus": {"/v1/logout": 503}}.
// The account routes answer GET /v1/store from "storeReleases".
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <future>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_service.h"
#include "fake_service/account_routes.h"

namespace {

int usage() {
  std::cerr << "usage: kvn-fake-service --data <folder> [--demo] [--until-stdin-closes] [--port N] [--token T]... "
               "[--cert F --key F] [--account <file>]\n";
  return 2;
}

// The account routes' state from the --account file (see above).
std::shared_ptr<kvn::fake_service::AccountState> account_state(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  const nlohmann::json value = nlohmann::json::parse(in);
  auto state = std::make_shared<kvn::fake_service::AccountState>();
  if (value.contains("platform")) state->platform = value["platform"];
  if (value.contains("account")) state->account = value["account"];
  if (value.contains("purchases")) state->purchases = value["purchases"];
  if (value.contains("pendingPolls")) state->pending_polls = value["pendingPolls"].get<int>();
  if (value.contains("storeReleases")) state->store_releases = value["storeReleases"];
  if (value.contains("catalogReleases")) state->catalog_releases = value["catalogReleases"];
  if (value.contains("failStatus"))
    for (const auto& [path, status] : value["failStatus"].items()) state->fail_status[path] = status.get<int>();
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::optional<fs::path> data;
  kvn::fake::ServiceOptions options;
  std::vector<std::string> tokens;
  std::optional<fs::path> account_file;
  bool demo = false;
  bool until_stdin_closes = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--demo" || arg == "--until-stdin-closes") {
      (arg == "--demo" ? demo : until_stdin_closes) = true;
      continue;
    }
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
    else if (arg == "--account") account_file = fs::path(*value);
    else return usage();
  }
  if (!data) return usage();

  try {
    if (demo && !fs::exists(*data / "service.json")) kvn::fake::write_demo_data(*data);
    kvn::fake::FakeService service(options);
    kvn::fake::load_service_data(service, *data);
    for (const auto& t : tokens) service.accept_token(t);
    if (account_file) {
      auto state = account_state(*account_file);
      service.add_routes([state](httplib::Server& server) { kvn::fake_service::install_account_routes(server, state); });
    }

    if (!service.start()) {
      std::cerr << "cannot listen on 127.0.0.1\n";
      return 1;
    }
    nlohmann::json line = {{"baseAddress", service.base_address()},
                           {"catalogSource", service.catalog_source()},
                           {"publicKey", service.public_key_hex()}};
    std::cout << line.dump() << std::endl;
    if (until_stdin_closes) {
      std::string ignored;
      while (std::getline(std::cin, ignored)) {
      }
      service.stop();
      return 0;
    }
    // Serve until the process is ended.
    std::promise<void>().get_future().wait();
  } catch (const std::exception& e) {
    std::cerr << "kvn-fake-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
