// The launcher's one client of the distribution service: a blocking HTTP(S)
// client bound to one base address (an https origin, or http to this
// machine), one request routine every service call goes through, the
// mapping of the service's answers to JSON values or to fixed Russian
// messages, the check that a download address lies on the service itself,
// the signed-in catalog listing and the sign-in handshake codes.
//
//   KVN_ASSIGN_OR_RETURN(store::ApiClient client, store::open_api_client(config));
//   KVN_ASSIGN_OR_RETURN(Json store, store::api_request(client, "GET", "/v1/store", std::nullopt, std::nullopt));
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "builtin/values.h"
#include "core/result.h"
#include "distribution/release.h"
#include "net/http_client.h"

namespace kvn::store {

namespace fs = std::filesystem;

// Where the service lies and how it is reached. The shipped launcher uses
// the defaults; tests point it at their local server (and its certificate).
struct ServiceConfig {
  std::string base_address = std::string(builtin::kServiceBaseAddress);
  std::optional<fs::path> ca_file;
  long connect_timeout_seconds = builtin::kServiceConnectTimeoutSeconds;
  long client_timeout_seconds = builtin::kServiceClientTimeoutSeconds;
  long request_timeout_seconds = builtin::kServiceRequestTimeoutSeconds;
  // A transfer that stands still this long fails (tests shorten it).
  std::chrono::seconds stall_time = net::kDefaultStallTime;
  // The wait before an archive download's second and third attempts, so a
  // proxy or a line that is coming back has the time to; `pause` waits
  // (empty: the thread sleeps), so tests need not wait on the clock.
  std::chrono::milliseconds retry_pause{5000};
  std::function<void(std::chrono::milliseconds)> pause;
};

// The scheme, host and port of an address (the default port filled in).
struct ServiceOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const ServiceOrigin&) const = default;
};

// One open client. One thread at a time.
class ApiClient {
 public:
  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ~ApiClient();

  // The base address as normalised text ("https://host/").
  const std::string& base_address() const { return base_; }
  const ServiceOrigin& origin() const { return origin_; }
  const ServiceConfig& config() const { return config_; }
  // The HTTP client every request of this client goes through.
  net::HttpClient& http() { return http_; }

 private:
  friend Result<ApiClient> open_api_client(const ServiceConfig&);
  ApiClient() = default;
  std::string base_;
  ServiceOrigin origin_;
  ServiceConfig config_;
  net::HttpClient http_;
};

// An answer as the request routine saw it.
struct ApiAnswer {
  long status = 0;
  std::string body;
  bool read_failed = false;  // the body of a 2xx answer did not arrive whole
  bool too_large = false;    // more than 8 MiB of body
};

[[nodiscard]] Result<ApiClient> open_api_client(const ServiceConfig& config);
[[nodiscard]] Result<ApiClient> open_api_client(std::string_view base_address);

// `no_answer`, when given, tells whether a failure had no answer of the
// service's at all (no connection, the proxy's fault, no head in time, a
// successful body broken off), as against the service's own refusal.
[[nodiscard]] Result<nlohmann::json> api_request(ApiClient& client, std::string_view method, std::string_view path,
                                                 const std::optional<std::string>& bearer_token,
                                                 const std::optional<nlohmann::json>& body,
                                                 bool* no_answer = nullptr);

// The fixed text of a status that is not 2xx, followed by " (HTTP N)".
[[nodiscard]] std::string api_status_message(long status);
// A 2xx answer's body as JSON, or the message for the answer: a body of more
// than 8 MiB or more than kServiceReplyValues values is too large.
[[nodiscard]] Result<nlohmann::json> api_response_json(const ApiAnswer& answer);

// The download address accepted only on the client's own origin with the
// path "/download/" and 64 hexadecimal digits; answers the normalised address.
[[nodiscard]] Result<std::string> trusted_download_url(const ApiClient& client, std::string_view address);

// GET /v1/catalog: the releases the token's player may download.
[[nodiscard]] Result<std::vector<distribution::Release>> fetch_api_catalog(ApiClient& client,
                                                                           const std::optional<std::string>& bearer_token);
// One entry of that listing: its "metadata" as a Release.
[[nodiscard]] Result<distribution::Release> release_from_store_entry(const nlohmann::json& entry);

// 32 random bytes as 64 lower-case hexadecimal characters.
[[nodiscard]] Result<std::string> new_login_verifier();
// SHA-256 of the verifier's bytes, 64 lower-case hexadecimal characters.
[[nodiscard]] std::string login_challenge(std::string_view verifier);
// Appends two lower-case hexadecimal digits per byte, high nibble first.
void encode_lower_hex(std::string_view bytes, std::string& out);

// A method token as HTTP defines it (one or more token characters).
[[nodiscard]] bool is_http_method_token(std::string_view method);

}  // namespace kvn::store
