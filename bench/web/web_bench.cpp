// The launcher's web path over a slow link: the stand-in distribution service
// over HTTPS on 127.0.0.1, reached through a relay of this benchmark's own
// that delays each direction by half the round trip (delay_proxy.h), at each
// round trip given (default 0 and 100 ms). Three flows, each run in a fresh
// process by web_bench_flow as the window would run them:
//   connect + install     "connect" to the service's web catalog, then "install"
//   signed-in cloud       "state" and "install" from the cloud catalog with a
//                         signed-in session; the service cuts the archive
//                         once halfway, so the download resumes
//   feed between          connect + install with the Title Update feed
//                         fetched from a second stand-in (a host of its own,
//                         behind a relay of its own) on another thread: its
//                         server holds the answer until "connect" is over, so
//                         the feed's exchange starts before the catalog's and
//                         ends after it, and "install" follows
// For each flow and host it prints the exchanges (requests the server
// answered), the new TCP connections (accepted by the relay), the TLS
// handshakes that were full and those that resumed a session (the server's
// own view of each connection), and our time against the same requests
// replayed by libcurl on one reused handle per host through the same relays
// (the feed's first, untimed). Goal: one new connection per host per flow
// (and one more after the cut), and at 100 ms within 1.2 times curl's time.
// A few repetitions each; the median time is shown.
//
//   web_bench [round trip in ms]...
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "delay_proxy.h"
#include "fake_service.h"
#include "fake_service/account_routes.h"
#include "fixtures/game_folder_fixtures.h"
#include "records/json_files.h"
#include "store/account_actions.h"
#include "store/local_server.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace kvn;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 3;
const std::string kRecognizedBuild = "1.0.139.20381";  // a ZARO 26 build of the built-in Title Update table
const std::string kAppFolder = "com.vantrel.launcher";

const std::string kFeedPath = "/zaro26/version.json";

struct Flow {
  std::string name;   // web_bench_flow's
  std::string label;
  bool signed_in_with_cut;
  bool feed_between = false;
};
const Flow kFlows[] = {{"connect-install", "connect + install, HTTPS catalog", false},
                       {"state-cloud-install", "signed-in state + cloud install, 1 cut", true},
                       {"connect-feed-install", "connect + install, feed fetched between", false, true}};

// What one run cost the service and the relay.
struct Traffic {
  std::size_t exchanges = 0;
  std::uint64_t connections = 0;  // accepted by the relay
  std::size_t full_handshakes = 0;
  std::size_t resumed_handshakes = 0;
};

Traffic traffic_since(const std::vector<fake::SeenRequest>& seen, std::size_t from, std::uint64_t accepted) {
  Traffic t;
  t.exchanges = seen.size() - from;
  t.connections = accepted;
  // A connection's handshake is judged once, at its first request.
  std::set<int> ports;
  for (std::size_t i = from; i < seen.size(); ++i) {
    if (!ports.insert(seen[i].remote_port).second) continue;
    (seen[i].tls_resumed ? t.resumed_handshakes : t.full_handshakes)++;
  }
  return t;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The requests as the service saw them, again, on one libcurl handle (its
// connection and TLS session kept between them); the wall time in ms.
double replay_with_curl(const std::vector<fake::SeenRequest>& requests, const std::string& base,
                        const std::string& certificate) {
  static const std::set<std::string> kOwnHeaders = {"host", "content-length", "connection", "transfer-encoding",
                                                    "expect", "remote_addr", "remote_port", "local_addr",
                                                    "local_port"};
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  const auto start = Clock::now();
  for (const auto& request : requests) {
    curl_easy_reset(curl);  // keeps the live connection and the TLS session
    const std::string url = base + request.target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, certificate.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (!kOwnHeaders.contains(lower)) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    } else if (request.method != "GET") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_perform(curl);  // the cut transfer fails here as it did for the launcher
    curl_slist_free_all(headers);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  curl_easy_cleanup(curl);
  return ms;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// "3", or "3-4" when the repetitions differed.
template <typename T>
std::string spread(const std::vector<T>& values) {
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  return *low == *high ? std::to_string(*low) : std::to_string(*low) + "-" + std::to_string(*high);
}

struct HostSamples {
  std::vector<std::size_t> exchanges, full, resumed;
  std::vector<std::uint64_t> connections;
  void add(const Traffic& t) {
    exchanges.push_back(t.exchanges);
    connections.push_back(t.connections);
    full.push_back(t.full_handshakes);
    resumed.push_back(t.resumed_handshakes);
  }
};

struct Samples {
  std::vector<double> ms;
  HostSamples catalog, feed;
};

// Holds the feed stand-in's next answer while the flow's process runs
// "connect" (web_bench_flow.cpp): once armed with a folder, the handler says
// through the pipe "feed-arrived" that it has the request, then answers when
// a word comes through "feed-release", or after a minute, so a failed flow
// does not hold the server. Unarmed, it answers at once (curl's replay).
class FeedGate {
 public:
  void arm(const fs::path& folder) {
    for (const char* name : {"feed-arrived", "feed-release"})
      if (::mkfifo((folder / name).c_str(), 0600) != 0) throw std::runtime_error("cannot make the gate's pipes");
    std::lock_guard lock(mutex_);
    folder_ = folder;
  }
  void disarm() {
    std::lock_guard lock(mutex_);
    folder_.reset();
  }
  void hold() {
    std::optional<fs::path> folder;
    {
      std::lock_guard lock(mutex_);
      folder.swap(folder_);
    }
    if (!folder) return;
    // The release's reader first: the flow's writer opens only once a reader is there.
    const int release = ::open((*folder / "feed-release").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int arrived = ::open((*folder / "feed-arrived").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    char word = 'a';
    if (release >= 0 && arrived >= 0 && ::write(arrived, &word, 1) == 1) {
      pollfd wait{release, POLLIN, 0};
      if (::poll(&wait, 1, 60'000) > 0) (void)!::read(release, &word, 1);
    }
    if (arrived >= 0) ::close(arrived);
    if (release >= 0) ::close(release);
  }

 private:
  std::mutex mutex_;
  std::optional<fs::path> folder_;
};

class WebBench {
 public:
  explicit WebBench(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_ / "certs");
    test::make_self_signed_certificate(root_ / "certs");
    certificate_ = (root_ / "certs" / "cert.pem").string();
    fake::write_demo_data(root_ / "service");
    fake::ServiceOptions options;
    options.cert_file = root_ / "certs" / "cert.pem";
    options.key_file = root_ / "certs" / "key.pem";
    // A real service keeps a connection for many requests (nginx: 1000).
    options.keep_alive_max_count = 1000;
    service_ = std::make_unique<fake::FakeService>(options);
    fake::load_service_data(*service_, root_ / "service");
    const auto release = service_->releases().at(0);
    release_id_ = release["id"];
    archive_bytes_ = release["archiveBytes"];
    // The account routes answer the store listing and the signed-in catalog.
    account_ = std::make_shared<fake_service::AccountState>();
    account_->pending_polls = 0;
    account_->store_releases = Json::array(
        {{{"id", release_id_}, {"metadata", Json::parse(release.dump())}, {"accessMode", "free"}, {"featured", true}}});
    account_->catalog_releases = Json::array({{{"metadata", Json::parse(release.dump())}}});
    service_->accept_token(account_->session_token);
    service_->add_routes([state = account_](httplib::Server& server) {
      fake_service::install_account_routes(server, state);
    });
    if (!service_->start()) throw std::runtime_error("the stand-in service cannot listen");

    // The Title Update feed's stand-in: a server of its own, so a host of its own.
    feed_ = std::make_unique<fake::FakeService>(options);
    feed_->add_routes([this](httplib::Server& server) {
      server.Get(kFeedPath, [this](const httplib::Request&, httplib::Response& res) {
        gate_.hold();
        const Json table = {{"game_ver", {{kRecognizedBuild, "1.5"}, {"1.0.140.1", "1.6"}}}};
        res.set_content(table.dump(), "application/json");
      });
    });
    if (!feed_->start()) throw std::runtime_error("the feed's stand-in cannot listen");

    test::GameFolderLayout layout;
    layout.installer_build = kRecognizedBuild;
    game26_ = test::make_game_folder(root_ / "games" / "ZARO 26", layout);
  }

  void run(int round_trip_ms) {
    const std::chrono::microseconds one_way(round_trip_ms * 500);
    bench::DelayProxy proxy(service_->port(), one_way);
    bench::DelayProxy feed_proxy(feed_->port(), one_way);
    const std::string base = "https://127.0.0.1:" + std::to_string(proxy.port());
    const std::string feed_base = "https://127.0.0.1:" + std::to_string(feed_proxy.port());
    service_->set_public_address(base);
    std::printf("%d ms round trip\n", round_trip_ms);
    for (const Flow& flow : kFlows) {
      Samples ours, curl;
      std::string failure;
      for (int rep = 0; rep < kRepetitions && failure.empty(); ++rep) {
        const fs::path local = prepare(flow);
        if (flow.signed_in_with_cut) service_->push_archive_fault({.drop_after = archive_bytes_ / 2});
        if (flow.feed_between) gate_.arm(local.parent_path());
        std::size_t seen_before = service_->seen_requests().size();
        std::size_t feed_seen_before = feed_->seen_requests().size();
        std::uint64_t accepted_before = proxy.accepted();
        std::uint64_t feed_accepted_before = feed_proxy.accepted();
        double ms = 0;
        failure = run_flow(flow, base, feed_base + kFeedPath, local, ms);
        gate_.disarm();
        const auto seen = settled_requests(*service_);
        const auto feed_seen = settled_requests(*feed_);
        ours.ms.push_back(ms);
        ours.catalog.add(traffic_since(seen, seen_before, proxy.accepted() - accepted_before));
        ours.feed.add(traffic_since(feed_seen, feed_seen_before, feed_proxy.accepted() - feed_accepted_before));
        if (!failure.empty()) break;

        const std::vector<fake::SeenRequest> requests(seen.begin() + static_cast<long>(seen_before), seen.end());
        const std::vector<fake::SeenRequest> feed_requests(feed_seen.begin() + static_cast<long>(feed_seen_before),
                                                           feed_seen.end());
        if (flow.signed_in_with_cut) service_->push_archive_fault({.drop_after = archive_bytes_ / 2});
        seen_before = seen.size();
        feed_seen_before = feed_seen.size();
        accepted_before = proxy.accepted();
        feed_accepted_before = feed_proxy.accepted();
        // curl's feed exchange on a handle of its own, before and outside
        // the timed part, as ours is outside the actions' time.
        if (!feed_requests.empty()) replay_with_curl(feed_requests, feed_base, certificate_);
        curl.ms.push_back(replay_with_curl(requests, base, certificate_));
        curl.catalog.add(traffic_since(settled_requests(*service_), seen_before, proxy.accepted() - accepted_before));
        curl.feed.add(
            traffic_since(settled_requests(*feed_), feed_seen_before, feed_proxy.accepted() - feed_accepted_before));
      }
      service_->clear_faults();
      print(flow, round_trip_ms, ours, curl, failure);
    }
  }

 private:
  // A fresh data folder for one run: the settings (ZARO 26's folder, a
  // library of its own) and, for the cloud flow, a finished sign-in.
  fs::path prepare(const Flow& flow) {
    const fs::path local = root_ / ("run-" + std::to_string(++runs_)) / "local";
    const fs::path data = local / kAppFolder;
    fs::create_directories(data);
    const Json settings = {{"zaro26InstallPath", game26_.string()},
                           {"zaro27InstallPath", (root_ / "games" / "none").string()},
                           {"modsLibraryPath", (local.parent_path() / "library").string()}};
    if (!records::write_json_value_atomic(data / "launcher-settings.json", settings))
      throw std::runtime_error("cannot write the settings");
    if (flow.signed_in_with_cut) {
      store::AccountConfig account;
      account.service.base_address = service_->base_address();  // straight, not through the relay
      account.service.ca_file = certificate_;
      account.session.key_file = root_ / "config" / kAppFolder / "data-protection.key";
      account.links.open = [](const std::string&) -> Status { return {}; };
      auto login = store::run_account_action(data, "account-login", Json::object(), account);
      auto poll = login ? store::run_account_action(data, "account-poll", Json::object(), account) : login;
      if (!poll || (*poll)["signedIn"] != true)
        throw std::runtime_error("the sign-in failed: " + (poll ? poll->dump() : poll.error()));
    }
    return local;
  }

  std::string run_flow(const Flow& flow, const std::string& base, const std::string& feed_address,
                       const fs::path& local, double& ms) {
    test::ChildOptions options;
    options.env["LOCALAPPDATA"] = local.string();
    options.env["XDG_CONFIG_HOME"] = (root_ / "config").string();
    options.env["HOME"] = root_.string();
    // Any address but this machine's would end at a closed port here.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
      options.env[name] = std::nullopt;
    options.env["all_proxy"] = "http://127.0.0.1:9";
    options.env["no_proxy"] = "127.0.0.1";
    std::vector<std::string> args = {flow.name, base, certificate_, service_->public_key_hex(), release_id_};
    if (flow.feed_between) {
      args.push_back(feed_address);
      args.push_back(local.parent_path().string());  // the gate's pipes
    }
    auto child = test::run_child(KVN_WEB_BENCH_FLOW, args, options);
    Json line = Json::parse(child.out, nullptr, false);
    if (!line.is_object()) return "the flow's process ended with " + std::to_string(child.exit_code) + ": " + child.err;
    ms = line.value("milliseconds", 0.0);
    if (!line["error"].is_null()) return line["error"].get<std::string>();
    if (child.exit_code != 0) return "the flow's process ended with " + std::to_string(child.exit_code);
    return {};
  }

  // A server notes a request once its answer is written, which can be
  // just after the client has read it.
  static std::vector<fake::SeenRequest> settled_requests(const fake::FakeService& server) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return server.seen_requests();
  }

  void print(const Flow& flow, int round_trip_ms, const Samples& ours, const Samples& curl,
             const std::string& failure) const {
    if (!failure.empty()) {
      std::printf("  %-42s failed: %s\n", flow.label.c_str(), failure.c_str());
      return;
    }
    const double a = median(ours.ms), b = median(curl.ms);
    std::printf("  %-42s ours %8.1f ms  curl %8.1f ms  %5.2fx curl's time", flow.label.c_str(), a, b, a / b);
    if (round_trip_ms >= 100) std::printf(" (goal <= 1.20x)");
    std::printf("\n");
    const char* goal = flow.signed_in_with_cut ? "goal 1, +1 after the cut" : "goal 1";
    if (!flow.feed_between) {
      print_host("", ours.catalog, curl.catalog, goal);
      return;
    }
    print_host("catalog's host: ", ours.catalog, curl.catalog, goal);
    print_host("feed's host:    ", ours.feed, curl.feed, "goal 1");
  }

  static void print_host(const char* host, const HostSamples& ours, const HostSamples& curl, const char* goal) {
    std::printf("    %sexchanges %s (curl %s)  new connections %s (curl %s, %s)  TLS full %s resumed %s (curl %s / %s)\n",
                host, spread(ours.exchanges).c_str(), spread(curl.exchanges).c_str(), spread(ours.connections).c_str(),
                spread(curl.connections).c_str(), goal, spread(ours.full).c_str(), spread(ours.resumed).c_str(),
                spread(curl.full).c_str(), spread(curl.resumed).c_str());
  }

  fs::path root_;
  std::string certificate_;
  std::unique_ptr<fake::FakeService> service_;
  FeedGate gate_;  // before the feed's server, which may wait in it
  std::unique_ptr<fake::FakeService> feed_;
  std::shared_ptr<fake_service::AccountState> account_;
  std::string release_id_;
  std::uint64_t archive_bytes_ = 0;
  fs::path game26_;
  int runs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> round_trips;
  for (int i = 1; i < argc; ++i) round_trips.push_back(std::atoi(argv[i]));
  if (round_trips.empty()) round_trips = {0, 100};
  char pattern[] = "/tmp/kvn-web-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int code = 0;
  try {
    WebBench bench(root);
    std::printf("web path through a delaying relay: ours = the launcher's actions in one process, "
                "curl = the same requests on one libcurl handle (median of %d)\n",
                kRepetitions);
    for (int rtt : round_trips) bench.run(rtt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_bench: %s\n", e.what());
    code = 1;
  }
  curl_global_cleanup();
  std::error_code ec;
  fs::remove_all(root, ec);
  return code;
}
