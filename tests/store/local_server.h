// A real HTTP or HTTPS server on 127.0.0.1 for the catalog-source tests
// (cpp-httplib on its own thread), and a self-signed certificate made with
// the openssl tool for the HTTPS case.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/server_connections.h"

namespace kvn::test {

class LocalServer {
 public:
  // Plain HTTP.
  LocalServer() : server_(std::make_unique<httplib::Server>()) {}
  // HTTPS with the given certificate and key files.
  LocalServer(const std::filesystem::path& cert, const std::filesystem::path& key)
      : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())) {
    if (!server_->is_valid()) throw std::runtime_error("cannot load the test certificate");
  }
  ~LocalServer() { stop(); }

  httplib::Server& routes() { return *server_; }
  // The TLS context of an HTTPS server (its counters tell handshakes and
  // resumed sessions); null for plain HTTP.
  SSL_CTX* ssl_context() const {
    auto* tls = dynamic_cast<httplib::SSLServer*>(server_.get());
    return tls ? tls->ssl_context() : nullptr;
  }

  // Binds to a free port on 127.0.0.1 and serves until stop().
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Until it listens, for at most a minute (a loaded machine is slow).
    for (int i = 0; i < 30000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      shut_accepted_connections(port_);
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string origin(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const {
    return scheme + "://" + host + ":" + std::to_string(port_);
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A self-signed certificate for 127.0.0.1 and localhost, made in `folder`.
inline void make_self_signed_certificate(const std::filesystem::path& folder) {
  std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                        " -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                        " -keyout '" + (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() +
                        "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
}

}  // namespace kvn::test
