// A real HTTP server on 127.0.0.1 standing in for Live Editor's version
// files: it serves one reply per path, counts requests and remembers the
// user agent. Tests point a TitleUpdateFeed configuration at it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "support/server_connections.h"

namespace kvn::test {

class FeedServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Declare this length and stall before sending anything (0: normal reply).
    std::size_t declared_length = 0;
  };

  FeedServer() {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        user_agent_ = req.get_header_value("User-Agent");
        reply = reply_;
      }
      res.status = reply.status;
      if (reply.declared_length == 0) {
        res.set_content(reply.body, reply.content_type);
        return;
      }
      res.set_content_provider(reply.declared_length, reply.content_type,
                               [this](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 // Stall: a client that waits for the body would take seconds.
                                 for (int i = 0; i < 30 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                 std::string chunk(std::min<std::size_t>(length, 4096), 'x');
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FeedServer() {
    stopping_ = true;
    server_.stop();
    shut_accepted_connections(port_);
    thread_.join();
  }

  void set_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  void set_json(std::string body) { set_reply({.body = std::move(body)}); }

  std::string url(const std::string& path = "/zaro26/version.json") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }
  std::string user_agent() const {
    std::lock_guard lock(mutex_);
    return user_agent_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  Reply reply_;
  std::string user_agent_;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
};

// An address on 127.0.0.1 where nothing listens: a port the system just
// handed out and that was closed again without listening.
inline std::string closed_local_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/version.json";
}

}  // namespace kvn::test
