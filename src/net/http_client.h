// The launcher's one HTTP(S) client over libcurl. A request is a plain
// description (method, address, headers, body, time-outs, reply cap,
// redirect policy); a reply's body is either streamed to a sink, which sees
// the final reply's head before the first body byte, or buffered under the
// cap. Failures are small typed values, so each caller maps them onto its
// own messages.
//
//   net::HttpRequest request{.url = "https://example.test/file"};
//   request.max_body_bytes = 1 << 20;
//   auto reply = net::http_fetch(request);
//   if (!reply) log(reply.error().detail);            // never holds a header value
//   else if (reply->head.status == 200) use(reply->body);
//
//   net::BodySink sink;
//   sink.on_head = [](const net::ReplyHead& head) -> Result<net::HeadDecision> {
//     if (head.status != 206 || !head.content_range) return fail("no range");
//     return net::HeadDecision::read_body;
//   };
//   sink.on_chunk = [&](std::string_view chunk) { return file.write(chunk); };
//   auto done = net::http_send(request, sink);
//
// Interim 1xx replies are skipped; only the final reply (or, when redirects
// are followed, the last hop's reply) reaches the sink, and only with a
// real status: a status line libcurl cannot read fails the exchange before
// the sink sees anything. A declared length past what libcurl can honour
// (2^63 and more) fails it too, after the head check. Nothing of a
// header's value ever appears in an error text.
//
// Proxies are the system's (the proxy variables, NO_PROXY included): the
// proxy's own answer to a tunnel's CONNECT is never taken for the reply,
// whichever scheme the proxy asks to be answered with (Basic, Digest, NTLM,
// Negotiate) is answered, and a failure that is the proxy's (its setting
// unreadable, not running, not found, credentials or the site refused) is
// proxy_failed with a text that says so.
// A transfer that stops moving (under 1 byte a second for the stall time,
// 60 s unless the request says otherwise) fails as stalled, so a silent
// server never holds an exchange until its whole-request time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kvn::net {

// What went wrong, coarsely; each caller has its own texts for these.
enum class HttpErrorKind {
  could_not_connect,  // no connection (refused, unresolved, TLS not trusted)
  timed_out,          // the connect or the total time-out passed
  stalled,            // nothing (under 1 byte/s) arrived for the stall time
  too_large,          // the body (declared or received) is over the cap
  cut_short,          // the connection ended inside the body
  refused_redirect,   // a hop the policy does not allow, or too many hops
  head_too_large,     // the reply's head is longer than any real server's
  stopped_by_sink,    // the sink's head check or chunk writer refused
  proxy_failed,       // the system's proxy is at fault: detail is the player's text
  other,              // anything else (a bad request description, ...)
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  // For logs: libcurl's description, or the sink's or hop check's own text;
  // for proxy_failed, the player's text naming the proxy and what to check.
  // Never a header value, nor a proxy's user name or password.
  std::string detail;
  // The status of the final reply when its head had arrived; 0 otherwise.
  long status = 0;
  // A refused redirect: the hop limit was reached (rather than a hop refused).
  bool hop_limit = false;
};

template <typename T>
using HttpResult = std::expected<T, HttpError>;

// "bytes first-last/complete", "bytes first-last/*" or "bytes */complete".
struct ContentRange {
  std::optional<std::uint64_t> first;  // both set, or neither ("*")
  std::optional<std::uint64_t> last;
  std::optional<std::uint64_t> complete_length;  // nothing for "*"
  bool operator==(const ContentRange&) const = default;
};
// The parsed value of a Content-Range header; nothing when malformed.
[[nodiscard]] std::optional<ContentRange> parse_content_range(std::string_view value);

// The final reply's status line and headers, as the sink sees them.
struct ReplyHead {
  long status = 0;
  std::string status_line;  // "HTTP/1.1 206 Partial Content", without the line end
  std::string url;          // the address this reply came from (the last hop)
  // Every header line in order: name as sent, value trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::uint64_t> content_length;
  bool content_length_invalid = false;  // present but not a plain decimal number
  std::optional<ContentRange> content_range;

  // The last value of the header `name` (compared without regard to case).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

enum class HeadDecision {
  read_body,  // deliver the body to on_chunk
  skip_body,  // end the exchange now; it succeeds with no body read
};

struct BodySink {
  // Called once with the final reply's head, before any body byte (also
  // when the body is empty). A failure ends the exchange as stopped_by_sink.
  // Empty: every body is read.
  std::function<Result<HeadDecision>(const ReplyHead&)> on_head;
  // Each chunk of the body in order; a failure ends the exchange as
  // stopped_by_sink with its text.
  std::function<Status(std::string_view chunk)> on_chunk;
};

// How long a transfer may stand still before it fails, unless a request
// says otherwise.
inline constexpr std::chrono::seconds kDefaultStallTime{60};

// The details of the failures a player may read as they stand (a web
// source passes the client's text on).
inline constexpr std::string_view kStalledText = "Сервер перестал отвечать: передача данных остановилась.";
inline constexpr std::string_view kHeadTooLargeText = "Сервер прислал слишком длинный заголовок ответа.";

// How a 3xx reply is treated.
struct RedirectPolicy {
  // Hops followed at most; 0: none (a 3xx is the final reply).
  int max_hops = 0;
  // Plain http hops are allowed only to this machine ("localhost",
  // "127.0.0.1", "[::1]"); every other hop must be https.
  bool allow_loopback_http = false;
  // Each hop's absolute address before it is requested; a failure refuses it.
  std::function<Status(std::string_view next_url)> check_hop;

  static RedirectPolicy none() { return {}; }
  static RedirectPolicy https_hops(int max_hops, std::function<Status(std::string_view)> check = {}) {
    return RedirectPolicy{.max_hops = max_hops, .allow_loopback_http = false, .check_hop = std::move(check)};
  }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Extra header lines (name, value). A value with a line break is refused
  // before anything is sent. libcurl's own Content-Type and Expect headers
  // are never added: a body goes with the caller's Content-Type or none.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::string user_agent;  // empty: no User-Agent header
  // Zero: libcurl's default (connect) or no limit (total).
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  // A transfer slower than 1 byte/s over this long fails as stalled;
  // zero: no such rule.
  std::chrono::seconds stall_time = kDefaultStallTime;
  // A CA bundle to trust instead of the system store (tests).
  std::optional<std::filesystem::path> ca_file;
  // The protocols the exchange may use, in libcurl's list form.
  std::string protocols = "http,https";
  // A body longer than this fails as too_large before the chunk that
  // crosses it reaches the sink; a declared length over it fails before the
  // first chunk. Nothing: no cap (a buffered call then uses kDefaultBodyCap).
  std::optional<std::uint64_t> max_body_bytes;
  RedirectPolicy redirects;
  // libcurl's receive buffer size; 0: its default.
  std::size_t chunk_bytes = 0;
};

// The cap of a buffered reply whose request gives none.
inline constexpr std::uint64_t kDefaultBodyCap = 8 * 1024 * 1024;

struct HttpReply {
  ReplyHead head;
  std::uint64_t body_bytes = 0;
  bool body_read = false;  // false when on_head skipped it
};

struct HttpResponse {
  ReplyHead head;
  std::string body;  // empty unless the status is 2xx
  bool body_read = false;
};

// A client makes a fresh libcurl handle for every exchange, so nothing of
// one reply's parsing can affect the next; open connections, TLS sessions
// and resolved names are shared by the exchanges of the whole process that
// run one after another, so a host is connected to once. The copies it
// makes of header lines, the request body and a buffered reply body are
// zeroed once the call is done. One thread at a time per client.
class HttpClient {
 public:
  HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // False when libcurl could not be opened or could not make a handle;
  // every request then fails, saying which.
  [[nodiscard]] bool valid() const;

  [[nodiscard]] HttpResult<HttpReply> send(const HttpRequest& request, const BodySink& sink);
  // The body of a 2xx reply, read into memory under the request's cap (or
  // kDefaultBodyCap); any other reply's body is not read.
  [[nodiscard]] HttpResult<HttpResponse> fetch(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

[[nodiscard]] HttpResult<HttpReply> http_send(const HttpRequest& request, const BodySink& sink);
[[nodiscard]] HttpResult<HttpResponse> http_fetch(const HttpRequest& request);

// libcurl's text for a reached hop limit (the detail of such a refusal).
[[nodiscard]] std::string hop_limit_text();

}  // namespace kvn::net
