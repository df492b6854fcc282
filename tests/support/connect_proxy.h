// A real HTTP CONNECT proxy on 127.0.0.1 for the tests of online actions
// behind a proxy: it answers each CONNECT with its own reply head, as a
// proxy does, then relays the tunnel's bytes both ways until either side
// closes. It records every tunnel it made, so a test can tell that an
// exchange went through it (or, with NO_PROXY, that it did not). Only
// targets on this machine are accepted. It can also ask for Basic
// credentials with a 407 challenge, refuse every tunnel with a head of the
// test's, and restart (go down, then come back on the same port).
//
//   test::ConnectProxy proxy;
//   test::ScopedEnv env("HTTPS_PROXY", proxy.address());
//   ... run the exchange ...
//   EXPECT_EQ(proxy.tunnels(), (std::vector<std::string>{"127.0.0.1:4431"}));
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvn::test {

class ConnectProxy {
 public:
  struct Options {
    // The head sent back for an accepted CONNECT, blank line included.
    std::string established = "HTTP/1.1 200 Connection established\r\nProxy-Agent: kvn-test-proxy\r\n\r\n";
    // When set, every CONNECT is answered with this head and closed.
    std::string refusal;
    // "user:password": a CONNECT without these as Basic credentials gets
    // 407 with a Basic challenge, as an authenticating proxy answers.
    std::string credentials;
    // After a 407: close the connection (as tinyproxy does), or keep it
    // open for the next request (as squid does).
    bool close_after_challenge = true;
    // Schemes the 407 offers before Basic, as offices' proxies do
    // ("Negotiate"): only Basic is ever accepted.
    std::vector<std::string> also_offered;
  };

  ConnectProxy() : ConnectProxy(Options{}) {}
  explicit ConnectProxy(Options options);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>", the form the proxy variables take.
  std::string address() const;
  // The same with user information: "http://<userinfo>@127.0.0.1:<port>".
  std::string address_with(const std::string& userinfo) const;
  // A restart, in two halves: every tunnel breaks and the port refuses
  // connections; then the port is listened on again. The port stays bound
  // meanwhile, so no other program (another suite beside this one) can take
  // it while it is down. Safe from any thread.
  void go_down();
  void come_back();
  int port() const { return port_; }
  // The "host:port" of every tunnel asked for, in order (refused ones too).
  std::vector<std::string> tunnels() const;
  // Requests that were not CONNECT (a plain request sent to the proxy).
  int other_requests() const { return other_requests_; }

 private:
  void start_listening();
  void serve(int listener);
  void relay(int client);

  Options options_;
  int bound_ = -1;     // the socket that holds the port, for the proxy's life
  int listener_ = -1;  // bound_ while up, -1 while down
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> other_requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> tunnels_;
  std::vector<int> open_;  // every socket still in use, shut down on stop
  std::vector<std::thread> relays_;
  std::vector<std::thread> acceptors_;
};

// Sets (or, with nullptr, removes) one environment variable for its
// lifetime; the old value comes back afterwards.
class ScopedEnvVar {
 public:
  ScopedEnvVar(std::string name, const char* value);
  ~ScopedEnvVar();
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Every proxy variable libcurl reads, removed for the holder's lifetime,
// so a test starts from a machine without a proxy whatever it runs on.
class NoProxyVariables {
 public:
  NoProxyVariables();

 private:
  std::vector<std::unique_ptr<ScopedEnvVar>> cleared_;
};

}  // namespace kvn::test
