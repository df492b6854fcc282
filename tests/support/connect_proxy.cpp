#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace kvn::test {

namespace {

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
  if (ec != std::errc() || end != target.data() + target.size() || port <= 0 || port > 65535) return false;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  out.sin_port = htons(static_cast<std::uint16_t>(port));
  return true;
}

}  // namespace

ConnectProxy::ConnectProxy(Options options) : options_(std::move(options)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("proxy: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("proxy: bind");
  socklen_t length = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { serve(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard guard(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& relay : relays_) relay.join();
}

std::string ConnectProxy::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard guard(mutex_);
  return tunnels_;
}

void ConnectProxy::serve() {
  while (!stopping_) {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::lock_guard guard(mutex_);
    open_.push_back(client);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void ConnectProxy::relay(int client) {
  auto forget = [this](int fd) {
    std::lock_guard guard(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
  };
  // The request head, byte by byte up to its blank line, so nothing of the
  // tunnel's first bytes is taken with it.
  std::string head;
  char c;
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
  const std::string target = line.substr(8, target_end == std::string::npos ? std::string::npos : target_end - 8);
  {
    std::lock_guard guard(mutex_);
    tunnels_.push_back(target);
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
      for (int i = 0; i < 2; ++i) ends[i].events = open[i] ? POLLIN : 0;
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

NoProxyVariables::NoProxyVariables() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    cleared_.push_back(std::make_unique<ScopedEnvVar>(name, nullptr));
}

}  // namespace kvn::test
