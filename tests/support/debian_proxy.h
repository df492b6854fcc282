// Proxies from Debian that players meet, started by a test on 127.0.0.1
// with a configuration of its own in a temporary folder: squid with one
// authentication scheme (Digest with a password file; Basic and NTLM through
// squid's helpers that accept any user), tinyproxy with Basic (which answers
// a wrong password to CONNECT with 401, not 407), and dante's SOCKS5 server
// asking for a user name.
// A proxy that is not installed, or does not come up, leaves `skip_reason`
// saying why, so the test skips rather than fails.
//
//   test::SquidProxy squid({.scheme = test::SquidProxy::Scheme::digest});
//   if (!squid.running()) GTEST_SKIP() << squid.skip_reason();
//   test::ScopedEnvVar env("HTTPS_PROXY", squid.address("alice:wonderland").c_str());
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kvn::test {

// A program run in the background until the holder goes; its output goes
// to a log file.
class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Starts it; false (with `why`) when it cannot be started.
  bool start(const std::vector<std::string>& argv, const std::string& log_file, std::string& why);
  // Waits until 127.0.0.1:port takes connections (at most `seconds`); false
  // when the program ended first or the time ran out.
  bool wait_for_port(int port, int seconds);
  // Ends it (SIGTERM, then SIGKILL) and waits for it.
  void stop();

 private:
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 free at the moment of asking.
int free_local_port();

// What the proxies below share: a folder of their own for the configuration
// and the log, a port on 127.0.0.1 picked before the configuration is
// written, and the program run in the background until the holder goes.
class DebianProxy {
 public:
  DebianProxy(const DebianProxy&) = delete;
  DebianProxy& operator=(const DebianProxy&) = delete;

  bool running() const { return running_; }
  const std::string& skip_reason() const { return skip_reason_; }
  int port() const { return port_; }
  // "<scheme>://<userinfo>@127.0.0.1:<port>" ("<scheme>://127.0.0.1:<port>" for "").
  std::string address(const std::string& userinfo) const;

 protected:
  // `scheme` is how a client names the proxy's kind in its address.
  explicit DebianProxy(std::string scheme);
  ~DebianProxy() = default;

  const TempDir& folder() const { return dir_; }
  // Starts the proxy with its output in the folder's out.log and waits for
  // its port; `skip_reason` says why when it cannot start or does not come up.
  void start(const std::vector<std::string>& argv);

 private:
  // Declared before the program, so the program is stopped before its
  // folder goes.
  TempDir dir_;
  BackgroundProgram program_;
  std::string scheme_;
  int port_ = 0;
  bool running_ = false;
  std::string skip_reason_;
};

class SquidProxy : public DebianProxy {
 public:
  enum class Scheme { basic, digest, ntlm };
  struct Options {
    Scheme scheme = Scheme::digest;
    std::string user = "alice";
    std::string password = "wonderland";
  };
  explicit SquidProxy(Options options);
};

// tinyproxy on 127.0.0.1 asking for one user name and password (Basic).
class TinyProxy : public DebianProxy {
 public:
  struct Options {
    std::string user = "alice";
    std::string password = "wonderland";
  };
  explicit TinyProxy(Options options);
};

// dante's SOCKS5 server on 127.0.0.1: it asks for a user name and password
// (checked against this machine's accounts, so a made-up one is refused),
// or lets everyone through but refuses connections to `blocked_port`.
class DanteProxy : public DebianProxy {
 public:
  struct Options {
    bool require_user = true;
    int blocked_port = 0;  // 0: no port is blocked
  };
  explicit DanteProxy(Options options);
};

}  // namespace kvn::test
