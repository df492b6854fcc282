// One flow of the web path benchmark (web_bench.cpp), in a process of its
// own as the launcher's window would run it: the catalog actions through
// the launcher's own dispatcher and owners, one after another in one
// process, with the distribution service and web catalogs reached at the
// address given and trusted through the certificate given. Prints one line
// {"milliseconds": <the actions' wall time>, "error": null or the failure}.
//
//   web_bench_flow connect-install <service address> <certificate> <publisher key> <release id>
//   web_bench_flow state-cloud-install <service address> <certificate> <publisher key> <release id>
//   web_bench_flow connect-feed-install <service address> <certificate> <publisher key> <release id>
//                  <feed address> <gate folder>
//
// connect-feed-install is connect-install with the Title Update feed's
// exchange to a host of its own in between, on a thread of its own as the
// feed's refresh runs: the feed's request is sent first and its server holds
// the answer until "connect" is over, so the feed's exchange gives its share
// of connections back after the catalog's and before "install" starts. The
// feed's server and this process pass that order through two named pipes in
// the gate folder ("feed-arrived": the server has the request;
// "feed-release": answer it). The time shown is that of the two actions.
//
// LOCALAPPDATA names the data folder's parent, XDG_CONFIG_HOME the folder
// of the key that protects the stored session.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/catalog_dispatcher.h"
#include "app/catalog_services.h"
#include "app/catalog_state.h"
#include "app/install_action.h"
#include "builtin/values.h"
#include "discovery/title_update_feed.h"
#include "net/http_client.h"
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
    // The pause before a resumed attempt waits for a line to come back; the
    // cut here is the service's own, and curl's replay has no such wait.
    config.install.service.retry_pause = std::chrono::milliseconds(0);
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

// The feed's fetch as the refresh makes it (fetch_title_update_feed), but
// trusting the stand-in's certificate: the launcher's own trusts only the
// system's store.
Status fetch_feed(const std::string& address, const std::string& certificate) {
  net::HttpRequest request;
  request.url = address;
  request.user_agent = std::string(builtin::kFeedUserAgent);
  request.total_timeout = std::chrono::milliseconds(builtin::kFeedTimeoutMs);
  request.protocols = "https,http";
  request.max_body_bytes = builtin::kFeedBodyCap;
  request.redirects = net::RedirectPolicy::none();
  request.ca_file = certificate;
  auto reply = net::http_fetch(request);
  if (!reply) return fail("the feed: " + reply.error().detail);
  if (reply->head.status != 200) return fail("the feed: HTTP status " + std::to_string(reply->head.status));
  if (discovery::parse_title_update_feed(reply->body).empty()) return fail("the feed has no game_ver table");
  return {};
}

// The feed's exchange on a thread, held by its server while `between` runs.
// Waits for the server's word that it has the request, or for the fetch to
// end without it (a failure).
Status with_feed_held(const std::string& feed_address, const std::string& certificate, const fs::path& gate,
                      const std::function<Status()>& between) {
  // Opened before the request leaves, so the server's writer finds a reader.
  const int arrived = ::open((gate / "feed-arrived").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (arrived < 0) return fail("cannot open the gate's pipe");
  std::atomic<bool> feed_over{false};
  Status feed_done;
  std::thread feed([&] {
    feed_done = fetch_feed(feed_address, certificate);
    feed_over = true;
  });
  bool held = false;
  for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !held && !feed_over && std::chrono::steady_clock::now() < give_up;) {
    pollfd wait{arrived, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    char word = 0;
    held = ::read(arrived, &word, 1) == 1;
    break;  // a word, or the server gone without one
  }
  ::close(arrived);
  Status done = held ? between() : Status{};
  // Answered whether or not `between` went well, so the thread ends.
  const int release = ::open((gate / "feed-release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (release >= 0) {
    const char word = 'r';
    (void)!::write(release, &word, 1);
    ::close(release);
  }
  feed.join();
  if (!held && feed_done) return fail("the feed's server never had the request");
  if (!done) return done;
  return feed_done;
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_feed = argc > 1 && std::string_view(argv[1]) == "connect-feed-install";
  if (argc != (with_feed ? 8 : 6)) {
    std::fputs("usage: web_bench_flow connect-install|state-cloud-install <address> <certificate> <key> <release id>\n"
               "       web_bench_flow connect-feed-install <address> <certificate> <key> <release id> <feed address> "
               "<gate folder>\n",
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
  if (flow == "connect-install" || with_feed) {
    actions = {{"connect", {{"source", address + "/catalog"}, {"publicKey", key}}}, {"install", {{"id", release}}}};
  } else if (flow == "state-cloud-install") {
    actions = {{"state", Json::object()}, {"install", {{"id", release}}}};
  } else {
    std::fputs("unknown flow\n", stderr);
    return 2;
  }
  double ms = 0;
  auto timed = [&](const std::string& action, const Json& request) {
    const auto start = std::chrono::steady_clock::now();
    Status done = run_action(services, data_dir, action, request);
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return done;
  };
  Status done;
  if (with_feed) {
    done = with_feed_held(argv[6], certificate, argv[7], [&] { return timed(actions[0].first, actions[0].second); });
    if (done) done = timed(actions[1].first, actions[1].second);
  } else {
    for (const auto& [action, request] : actions) {
      done = timed(action, request);
      if (!done) break;
    }
  }
  Json line = {{"milliseconds", ms}, {"error", done ? Json(nullptr) : Json(done.error())}};
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
  return done ? 0 : 1;
}
