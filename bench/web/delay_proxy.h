// A TCP relay on 127.0.0.1 that holds every byte back by half a round trip in
// each direction, in place of a network emulator (this machine's kernel has
// none), and counts the connections it accepted.
//
// A connection made through it also pays the round trip of the TCP
// handshake that a real link would cost before the client's first byte: the
// relay completes that handshake at once on loopback, so it holds the
// client's first bytes back by one more round trip.
//
//   DelayProxy proxy(service.port(), std::chrono::milliseconds(50));
//   ... connect to 127.0.0.1:proxy.port() ...
//   std::uint64_t opened = proxy.accepted();
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kvn::bench {

class DelayProxy {
 public:
  DelayProxy(int target_port, std::chrono::microseconds one_way);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  int port() const { return port_; }
  std::uint64_t accepted() const { return accepted_.load(); }

  struct Link;

 private:
  void accept_loop();

  int target_port_;
  std::chrono::microseconds one_way_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::weak_ptr<Link>> links_;
};

}  // namespace kvn::bench
