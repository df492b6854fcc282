/*
 * Runs proxy programs as child processes, each held by an object that ends its program when it
 * goes. A proxy's constructor gets a port from the base class, writes a configuration naming that
 * port into its temporary folder, and only then calls start(), which spawns the program and polls
 * the port until a connection succeeds. The steps share pid_, which is -1 whenever no child is
 * left to signal or wait for. A program that cannot be spawned or does not open its port leaves
 * the reason in skip_reason_ and running_ false.
 */
#include "support/debian_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace kvn::test {

namespace fs = std::filesystem;

namespace {

bool connects(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Keeps the last 600 bytes, where a program that gave up tells why: of a 1000-byte log, the part
// from offset 400 on.
std::string tail_of(const fs::path& log) {
  std::string text = read_file(log);
  return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

}  // namespace

BackgroundProgram::~BackgroundProgram() { stop(); }

bool BackgroundProgram::start(const std::vector<std::string>& argv, const std::string& log_file, std::string& why) {
  if (::access(argv.at(0).c_str(), X_OK) != 0) {
    why = argv.at(0) + " is not installed (scripts/bootstrap installs it)";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Has to follow the opening of descriptor 1, as the actions run in the order they were added;
  // standard error then shares the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which outlive the spawn call; the list must end
  // with a null pointer.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number, and pid_ is unspecified after a failure, so it is reset
  // to keep stop() from signalling a stray process.
  if (rc != 0) {
    pid_ = -1;
    why = argv[0] + " could not be started";
    return false;
  }
  return true;
}

// Polls every 50 ms, looking for the child's end before trying the port, so a program that exits
// at once doesn't cost the whole wait.
bool BackgroundProgram::wait_for_port(int port, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pid_ < 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and its pid may be reused, so stop() must not signal it any
      // more.
      pid_ = -1;
      return false;
    }
    if (connects(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void BackgroundProgram::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  // 200 rounds of 50 ms give the program about 10 seconds to end by itself before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Binds with port 0, so the kernel picks a free port, and reads the choice back with getsockname.
// The socket is closed again because the proxy has to bind that port itself.
int free_local_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

DebianProxy::DebianProxy(std::string scheme) : scheme_(std::move(scheme)), port_(free_local_port()) {}

void DebianProxy::start(const std::vector<std::string>& argv) {
  const fs::path log = dir_ / "out.log";
  // On failure the program's own `why` lands directly in skip_reason_, and running_ keeps its
  // initial false.
  if (!program_.start(argv, log.string(), skip_reason_)) return;
  running_ = program_.wait_for_port(port_, 60);
  if (!running_) skip_reason_ = fs::path(argv.at(0)).filename().string() + " did not come up: " + tail_of(log);
}

std::string DebianProxy::address(const std::string& userinfo) const {
  return scheme_ + "://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(port_);
}

SquidProxy::SquidProxy(Options options) : DebianProxy("http") {
  const TempDir& dir = folder();
  // squid drops to the "proxy" user: it must read its folder and write its log.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path logs = dir / "logs";
  fs::create_directory(logs);
  fs::permissions(logs, fs::perms::all);
  std::string auth;
  switch (options.scheme) {
    case Scheme::basic:
      // squid's helper that takes any user and password: what is checked
      // here is that Basic is still answered, not the password's check.
      auth = "auth_param basic program /usr/lib/squid/basic_fake_auth\nauth_param basic realm kvn-test\n";
      break;
    case Scheme::digest:
      write_file(dir / "passwords", options.user + ":" + options.password + "\n");
      auth = "auth_param digest program /usr/lib/squid/digest_file_auth " + (dir / "passwords").string() +
             "\nauth_param digest realm kvn-test\n";
      break;
    case Scheme::ntlm:
      auth = "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n";
      break;
  }
  // Only the digest case writes this file; its helper runs as squid's unprivileged user and so
  // needs the read bit for others.
  if (fs::exists(dir / "passwords"))
    fs::permissions(dir / "passwords", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                                           fs::perms::group_read);
  // squid takes the first http_access line that matches, so "allow authed" must stand before "deny
  // all".
  const std::string conf = "http_port 127.0.0.1:" + std::to_string(port()) + "\n" +
                           "pid_filename " + (logs / "squid.pid").string() + "\n" +
                           "cache_log " + (logs / "cache.log").string() + "\n" +
                           "access_log none\ncache_store_log none\ncache deny all\npinger_enable off\n" +
                           "coredump_dir " + logs.string() + "\n" +
                           "cache_effective_user proxy\nshutdown_lifetime 0 seconds\n" + auth +
                           "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
  write_file(dir / "squid.conf", conf);
  // -N keeps squid from going into the background, so pid_ stays the process that stop() has to
  // end.
  start({"/usr/sbin/squid", "-N", "-f", (dir / "squid.conf").string()});
}

TinyProxy::TinyProxy(Options options) : DebianProxy("http") {
  // In the foreground (-d) it logs to its standard error; run as root it
  // keeps that user, as no User line is given.
  const std::string conf = "Port " + std::to_string(port()) + "\nListen 127.0.0.1\nTimeout 60\nLogLevel Info\n" +
                           "MaxClients 20\nBasicAuth " + options.user + " " + options.password + "\n";
  write_file(folder() / "tinyproxy.conf", conf);
  start({"/usr/bin/tinyproxy", "-d", "-c", (folder() / "tinyproxy.conf").string()});
}

DanteProxy::DanteProxy(Options options) : DebianProxy("socks5h") {
  std::string conf = "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(port()) +
                     "\nexternal: 127.0.0.1\n" + "socksmethod: " + (options.require_user ? "username" : "none") +
                     "\nclientmethod: none\nuser.privileged: root\nuser.unprivileged: nobody\n" +
                     "client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
  // dante applies the first rule that matches, so the block must come before the pass for
  // everything below.
  if (options.blocked_port != 0)
    conf += "socks block { from: 0.0.0.0/0 to: 127.0.0.1/32 port = " + std::to_string(options.blocked_port) + " }\n";
  conf += "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
  write_file(folder() / "danted.conf", conf);
  start({"/usr/sbin/danted", "-f", (folder() / "danted.conf").string(), "-p", (folder() / "danted.pid").string(),
         "-N", "1"});
}

}  // namespace kvn::test
