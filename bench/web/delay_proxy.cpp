// Each accepted connection gets a connection to the target and one thread per
// direction. A thread reads what arrives, stamps it with the time it may
// leave, and writes each piece once that time has come; the end of the
// stream is passed on (as a half close) the same way.
#include "delay_proxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <stdexcept>
#include <string>

namespace kvn::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct Piece {
  Clock::time_point due;
  std::string bytes;  // empty: the end of the stream
};

void no_delay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct DelayProxy::Link {
  int client = -1;
  int server = -1;
  ~Link() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  void cut() {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }
};

namespace {

// Relays src to dst, each piece `one_way` after it arrived and none before
// `not_before` + `one_way`, in order.
void relay(std::shared_ptr<DelayProxy::Link> link, int src, int dst, Clock::duration one_way,
           Clock::time_point not_before) {
  std::deque<Piece> queue;
  bool reading = true;
  bool broken = false;
  Clock::time_point last_due{};
  std::string buffer(256 * 1024, '\0');
  while (reading || !queue.empty()) {
    const Clock::time_point now = Clock::now();
    while (!queue.empty() && queue.front().due <= now) {
      Piece piece = std::move(queue.front());
      queue.pop_front();
      if (broken) continue;
      if (piece.bytes.empty()) {
        ::shutdown(dst, SHUT_WR);
      } else if (!send_all(dst, piece.bytes)) {
        // The receiving side is gone: so is the connection.
        broken = true;
        link->cut();
      }
    }
    if (!reading && queue.empty()) break;
    int timeout = -1;
    if (!queue.empty()) {
      auto wait = std::chrono::duration_cast<std::chrono::microseconds>(queue.front().due - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, (wait + 999) / 1000));
    }
    pollfd p{reading ? src : -1, POLLIN, 0};
    int ready = ::poll(&p, 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && reading) {
      ssize_t n = ::recv(src, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      const Clock::time_point arrived = Clock::now();
      const Clock::time_point due = std::max(std::max(arrived, not_before) + one_way, last_due);
      last_due = due;
      if (n > 0) {
        queue.push_back({due, buffer.substr(0, static_cast<std::size_t>(n))});
      } else {
        queue.push_back({due, {}});
        reading = false;
      }
    }
  }
}

}  // namespace

DelayProxy::DelayProxy(int target_port, std::chrono::microseconds one_way)
    : target_port_(target_port), one_way_(one_way) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("the delaying relay cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

DelayProxy::~DelayProxy() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard lock(mutex_);
  for (auto& weak : links_)
    if (auto link = weak.lock()) link->cut();
  for (auto& thread : threads_) thread.join();
}

void DelayProxy::accept_loop() {
  while (!stopping_) {
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    const Clock::time_point accepted_at = Clock::now();
    ++accepted_;
    auto link = std::make_shared<Link>();
    link->client = client;
    link->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<std::uint16_t>(target_port_));
    if (link->server < 0 || ::connect(link->server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
      continue;  // the client sees its connection closed
    no_delay(link->client);
    no_delay(link->server);
    const Clock::duration one_way = one_way_;
    std::lock_guard lock(mutex_);
    links_.push_back(link);
    // The client's first bytes leave once its SYN has gone and the SYN-ACK has come back.
    threads_.emplace_back(relay, link, link->client, link->server, one_way, accepted_at + 2 * one_way);
    threads_.emplace_back(relay, link, link->server, link->client, one_way, Clock::time_point{});
  }
}

}  // namespace kvn::bench
