// One flow of the web path benchmark (web_bench.cpp), in a process of its
// own as the launcher's window would run it: the catalog actions through
// the launcher's own dispatcher and owners, one after another in one
// process, with the distribution service and web catalogs reached at the
// address given and trusted through the certificate given. Prints one line
// {"milliseconds": <the actions' wall time>, "error": null or the failure}.
//
//   web_bench_flow connect-install <service address> <certificate> <publisher key> <release id>
//   web_bench_flow state-cloud-install <service address> <certificate> <publisher key> <release id>
//
// LOCALAPPDATA names the data folder's parent, XDG_CONFIG_HOME the folder
// of the key that protects the stored session.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/catalog_dispatcher.h"
#include "app/catalog_services.h"
#include "app/catalog_state.h"
#include "app/install_action.h"
#include "platform/environment.h"
#include "records/connection.h"
#include "store/player_session.h"
#include "store/signed_catalog.h"

namespace {

using namespace kvn;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// The launcher's owners, with every web address and certificate pointed at the stand-in.
app::CatalogServices services_for(const std::string& address, const std::string& certificate,
                                  const std::string& publisher_key) {
  app::CatalogServices services = app::default_catalog_services();
  app::CatalogStateConfig state;
  state.store.service.base_address = address;
  state.store.service.ca_file = certificate;
  state.catalog_fetch.ca_file = certificate;
  services.state.catalog_state = [state](const fs::path& data_dir) { return app::build_catalog_state(data_dir, state); };
  services.state.check_connection = [fetch = state.catalog_fetch](const Json& request) -> Result<Json> {
    KVN_ASSIGN_OR_RETURN(records::Connection connection, records::connection_from_json_value(request));
    KVN_TRY(store::load_connected_catalog(connection, fetch));
    return records::connection_to_json_value(connection);
  };
  services.installs.check_release_compatibility = [state](const fs::path& data_dir, const std::string& id) {
    return app::check_release_compatibility(data_dir, id, state);
  };
  services.installs.run_install_action = [state, publisher_key](const fs::path& data_dir, const std::string& id,
                                                                const app::ProgressSink&) -> Status {
    app::InstallActionConfig config;
    config.install.service = state.store.service;
    config.install.source = state.catalog_fetch;
    config.install.publisher_key = publisher_key;
    config.player_session = [](const fs::path& dir) -> Result<std::string> {
      KVN_ASSIGN_OR_RETURN(records::Credential session, store::load_player_session(dir));
      std::string token = session.token;
      store::wipe_credential(session);
      return token;
    };
    KVN_ASSIGN_OR_RETURN(distribution::Installed installed, app::run_install_action(data_dir, id, config));
    (void)installed;
    return {};
  };
  return services;
}

// A reply that carries its own error text counts as a failure too ("state" answers its fetch failure so).
Status run_action(const app::CatalogServices& services, const fs::path& data_dir, std::string_view action,
                  const Json& request) {
  KVN_ASSIGN_OR_RETURN(Json reply, app::run_catalog_action(services, data_dir, action, request));
  if (reply.is_object() && reply.contains("error") && !reply["error"].is_null())
    return fail(std::string(action) + ": " + reply["error"].dump());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: web_bench_flow connect-install|state-cloud-install <address> <certificate> <key> <release id>\n",
               stderr);
    return 2;
  }
  const std::string flow = argv[1], address = argv[2], certificate = argv[3], key = argv[4], release = argv[5];
  auto local = platform::env_var("LOCALAPPDATA");
  if (!local) {
    std::fputs("LOCALAPPDATA is not set\n", stderr);
    return 2;
  }
  const fs::path data_dir = fs::path(*local) / std::string(app::kAppIdentifier);
  const app::CatalogServices services = services_for(address, certificate, key);

  std::vector<std::pair<std::string, Json>> actions;
  if (flow == "connect-install") {
    actions = {{"connect", {{"source", address + "/catalog"}, {"publicKey", key}}}, {"install", {{"id", release}}}};
  } else if (flow == "state-cloud-install") {
    actions = {{"state", Json::object()}, {"install", {{"id", release}}}};
  } else {
    std::fputs("unknown flow\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  Status done;
  for (const auto& [action, request] : actions) {
    done = run_action(services, data_dir, action, request);
    if (!done) break;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  Json line = {{"milliseconds", ms}, {"error", done ? Json(nullptr) : Json(done.error())}};
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
  return done ? 0 : 1;
}
