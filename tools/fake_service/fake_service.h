// A stand-in for the distribution service on 127.0.0.1, for tests, the
// benchmark, `make run` and the front end's browser tests. It signs its
// catalog with a key made for the run and serves:
//   GET  /v1/store                              the public store listing
//   POST /v1/releases/{id}/download-ticket      a download ticket (bearer token)
//   GET  /download/{64 hex}                     the ticket's archive, with Range
//   GET  /catalog/catalog.json, /catalog/{name} the same releases as a
//                                               connected catalog source
//   POST /_fake/faults                          queues faults (JSON, see below)
// and misbehaves on request: each queued fault is used by the next archive
// or ticket request, so a test can say "drop the first answer after 500
// bytes, then ignore Range".
//
//   fake::FakeService service;
//   service.add_release(release_metadata, archive_path);
//   service.push_archive_fault({.drop_after = 500});
//   service.start();
//   ... store::ServiceConfig{.base_address = service.base_address()} ...
//
// Other route sets (the account's sign-in, orders, signed-in catalog) plug
// in with add_routes before start(); their handlers run before this
// service's own, so they may also take over one of its paths.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace kvn::fake {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// How the next archive answer goes wrong. Unset members behave normally.
struct ArchiveFault {
  // Answer this status with a short text body instead of the archive.
  std::optional<int> status;
  // Close the connection after this many body bytes of this answer.
  std::optional<std::uint64_t> drop_after;
  // Called (on the service's thread) just before that close: a test makes
  // the line fail at that moment (a proxy that goes down with it).
  std::function<void()> on_drop;
  // Answer 200 with the whole archive even to a range request.
  bool ignore_range = false;
  // Answer 206 (with the true Content-Range) even without a Range header.
  bool partial_without_range = false;
  // Declare this Content-Length instead of the true one (the true bytes follow,
  // cut to the declared length).
  std::optional<std::uint64_t> content_length;
  // Send this Content-Range text instead of the true one; "" sends none.
  std::optional<std::string> content_range;
  // Send this many bytes past the archive's end, without a declared length.
  std::uint64_t extra_bytes = 0;
  // Send this ETag or Last-Modified instead of the file's own (a file that
  // changed since the last answer); "" sends none. An If-Range is judged
  // against what is sent.
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  // Answer a range even when its If-Range no longer matches.
  bool ignore_if_range = false;
  // Send the head and this many body bytes, then nothing: the connection
  // stays open and silent until the service stops (five minutes at most).
  std::optional<std::uint64_t> stall_after;
};

// How the next ticket answer goes wrong.
struct TicketFault {
  // Answer this status with a short JSON body instead of a ticket.
  std::optional<int> status;
  // Members put over the ticket (a whole signedCatalog, a float archiveBytes...).
  OrderedJson patch = OrderedJson::object();
  // Members taken out of the ticket.
  std::vector<std::string> remove;
};

ArchiveFault archive_fault_from_json(const nlohmann::json& value);
TicketFault ticket_fault_from_json(const nlohmann::json& value);

// One archive request as the service saw it.
struct ArchiveRequest {
  std::string path;
  std::optional<std::string> range;
  std::optional<std::string> accept_encoding;
  bool had_authorization = false;
  std::optional<std::string> if_range;
};

// One ticket request as the service saw it.
struct TicketRequest {
  std::string release_id;  // as it stood in the path
  std::optional<std::string> authorization;
  bool had_body = false;
};

// One request as it reached the service, whatever its route: the
// benchmark of the web path replays these through one connection of its
// own and counts the connections and TLS handshakes behind them.
struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remote_port = 0;  // tells the connections apart
  // Over HTTPS: whether the connection's handshake resumed an earlier session.
  bool tls_resumed = false;
};

struct ServiceOptions {
  // HTTPS with this certificate and key; plain HTTP without.
  std::optional<fs::path> cert_file;
  std::optional<fs::path> key_file;
  int port = 0;  // 0: any free port
  // Seconds a ticket stays valid.
  std::int64_t ticket_lifetime_seconds = 600;
  // Bytes per write of an archive body.
  std::size_t write_chunk = 64 * 1024;
  // Requests one connection may carry before the service closes it
  // (cpp-httplib's own default; nginx's is 1000).
  std::size_t keep_alive_max_count = 5;
};

using RouteInstaller = std::function<void(httplib::Server&)>;

class FakeService {
 public:
  explicit FakeService(ServiceOptions options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // The Ed25519 key of this run, and a signature by it (128 hex characters).
  std::string public_key_hex() const;
  std::string sign_hex(std::string_view message) const;

  // A release of the catalog: `metadata` is its named Release form; a
  // missing archiveBytes, sha256 or manifestSha256 is computed from the
  // archive file (the last from its Package/manifest.json). `store_entry`
  // holds the store listing's other members (accessMode, amountCents...).
  // Answers the release as the catalog holds it.
  OrderedJson add_release(OrderedJson metadata, const fs::path& archive_file,
                          OrderedJson store_entry = OrderedJson::object());
  // The releases as the catalog holds them, in catalog order.
  std::vector<OrderedJson> releases() const;
  // The catalog payload text (compact) and its envelope {payload, signature}.
  std::string catalog_payload() const;
  OrderedJson signed_catalog() const;
  // An envelope of any payload signed with this run's key.
  OrderedJson sign_catalog(const std::string& payload) const;

  // Bearer tokens a ticket request may carry. Without any, every
  // non-empty token is accepted.
  void accept_token(std::string token);
  void revoke_token(const std::string& token);
  bool token_accepted(const std::string& token) const;

  void push_archive_fault(ArchiveFault fault);
  void push_ticket_fault(TicketFault fault);
  void clear_faults();

  std::vector<ArchiveRequest> archive_requests() const;
  std::vector<TicketRequest> ticket_requests() const;
  std::vector<SeenRequest> seen_requests() const;

  // Before start(): more routes, tried before the service's own.
  void add_routes(RouteInstaller installer);

  // Binds to 127.0.0.1 and serves on a thread of its own; false when the
  // port cannot be bound.
  bool start();
  // Serves on the calling thread until stop() (the program's way).
  bool listen();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (no trailing slash).
  std::string base_address() const;
  // The connected-catalog source address: base + "/catalog".
  std::string catalog_source() const { return base_address() + "/catalog"; }
  // A download address that the service would hand out (for address tests).
  std::string download_address(const std::string& key) const;
  // The base address tickets name instead of base_address(), for clients
  // that reach the service through a relay ("" for base_address() again).
  void set_public_address(std::string base);

 private:
  struct Release {
    OrderedJson metadata;
    OrderedJson store_entry;
    fs::path archive_file;
  };
  void install_routes();
  bool bind();
  const Release* find_release(const std::string& id) const;
  const Release* find_release_by_archive(const std::string& name) const;

  ServiceOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::vector<RouteInstaller> installers_;
  std::thread thread_;
  int port_ = 0;
  std::string scheme_ = "http";
  unsigned char public_key_[32] = {};
  unsigned char secret_key_[64] = {};

  // Set when the service stops, so a stalled answer lets go.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex mutex_;
  std::vector<Release> releases_;
  std::set<std::string> tokens_;
  std::vector<ArchiveFault> archive_faults_;
  std::vector<TicketFault> ticket_faults_;
  std::vector<ArchiveRequest> archive_requests_;
  std::vector<TicketRequest> ticket_requests_;
  std::vector<SeenRequest> seen_requests_;
  // Its own lock: tickets are made under mutex_.
  mutable std::mutex address_mutex_;
  std::string public_address_;
  // download key -> release id
  std::vector<std::pair<std::string, std::string>> downloads_;
};

// SHA-256 of a file as 64 lower-case hexadecimal characters; empty when it
// cannot be read.
std::string file_sha256_hex(const fs::path& file);
std::string bytes_sha256_hex(std::string_view bytes);

// Writes a data folder for the program: service.json and one small release
// package that passes the launcher's package check, zipped. Throws on failure.
void write_demo_data(const fs::path& folder);

// Adds the releases and tokens of <folder>/service.json:
//   {"releases": [{"metadata": {...}, "archiveFile": "name.zip", ...store members}], "tokens": [...]}
// Throws on a missing or malformed file.
void load_service_data(FakeService& service, const fs::path& folder);

}  // namespace kvn::fake
