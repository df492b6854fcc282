// The HTTP client over libcurl, with a fresh easy handle for every
// exchange: libcurl 7.88's handle keeps state from an earlier reply that a
// malformed later one can make it read after freeing (a status line it
// does not accept followed by a header line starting with a space), so no
// state is carried over from one reply to the next. What is worth keeping
// lives in a share object instead: open connections, TLS sessions and
// resolved names, so that exchanges in turn with one host reuse one
// connection. libcurl's shared connection cache is not safe for exchanges
// running at the same time on several threads, so an exchange leases a
// share for itself from a pool; exchanges made one after another get the
// same share back. libcurl never follows a
// redirect itself: hops are taken here one at a time, so each is checked
// before it is requested. The header callback collects the head of the
// reply under way and starts over at every status line, which skips
// interim 1xx replies and the heads of hops; the final head goes to the
// sink when its blank line arrives, before any body byte.
#include "net/http_client.h"

#include <sodium.h>

#include <algorithm>
#include <iterator>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include "core/text.h"
#include "net/libcurl.h"
#include "net/socket_open.h"
#include "net/system_proxy.h"
#include "net/web_address.h"

namespace kvn::net {

namespace {

// Limits on what is kept of a head: enough for any real server.
constexpr std::size_t kMaxHeaderLines = 256;
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

std::string_view trim_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_redirect(long status) { return status >= 300 && status <= 399; }
bool is_success(long status) { return status >= 200 && status <= 299; }

// Zeroes a text's whole buffer (a header value may be a bearer token, a
// body a sign-in verifier) and leaves it empty.
void wipe(std::string& text) {
  text.resize(text.capacity());
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

// libcurl's copies of the header lines, zeroed before they are freed.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    if (list == nullptr) return;
    for (curl_slist* node = list; node != nullptr; node = node->next)
      if (node->data) sodium_memzero(node->data, std::strlen(node->data));
    libcurl().slist_free_all(list);
  }
  bool add(std::string line) {
    curl_slist* next = libcurl().slist_append(list, line.c_str());
    wipe(line);
    if (!next) return false;
    list = next;
    return true;
  }
};

// A share object with its locks. libcurl takes a share's lock for each kind
// of data it keeps there; a lease already keeps other exchanges away, the
// locks are for libcurl's own bookkeeping (attaching and detaching handles).
struct Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // The origins ("https://host:443") its recent exchanges went to, the
  // latest last: the hosts it is likely to hold a connection to. Only the
  // share's leaseholder touches it.
  std::vector<std::string> origins;

  static constexpr std::size_t kOriginsKept = 16;
  bool knows(std::string_view origin) const {
    return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
  }
  void note(std::string origin) {
    if (origin.empty()) return;
    origins.erase(std::remove(origins.begin(), origins.end(), origin), origins.end());
    origins.push_back(std::move(origin));
    if (origins.size() > kOriginsKept) origins.erase(origins.begin());
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->locks.at(static_cast<std::size_t>(data)).unlock();
  }
};

// The idle shares of the process. An exchange gets the share that last
// went to its origin, so exchanges in turn meet the connection an earlier
// one left open even when another host's exchange came in between (the
// Title Update feed's thread beside a catalog's); with none, the share
// given back last. A share and the pool are never freed: a detached thread
// may be in an exchange when the process ends.
class SharePool {
 public:
  Share* take(std::string_view origin) {
    {
      std::lock_guard guard(mutex_);
      if (!idle_.empty()) {
        auto chosen = std::prev(idle_.end());
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
          if ((*it)->knows(origin)) {
            chosen = std::prev(it.base());
            break;
          }
        }
        Share* share = *chosen;
        idle_.erase(chosen);
        return share;
      }
    }
    return make();
  }
  void give_back(Share* share) {
    std::lock_guard guard(mutex_);
    idle_.push_back(share);
  }

 private:
  static Share* make() {
    const Libcurl& curl = libcurl();
    CURLSH* handle = curl.share_init();
    if (!handle) return nullptr;
    auto* share = new Share{.handle = handle};
    bool set = curl.share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock) == CURLSHE_OK &&
               curl.share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock) == CURLSHE_OK &&
               curl.share_setopt(handle, CURLSHOPT_USERDATA, share) == CURLSHE_OK;
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
      set = set && curl.share_setopt(handle, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    // A share that cannot be set up whole is not used (and not freed, as
    // above); exchanges then go without one.
    return set ? share : nullptr;
  }

  std::mutex mutex_;
  std::vector<Share*> idle_;
};

SharePool& share_pool() {
  static SharePool* pool = new SharePool;
  return *pool;
}

// "scheme://host:port" of an address, the key a share's connections go by;
// empty when the address does not read.
std::string origin_of(std::string_view url) {
  auto parts = parse_address_parts(url);
  if (!parts) return {};
  return parts->scheme + "://" + parts->host + ":" + parts->port;
}

// One exchange's share, given back when the exchange is over (after its
// easy handle has been cleaned up, so no handle is attached any more).
class ShareLease {
 public:
  explicit ShareLease(std::string_view origin) : share_(share_pool().take(origin)) {}
  ShareLease(const ShareLease&) = delete;
  ShareLease& operator=(const ShareLease&) = delete;
  ~ShareLease() {
    if (share_) share_pool().give_back(share_);
  }
  CURLSH* handle() const { return share_ ? share_->handle : nullptr; }
  // This exchange (or one of its hops) went to `origin`.
  void went_to(std::string origin) {
    if (share_) share_->note(std::move(origin));
  }

 private:
  Share* share_;
};

// One easy handle, for one exchange only.
struct EasyHandle {
  CURL* curl = nullptr;
  EasyHandle() : curl(libcurl().easy_init()) {}
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (curl) libcurl().easy_cleanup(curl);
  }
};

// A reply body kept in memory: it may hold a session token, so a buffer it
// outgrows is zeroed before it is freed, and so is the last one unless it
// is handed on.
class BodyBuffer {
 public:
  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer() { wipe(text_); }
  void append(std::string_view chunk) {
    if (text_.size() + chunk.size() > text_.capacity()) {
      std::string bigger;
      bigger.reserve(std::max(text_.size() + chunk.size(), 2 * text_.capacity()));
      bigger.append(text_);
      wipe(text_);
      text_.swap(bigger);
    }
    text_.append(chunk);
  }
  std::string take() { return std::exchange(text_, std::string()); }

 private:
  std::string text_;
};

// The state of one hop, shared with libcurl's callbacks.
struct Exchange {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  const HttpRequest* request = nullptr;
  bool following = false;  // the policy follows 3xx replies

  ReplyHead head;             // the head being collected
  std::size_t head_bytes = 0;
  // The head declares a length libcurl does not honour (it then reads to
  // the connection's end, so a cut body would pass for a whole one).
  bool length_out_of_range = false;
  bool head_done = false;     // the final head was accepted (the sink saw it)
  bool hop = false;           // this reply is a redirect to follow; its body is dropped
  bool skipped = false;       // the sink asked for no body
  std::uint64_t total = 0;
  std::optional<HttpError> failure;  // why we stopped libcurl
};

void fail_with(Exchange& x, HttpErrorKind kind, std::string detail) {
  if (!x.failure) x.failure = HttpError{.kind = kind, .detail = std::move(detail), .status = x.head.status};
}

// Runs a caller's callback inside libcurl's C callbacks, which nothing may
// unwind through: whatever it throws becomes a failure with a text.
template <typename F>
auto guarded(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    return fail(std::string("the sink failed: ") + e.what());
  } catch (...) {
    return fail("the sink failed with an unknown exception");
  }
}

// The end of a head: judge it. Answers false to stop the exchange.
bool finish_head(Exchange& x) {
  long code = 0;
  libcurl().easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return true;  // an interim reply; the real one follows
  if (code < 100 || code > 999) {
    // libcurl answers 0 for a status line it could not read ("HTTP/200 OK"):
    // no sink ever sees a reply without a real status.
    fail_with(x, HttpErrorKind::other, "the reply has no readable status line");
    return false;
  }
  x.head.status = code;
  if (x.following && is_redirect(code)) {
    x.hop = true;
    return true;
  }
  x.head_done = true;
  if (x.sink->on_head) {
    auto decision = guarded([&] { return x.sink->on_head(x.head); });
    if (!decision) {
      fail_with(x, HttpErrorKind::stopped_by_sink, decision.error());
      return false;
    }
    if (*decision == HeadDecision::skip_body) {
      x.skipped = true;
      return false;
    }
  }
  const auto& cap = x.request->max_body_bytes;
  if (cap && x.head.content_length && *x.head.content_length > *cap) {
    fail_with(x, HttpErrorKind::too_large, "the declared length is over the cap");
    return false;
  }
  if (x.length_out_of_range) {
    fail_with(x, HttpErrorKind::too_large, "the declared length is larger than can be read");
    return false;
  }
  return true;
}

// A Content-Length made of digits only that libcurl's signed 64-bit length
// cannot hold.
bool out_of_range_length(std::string_view value) {
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  auto parsed = decimal(value);
  return !parsed || *parsed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (x.head_done) return n;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new reply (after an interim one): start the head over.
    x.head = ReplyHead{};
    x.head_bytes = 0;
    x.length_out_of_range = false;
    x.hop = false;
    x.head.status_line = std::string(trim_space(line));
    char* url = nullptr;
    libcurl().easy_getinfo(x.curl, CURLINFO_EFFECTIVE_URL, &url);
    // Shown in messages: never with a user name or password in it.
    if (url) x.head.url = without_user_info(url);
    return n;
  }
  if (trim_space(line).empty()) return finish_head(x) ? n : 0;
  x.head_bytes += n;
  if (x.head.headers.size() >= kMaxHeaderLines || x.head_bytes > kMaxHeaderBytes) {
    fail_with(x, HttpErrorKind::head_too_large, std::string(kHeadTooLargeText));
    return 0;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;  // a folded or odd line: kept out
  std::string name(trim_space(line.substr(0, colon)));
  std::string value(trim_space(line.substr(colon + 1)));
  if (core::equals_ignore_ascii_case(name, "content-length")) {
    x.head.content_length = decimal(value);
    x.head.content_length_invalid = !x.head.content_length.has_value();
    x.length_out_of_range = out_of_range_length(value);
  } else if (core::equals_ignore_ascii_case(name, "content-range")) {
    x.head.content_range = parse_content_range(value);
  }
  x.head.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (x.hop) return n;  // a redirect's own body is dropped
  if (!x.head_done) {
    // No blank line reached the header callback (it always does over HTTP;
    // kept for safety): judge the head now.
    if (!finish_head(x)) return 0;
    if (x.hop) return n;
    if (!x.head_done) {
      fail_with(x, HttpErrorKind::other, "a body arrived without a final reply");
      return 0;
    }
  }
  if (x.skipped || x.failure) return 0;
  const auto& cap = x.request->max_body_bytes;
  if (cap && (x.total + n < x.total || x.total + n > *cap)) {
    fail_with(x, HttpErrorKind::too_large, "the body is over the cap");
    return 0;
  }
  if (x.sink->on_chunk) {
    if (auto written = guarded([&] { return x.sink->on_chunk(std::string_view(data, n)); }); !written) {
      fail_with(x, HttpErrorKind::stopped_by_sink, written.error());
      return 0;
    }
  }
  x.total += n;
  return n;
}

// libcurl's text for its low-speed limit ("Operation too slow. Less than 1
// bytes/sec transferred the last 60 seconds"), the one way to tell it from
// the other time-outs, which share its code.
bool is_stall(CURLcode rc, std::string_view text) {
  return rc == CURLE_OPERATION_TIMEDOUT && text.starts_with("Operation too slow");
}

HttpErrorKind kind_of(CURLcode rc, bool head_done) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpErrorKind::could_not_connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timed_out;
    case CURLE_PARTIAL_FILE:
      return HttpErrorKind::cut_short;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return head_done ? HttpErrorKind::cut_short : HttpErrorKind::could_not_connect;
    default:
      return HttpErrorKind::other;
  }
}

HttpError bad_request(std::string detail) { return HttpError{.kind = HttpErrorKind::other, .detail = std::move(detail)}; }

// "host:port" of the address an exchange asked for, as a message shows it.
std::string site_of(std::string_view url) {
  auto address = parse_address_parts(url);
  if (!address) return "сайтом";
  return "сайтом " + address->host + (address->port.empty() ? "" : ":" + address->port);
}

// The player's text when a failed exchange is the proxy's doing: only
// failures that come before any reply of the server's, judged by libcurl's
// own code and what the proxy answered to CONNECT.
std::optional<std::string> proxy_fault(CURL* c, CURLcode rc, std::string_view url) {
  auto setting = system_proxy_for(url);
  if (!setting) return std::nullopt;
  auto proxy = read_proxy_address(setting->value);
  if (!proxy) return proxy_unreadable_text(setting->variable);
  long connect_code = 0;
  libcurl().easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  curl_off_t connected_after = 0;
  libcurl().easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_after);
  if (rc == CURLE_COULDNT_RESOLVE_PROXY) return proxy_unresolved_text(*proxy, setting->variable);
  // With a proxy, the only connection made is the one to the proxy.
  if (connect_code == 0 && (rc == CURLE_COULDNT_CONNECT || (rc == CURLE_OPERATION_TIMEDOUT && connected_after == 0)))
    return proxy_unreachable_text(*proxy, setting->variable);
  if (connect_code == 407) return proxy_credentials_text(*proxy, setting->variable);
  // Some proxies (tinyproxy) refuse the credentials they were given with 401
  // rather than 407; given none, a 401 is no question of credentials.
  if (connect_code == 401 && proxy->has_credentials) return proxy_credentials_text(*proxy, setting->variable);
  // 502, 503 and 504: the proxy is there but could not reach the site.
  if (connect_code >= 500) return proxy_site_unreachable_text(*proxy, site_of(url), connect_code);
  if (connect_code != 0 && !is_success(connect_code)) return proxy_refused_site_text(*proxy, site_of(url), connect_code);
  if (rc != CURLE_PROXY) return std::nullopt;
  long socks = CURLPX_OK;
  libcurl().easy_getinfo(c, CURLINFO_PROXY_ERROR, &socks);
  switch (socks) {
    case CURLPX_USER_REJECTED:
    case CURLPX_NO_AUTH:
    case CURLPX_LONG_USER:
    case CURLPX_LONG_PASSWD:
    case CURLPX_SEND_AUTH:
    case CURLPX_RECV_AUTH:
      return proxy_credentials_text(*proxy, setting->variable);
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REQUEST_FAILED:  // SOCKS4's one refusal
      return proxy_refused_site_text(*proxy, site_of(url), 0);
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
    case CURLPX_REPLY_TTL_EXPIRED:
      return proxy_site_unreachable_text(*proxy, site_of(url), 0);
    default:
      return proxy_failed_text(*proxy, setting->variable);
  }
}

}  // namespace

std::string hop_limit_text() {
  // The library's own words when it is there; the same words when it is not.
  if (!load_libcurl()) return "Number of redirects hit maximum amount";
  return libcurl().easy_strerror(CURLE_TOO_MANY_REDIRECTS);
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim_space(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() <= kUnit.size() || !core::equals_ignore_ascii_case(value.substr(0, kUnit.size()), kUnit))
    return std::nullopt;
  value.remove_prefix(kUnit.size());
  value = trim_space(value);
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view range = value.substr(0, slash);
  std::string_view complete = value.substr(slash + 1);
  ContentRange out;
  if (complete != "*") {
    out.complete_length = decimal(complete);
    if (!out.complete_length) return std::nullopt;
  }
  if (range == "*") {
    if (!out.complete_length) return std::nullopt;  // "*/*" says nothing
    return out;
  }
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  out.first = decimal(range.substr(0, dash));
  out.last = decimal(range.substr(dash + 1));
  if (!out.first || !out.last || *out.last < *out.first) return std::nullopt;
  if (out.complete_length && *out.last >= *out.complete_length) return std::nullopt;
  return out;
}

std::optional<std::string> ReplyHead::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (core::equals_ignore_ascii_case(it->first, name)) return it->second;
  return std::nullopt;
}

struct HttpClient::Impl {
  bool loaded = false;
  std::string unavailable;  // why libcurl could not be opened
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  Status loaded = load_libcurl();
  if (!loaded) {
    impl_->unavailable = loaded.error();
    return;
  }
  // A handle is made per exchange; one made now shows that it can be.
  EasyHandle probe;
  impl_->loaded = probe.curl != nullptr;
}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

bool HttpClient::valid() const { return impl_ && impl_->loaded; }

HttpResult<HttpReply> HttpClient::send(const HttpRequest& request, const BodySink& sink) {
  if (!valid()) {
    if (impl_ && !impl_->unavailable.empty())
      return std::unexpected(bad_request("no HTTP client could be made: " + impl_->unavailable));
    return std::unexpected(bad_request("no HTTP client could be made"));
  }

  // Header lines: the caller's, then blanks that keep libcurl's own
  // Content-Type and Expect out (an empty "Name:" line removes a header).
  HeaderList headers;
  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos || value.find('\0') != std::string::npos)
      return std::unexpected(bad_request("a header line holds a line break"));  // never the value itself
    if (core::equals_ignore_ascii_case(name, "content-type")) has_content_type = true;
    if (core::equals_ignore_ascii_case(name, "expect")) has_expect = true;
    std::string line;
    line.reserve(name.size() + 2 + value.size());
    line.append(name).append(value.empty() ? ";" : ": ").append(value);
    if (!headers.add(std::move(line)))
      return std::unexpected(bad_request("out of memory"));
  }
  if (!has_content_type && !headers.add("Content-Type:")) return std::unexpected(bad_request("out of memory"));
  if (!has_expect && !headers.add("Expect:")) return std::unexpected(bad_request("out of memory"));
  if (request.method.empty() || request.method.find_first_of(" \t\r\n") != std::string::npos)
    return std::unexpected(bad_request("the method is not a token"));
  if (request.user_agent.find_first_of("\r\n") != std::string::npos)
    return std::unexpected(bad_request("the user agent holds a line break"));

  std::string url = request.url;
  if (url.find('\0') != std::string::npos) return std::unexpected(bad_request("the address holds a NUL byte"));
  // Declared before the handles, so it is given back after they are gone.
  ShareLease share(origin_of(url));
  // Whatever scheme the proxy asks for, the safest offered first (as curl's
  // --proxy-anyauth): a proxy offering only Digest, NTLM or Negotiate lets
  // the launcher through too, and Basic goes out only to a proxy that
  // offers nothing better. NTLM through winbind's helper program is left
  // out: the launcher starts no program for a proxy.
  unsigned long proxy_auth = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE;
  for (int hops = 0;; ++hops) {
    share.went_to(origin_of(url));
    EasyHandle handle;
    CURL* c = handle.curl;
    if (!c) return std::unexpected(bad_request("no HTTP client could be made"));
    char error_text[CURL_ERROR_SIZE] = {};
    Exchange x;
    x.curl = c;
    x.sink = &sink;
    x.request = &request;
    x.following = request.redirects.max_hops > 0;

    libcurl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (share.handle()) libcurl().easy_setopt(c, CURLOPT_SHARE, share.handle());
    libcurl().easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_socket_not_inherited);
    libcurl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    libcurl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy's answer to CONNECT ("HTTP/1.1 200 Connection established")
    // is not the server's reply; its head never reaches the callback.
    libcurl().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    libcurl().easy_setopt(c, CURLOPT_PROXYAUTH, proxy_auth);
    if (request.stall_time.count() > 0) {
      libcurl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
      libcurl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_time.count()));
    }
    if (request.connect_timeout.count() > 0)
      libcurl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.total_timeout.count() > 0)
      libcurl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    if (request.chunk_bytes > 0) libcurl().easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.chunk_bytes));
    if (!request.user_agent.empty()) libcurl().easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.ca_file) libcurl().easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
    libcurl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    libcurl().easy_setopt(c, CURLOPT_HEADERDATA, &x);
    libcurl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    libcurl().easy_setopt(c, CURLOPT_WRITEDATA, &x);
    libcurl().easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    libcurl().easy_setopt(c, CURLOPT_URL, url.c_str());
    const std::string& method = request.method;
    if (request.body) {
      libcurl().easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
      libcurl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      if (method != "POST") libcurl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "POST") {
      libcurl().easy_setopt(c, CURLOPT_POSTFIELDS, "");
      libcurl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else if (method == "HEAD") {
      libcurl().easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      libcurl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    libcurl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);

    const CURLcode rc = libcurl().easy_perform(c);
    if (x.failure) return std::unexpected(std::move(*x.failure));
    if (x.skipped) return HttpReply{.head = std::move(x.head), .body_bytes = 0, .body_read = false};
    if (rc != CURLE_OK) {
      // libcurl's text may quote the whole proxy setting; its code's own
      // description never quotes anything.
      std::string detail = without_proxy_secrets(
          error_text[0] ? std::string(error_text) : std::string(libcurl().easy_strerror(rc)), libcurl().easy_strerror(rc));
      sodium_memzero(error_text, sizeof error_text);
      const long status = x.head_done ? x.head.status : 0;
      if (is_stall(rc, detail))
        return std::unexpected(HttpError{.kind = HttpErrorKind::stalled, .detail = std::string(kStalledText), .status = status});
      if (!x.head_done) {
        // Negotiate, libcurl's first choice, needs the system's Kerberos
        // ticket and never uses the setting's user and password: refused,
        // the tunnel is asked for once more with the other schemes offered.
        long connect_code = 0;
        libcurl().easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connect_code);
        long offered = 0;
        libcurl().easy_getinfo(c, CURLINFO_PROXYAUTH_AVAIL, &offered);
        const unsigned long others = static_cast<unsigned long>(offered) & proxy_auth & ~CURLAUTH_NEGOTIATE;
        if (connect_code == 407 && (static_cast<unsigned long>(offered) & proxy_auth & CURLAUTH_NEGOTIATE) && others) {
          proxy_auth &= ~CURLAUTH_NEGOTIATE;
          --hops;  // the same hop again
          continue;
        }
        if (auto fault = proxy_fault(c, rc, url))
          return std::unexpected(HttpError{.kind = HttpErrorKind::proxy_failed, .detail = std::move(*fault)});
      }
      // libcurl refuses a head line over its own limit (100 KB) as out of
      // memory, which nothing here ran out of.
      if (rc == CURLE_OUT_OF_MEMORY && !x.head_done)
        return std::unexpected(HttpError{.kind = HttpErrorKind::head_too_large, .detail = std::string(kHeadTooLargeText)});
      return std::unexpected(HttpError{.kind = kind_of(rc, x.head_done),
                                       .detail = std::move(detail),
                                       .status = status});
    }
    if (!x.head_done && !x.hop) {
      // A reply without a body (HEAD, or nothing after the head) whose
      // head has not been judged yet.
      if (x.head.status == 0) libcurl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &x.head.status);
      if (x.head.status < 200) return std::unexpected(bad_request("no final reply arrived"));
      if (!finish_head(x)) {
        if (x.failure) return std::unexpected(std::move(*x.failure));
        return HttpReply{.head = std::move(x.head), .body_bytes = 0, .body_read = false};
      }
    }
    if (!x.hop) return HttpReply{.head = std::move(x.head), .body_bytes = x.total, .body_read = true};

    // A redirect to follow.
    const RedirectPolicy& policy = request.redirects;
    const long status = x.head.status;
    auto refused = [&](std::string detail, bool limit = false) {
      return std::unexpected(
          HttpError{.kind = HttpErrorKind::refused_redirect, .detail = std::move(detail), .status = status, .hop_limit = limit});
    };
    if (hops >= policy.max_hops) return refused(hop_limit_text(), true);
    char* location = nullptr;
    libcurl().easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (!location) return refused("the redirect names no address");
    auto next = parse_web_address(location);
    if (!next) return refused("the redirect's address is not readable");
    const bool allowed =
        next->scheme == "https" || (policy.allow_loopback_http && next->scheme == "http" && is_loopback_host(next->host));
    if (!allowed) return refused("the redirect leaves https");
    if (policy.check_hop) {
      if (auto checked = guarded([&] { return policy.check_hop(next->text); }); !checked) return refused(checked.error());
    }
    url = next->text;
  }
}

HttpResult<HttpResponse> HttpClient::fetch(const HttpRequest& request) {
  HttpRequest capped = request;
  if (!capped.max_body_bytes) capped.max_body_bytes = kDefaultBodyCap;
  BodyBuffer body;
  BodySink sink;
  sink.on_head = [](const ReplyHead& head) -> Result<HeadDecision> {
    return is_success(head.status) ? HeadDecision::read_body : HeadDecision::skip_body;
  };
  sink.on_chunk = [&body](std::string_view chunk) -> Status {
    body.append(chunk);
    return {};
  };
  auto reply = send(capped, sink);
  // The copy's header values and body are the caller's secrets too.
  for (auto& header : capped.headers) wipe(header.second);
  if (capped.body) wipe(*capped.body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return HttpResponse{.head = std::move(reply->head), .body = body.take(), .body_read = reply->body_read};
}

HttpResult<HttpReply> http_send(const HttpRequest& request, const BodySink& sink) {
  HttpClient client;
  return client.send(request, sink);
}

HttpResult<HttpResponse> http_fetch(const HttpRequest& request) {
  HttpClient client;
  return client.fetch(request);
}

}  // namespace kvn::net
