// A bare TCP server on 127.0.0.1 for replies no HTTP library sends on
// purpose (interim 1xx heads with headers of their own, a body cut short by
// hand), and a listener that never accepts, for the connect time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kvn::test {

inline int listen_loopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0)
    throw std::runtime_error("bind");
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  return fd;
}

// Answers every connection with the same bytes, then closes it; or, given
// several replies, the n-th connection with the n-th (the last one again
// after that). Kept alive, a connection is not closed after its reply: the
// n-th request on any connection gets the n-th reply, until the client
// closes it. Requests are taken to carry no body.
class RawServer {
 public:
  enum class Connections { close_after_reply, keep_alive };
  explicit RawServer(std::string reply) : RawServer(std::vector<std::string>{std::move(reply)}) {}
  explicit RawServer(std::vector<std::string> replies, Connections mode = Connections::close_after_reply)
      : replies_(std::move(replies)), keep_alive_(mode == Connections::keep_alive) {
    fd_ = listen_loopback(8, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Connections accepted so far.
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stopping_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      ++connections_;
      std::string request;
      char buffer[4096];
      for (bool open = true; open;) {
        std::size_t end;
        while ((end = request.find("\r\n\r\n")) == std::string::npos) {
          ssize_t n = receive(client, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        if (end == std::string::npos && keep_alive_) break;  // the client closed it
        request.erase(0, end == std::string::npos ? request.size() : end + 4);
        const std::string& reply = replies_[std::min(served_++, replies_.size() - 1)];
        std::size_t sent = 0;
        while (sent < reply.size()) {
          ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        open = keep_alive_ && sent == reply.size();
      }
      ::shutdown(client, SHUT_WR);
      while (receive(client, buffer, sizeof buffer) > 0) {
      }
      ::close(client);
    }
  }

  // recv that gives up once the server is stopping: the client's shared
  // connection cache may keep a connection open, idle, for as long as the
  // test runs.
  ssize_t receive(int client, char* buffer, std::size_t size) {
    while (!stopping_) {
      pollfd ready{.fd = client, .events = POLLIN, .revents = 0};
      int n = ::poll(&ready, 1, 50);
      if (n < 0) return -1;
      if (n > 0) return ::recv(client, buffer, size, 0);
    }
    return -1;
  }

  std::vector<std::string> replies_;
  bool keep_alive_ = false;
  std::size_t served_ = 0;  // only the serving thread counts
  std::atomic<int> connections_{0};
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A listener whose accept queue is full and that never accepts: a new
// connection's handshake is never answered, so a connect waits until its
// time-out.
class FullListener {
 public:
  FullListener() {
    fd_ = listen_loopback(0, port_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    // A backlog of 0 still takes one or two; fill it past that.
    for (int i = 0; i < 4; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
  }
  ~FullListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace kvn::test
