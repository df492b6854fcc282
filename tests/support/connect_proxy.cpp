/*
 * A small HTTP proxy on loopback that answers CONNECT requests, with optional Basic credentials or
 * a canned refusal, and then copies bytes both ways between client and target. One thread accepts
 * connections and hands each to a relay thread of its own. The mutex guards the current listener,
 * the thread lists, the open sockets and the recorded targets. Going down shuts sockets to wake
 * the threads blocked on them, while the port stays bound for a later return. Two helpers at the
 * end change environment variables for a scope and put them back.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <stdexcept>

namespace kvn::test {

namespace {

// send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer into a
// false return; without it SIGPIPE could end the whole test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// "127.0.0.1:443" (or "localhost:443") as a loopback address; nothing else.
bool loopback_target(const std::string& target, sockaddr_in& out) {
  const std::size_t colon = target.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = target.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return false;
  int port = 0;
  auto [end, ec] = std::from_chars(target.data() + colon + 1, target.data() + target.size(), port);
  // The number must reach the end of the string: "localhost:443x" stops at the x and is refused,
  // as are an empty port, 0 and 65536.
  if (ec != std::errc() || end != target.data() + target.size() || port <= 0 || port > 65535) return false;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  out.sin_port = htons(static_cast<std::uint16_t>(port));
  return true;
}

// base64 of `text` (RFC 4648, with padding).
std::string base64(std::string_view text) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four digits, and a short last group is filled with zero bits. For "a", n is
  // 1 and v is 0x610000: k = 0 and 1 give digits 24 and 16, "YQ", and the other two places become
  // "==".
  for (std::size_t i = 0; i < text.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, text.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(text[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

// Whether a request head carries "Proxy-Authorization: Basic" of these
// credentials (the header's name and scheme in any case).
bool has_basic_credentials(const std::string& head, const std::string& credentials) {
  // The leading line break ties the match to the start of a header line. Lowering ASCII letters
  // keeps the length, so an offset found in the lowered copy also fits head, from which the
  // case-sensitive base64 value is taken.
  const std::string prefix = "\r\nproxy-authorization: basic ";
  std::string lower = head;
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  const std::size_t at = lower.find(prefix);
  if (at == std::string::npos) return false;
  const std::size_t value = at + prefix.size();
  return head.substr(value, head.find("\r\n", value) - value) == base64(credentials);
}

}  // namespace

ConnectProxy::ConnectProxy(Options options) : options_(std::move(options)) {
  // Bound to a port by its number: a socket bound that way keeps its port
  // while it does not listen (one bound to port 0 gives it up), so the proxy
  // can go down and come back on it. A free number is found through port 0;
  // another program may take it before the second bind, hence the tries.
  for (int attempt = 0; attempt < 50 && bound_ < 0; ++attempt) {
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) throw std::runtime_error("proxy: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    const bool found = ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
    ::close(probe);
    if (!found) continue;
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) throw std::runtime_error("proxy: socket");
    int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(socket);
      continue;
    }
    bound_ = socket;
    port_ = ntohs(addr.sin_port);
  }
  if (bound_ < 0) throw std::runtime_error("proxy: bind");
  start_listening();
}

// The acceptor's thread is put at the back of acceptors_ under the same lock that sets listener_,
// because go_down takes the back entry as the thread of the current listener.
void ConnectProxy::start_listening() {
  if (::listen(bound_, 64) != 0) throw std::runtime_error("proxy: listen");
  std::lock_guard guard(mutex_);
  listener_ = bound_;
  acceptors_.emplace_back([this, listener = bound_] { serve(listener); });
}

// Clearing listener_ under the lock tells an acceptor that has just taken a connection to drop it.
// Open sockets are shut down but not closed here, since their relay threads close them. The join
// comes after the lock is released, as serve needs that lock to finish.
void ConnectProxy::go_down() {
  std::thread acceptor;
  int listener = -1;
  {
    std::lock_guard guard(mutex_);
    listener = listener_;
    listener_ = -1;
    if (listener >= 0) {
      acceptor = std::move(acceptors_.back());
      acceptors_.pop_back();
    }
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  if (listener < 0) return;
  // The listening socket stops listening (a connection is refused, the
  // acceptor wakes) but stays bound to its port.
  ::shutdown(listener, SHUT_RDWR);
  acceptor.join();
}

void ConnectProxy::come_back() {
  {
    std::lock_guard guard(mutex_);
    if (listener_ >= 0) return;
  }
  start_listening();
}

ConnectProxy::~ConnectProxy() {
  // Set before go_down, so relays see it when their sockets wake them. Once the acceptor is joined
  // no relay can be added, and the list is moved out because each relay locks the mutex on its way
  // out.
  stopping_ = true;
  go_down();
  ::close(bound_);
  std::vector<std::thread> relays;
  {
    std::lock_guard guard(mutex_);
    relays = std::move(relays_);
  }
  for (auto& relay : relays) relay.join();
}

std::string ConnectProxy::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string ConnectProxy::address_with(const std::string& userinfo) const {
  return "http://" + userinfo + "@127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard guard(mutex_);
  return tunnels_;
}

void ConnectProxy::serve(int listener) {
  while (!stopping_) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::lock_guard guard(mutex_);
    if (listener_ != listener) {  // went down meanwhile
      ::close(client);
      return;
    }
    open_.push_back(client);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void ConnectProxy::relay(int client) {
  // Removing and closing happen under one lock, so go_down cannot shut down a descriptor number
  // that has already been reused for something else.
  auto forget = [this](int fd) {
    std::lock_guard guard(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
  };
  std::string target;
  for (;;) {
    // The request head, byte by byte up to its blank line, so nothing of the
    // tunnel's first bytes is taken with it.
    std::string head;
    char c;
    // The head is capped at 16384 bytes, so a client that never sends a blank line cannot make it
    // grow without end.
    while (head.size() < 16384 && !head.ends_with("\r\n\r\n")) {
      if (::recv(client, &c, 1, 0) != 1) {
        forget(client);
        return;
      }
      head.push_back(c);
    }
    const std::size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    if (!line.starts_with("CONNECT ")) {
      ++other_requests_;
      send_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      forget(client);
      return;
    }
    const std::size_t target_end = line.find(' ', 8);
    // In "CONNECT localhost:443 HTTP/1.1" the target starts at 8, the second space is at 21, and
    // the 13 characters between are kept.
    target = line.substr(8, target_end == std::string::npos ? std::string::npos : target_end - 8);
    {
      std::lock_guard guard(mutex_);
      // Recorded before the credentials are checked, so a request that is challenged and then
      // repeated appears twice.
      tunnels_.push_back(target);
    }
    if (options_.credentials.empty() || has_basic_credentials(head, options_.credentials)) break;
    const bool close = options_.close_after_challenge;
    std::string challenge = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    for (const std::string& scheme : options_.also_offered) challenge += "Proxy-Authenticate: " + scheme + "\r\n";
    challenge += "Proxy-Authenticate: Basic realm=\"kvn-test\"\r\nContent-Length: 0\r\n";
    // Unless the connection is to close, the loop reads the client's next attempt from the same
    // socket.
    send_all(client, challenge + (close ? "Connection: close\r\n\r\n" : "\r\n"));
    if (close) {
      forget(client);
      return;
    }
  }
  sockaddr_in to{};
  if (!options_.refusal.empty() || !loopback_target(target, to)) {
    send_all(client, options_.refusal.empty() ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n" : options_.refusal);
    forget(client);
    return;
  }
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (server >= 0) ::close(server);
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    forget(client);
    return;
  }
  {
    std::lock_guard guard(mutex_);
    open_.push_back(server);
  }
  if (send_all(client, options_.established)) {
    pollfd ends[2] = {{.fd = client, .events = POLLIN, .revents = 0}, {.fd = server, .events = POLLIN, .revents = 0}};
    char buffer[16384];
    bool open[2] = {true, true};
    while ((open[0] || open[1]) && !stopping_) {
      // A side that has ended stays readable at end of file; asking for POLLIN on it again would
      // make poll return at once, over and over.
      for (int i = 0; i < 2; ++i) ends[i].events = open[i] ? POLLIN : 0;
      // The 200 ms limit lets the loop notice stopping_ even if the server socket joined open_
      // after go_down had gone through the list.
      if (::poll(ends, 2, 200) < 0) break;
      bool broken = false;
      for (int i = 0; i < 2 && !broken; ++i) {
        if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          // One side is done: pass the end on and keep the other way open.
          open[i] = false;
          ::shutdown(ends[1 - i].fd, SHUT_WR);
          if (n < 0) broken = true;
          continue;
        }
        if (!send_all(ends[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) broken = true;
      }
      if (broken) break;
    }
  }
  forget(server);
  forget(client);
}


ScopedEnvVar::ScopedEnvVar(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    // Tells a variable that was unset from one set to an empty value, so the destructor restores
    // the right state. The old text is copied because setenv may invalidate what getenv returned.
    had_ = true;
    old_ = old;
  }
  if (value) ::setenv(name_.c_str(), value, 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnvVar::~ScopedEnvVar() {
  if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
  else ::unsetenv(name_.c_str());
}

// Names are case-sensitive, so both spellings are removed. Each holder in cleared_ restores its
// variable when it is destroyed.
NoProxyVariables::NoProxyVariables() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    cleared_.push_back(std::make_unique<ScopedEnvVar>(name, nullptr));
}

}  // namespace kvn::test
