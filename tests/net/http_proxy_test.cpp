// The HTTP client behind the system's proxy and past a server that stops
// answering: a real CONNECT proxy on 127.0.0.1 (named by each of the proxy
// variables, NO_PROXY honoured), and servers that go silent before or
// inside a reply, under a stall time the test shortens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/raw_server.h"
#include "net/web_address.h"
#include "store/local_server.h"
#include "support/connect_proxy.h"
#include "support/debian_proxy.h"
#include "support/temp_dir.h"

namespace kvn::net {
namespace {

using namespace std::chrono_literals;

struct HttpsServer {
  test::TempDir certs;
  std::unique_ptr<test::LocalServer> server;
  HttpsServer() {
    test::make_self_signed_certificate(certs.path());
    server = std::make_unique<test::LocalServer>(certs / "cert.pem", certs / "key.pem");
    server->routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server->routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    server->start();
  }
  HttpRequest get(const std::string& path) const {
    HttpRequest request{.url = server->origin("https") + path};
    request.ca_file = certs / "cert.pem";
    request.total_timeout = 60s;
    return request;
  }
  std::string authority() const { return "127.0.0.1:" + std::to_string(server->port()); }
};

TEST(HttpClientProxy, EachProxyVariableCarriesTheExchangeThroughATunnel) {
  HttpsServer https;
  // The proxy's own head comes in the forms proxies send: it is never the reply.
  const std::pair<const char*, std::string> cases[] = {
      {"HTTPS_PROXY", "HTTP/1.1 200 Connection established\r\n\r\n"},
      {"https_proxy", "HTTP/1.0 200 Connection established\r\nProxy-agent: tinyproxy/1.11.1\r\n\r\n"},
      {"ALL_PROXY", "HTTP/1.1 200 OK\r\nVia: 1.1 proxy\r\nX-Cache: MISS\r\n\r\n"},
      {"all_proxy", "HTTP/1.1 200 Connection established\r\n\r\n"},
  };
  for (const auto& [variable, established] : cases) {
    test::NoProxyVariables clean;
    test::ConnectProxy proxy({.established = established});
    test::ScopedEnvVar env(variable, proxy.address().c_str());
    auto reply = http_fetch(https.get("/hello"));
    ASSERT_TRUE(reply) << variable << ": " << reply.error().detail;
    EXPECT_EQ(reply->head.status, 200) << variable;
    EXPECT_EQ(reply->head.status_line, "HTTP/1.1 200 OK") << variable;
    EXPECT_FALSE(reply->head.header("Proxy-agent")) << variable;
    EXPECT_EQ(reply->body, "hello") << variable;
    // An error reply through the tunnel is the server's, with its status.
    auto missing = http_fetch(https.get("/missing"));
    ASSERT_TRUE(missing) << variable << ": " << missing.error().detail;
    EXPECT_EQ(missing->head.status, 404) << variable;
    EXPECT_EQ(proxy.tunnels(), std::vector<std::string>{https.authority()}) << variable << ": one tunnel, kept";
  }
}

TEST(HttpClientProxy, NoProxyKeepsTheListedHostsDirect) {
  HttpsServer https;
  for (const char* listed : {"127.0.0.1", "localhost,127.0.0.1", "*"}) {
    test::NoProxyVariables clean;
    test::ConnectProxy proxy;
    test::ScopedEnvVar env("HTTPS_PROXY", proxy.address().c_str());
    test::ScopedEnvVar no_proxy("NO_PROXY", listed);
    auto reply = http_fetch(https.get("/hello"));
    ASSERT_TRUE(reply) << listed << ": " << reply.error().detail;
    EXPECT_EQ(reply->body, "hello");
    EXPECT_TRUE(proxy.tunnels().empty()) << listed;
  }
}

// A proxy that refuses the tunnel gave no reply of the server's: nothing
// reaches the sink and the exchange could not connect.
TEST(HttpClientProxy, ARefusedTunnelIsNoReply) {
  HttpsServer https;
  for (std::string refusal : {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
                              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
                              "Content-Length: 0\r\n\r\n"}) {
    test::NoProxyVariables clean;
    test::ConnectProxy proxy({.refusal = refusal});
    test::ScopedEnvVar env("HTTPS_PROXY", proxy.address().c_str());
    bool head_seen = false;
    BodySink sink;
    sink.on_head = [&](const ReplyHead&) -> Result<HeadDecision> {
      head_seen = true;
      return HeadDecision::read_body;
    };
    auto reply = http_send(https.get("/hello"), sink);
    ASSERT_FALSE(reply) << refusal;
    EXPECT_FALSE(head_seen) << refusal;
    EXPECT_EQ(reply.error().status, 0) << refusal;
    EXPECT_EQ(reply.error().kind, HttpErrorKind::proxy_failed) << refusal << reply.error().detail;
    EXPECT_EQ(proxy.tunnels().size(), 1u);
  }
}

// A proxy setting libcurl cannot read (a scheme mistyped, "@" or "/" left
// unencoded in the password) fails with a text that names the variable,
// never one that quotes the value and with it the password; no tunnel is
// asked for. Every variable the exchange may take its proxy from.
TEST(HttpClientProxy, AnUnreadableSettingIsNamedNeverQuoted) {
  HttpsServer https;
  test::ConnectProxy proxy;
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string values[] = {
      "htp://user:secret@" + at,     "sock5h://user:secret@" + at, "http://user:sec@ret@" + at,
      "http://user:sec/ret@" + at,   "http://user:sec ret@" + at,  "http://user:sec#ret@" + at,
  };
  for (const char* variable : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    for (const std::string& value : values) {
      test::NoProxyVariables clean;
      test::ScopedEnvVar env(variable, value.c_str());
      auto reply = http_fetch(https.get("/hello"));
      ASSERT_FALSE(reply) << variable << "=" << value;
      EXPECT_EQ(reply.error().kind, HttpErrorKind::proxy_failed) << variable << "=" << value;
      EXPECT_EQ(reply.error().detail,
                "Настройка прокси " + std::string(variable) +
                    " записана неверно. Проверьте её адрес: он начинается с http://, https://, socks4://, "
                    "socks4a://, socks5:// или socks5h://, а знаки @ и % в имени пользователя и пароле "
                    "записываются как %40 и %25.")
          << value;
      for (const char* secret : {"user", "sec", "ret"})
        EXPECT_EQ(reply.error().detail.find(secret), std::string::npos) << value << ": " << reply.error().detail;
    }
  }
  EXPECT_TRUE(proxy.tunnels().empty());
}

// Each way a proxy fails an exchange has a text that blames the proxy and
// says what to check, and shows the proxy's address without its user
// information: credentials refused or missing (407), the site refused
// (403) or out of the proxy's reach (503), no proxy listening, a proxy
// name that does not resolve.
TEST(HttpClientProxy, EachFaultOfTheProxyIsNamed) {
  HttpsServer https;
  const std::string site = "сайтом " + https.authority();
  test::ConnectProxy authenticating({.credentials = "alice:wonderland"});
  test::ConnectProxy forbidding({.refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"});
  test::ConnectProxy unreaching({.refusal = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"});
  test::ConnectProxy unauthorizing({.refusal = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"});
  test::ConnectProxy gone;
  gone.go_down();
  auto shown = [](const test::ConnectProxy& proxy) { return proxy.address(); };
  struct Case {
    std::string value;
    std::string text;
  };
  const Case cases[] = {
      {authenticating.address_with("alice:wrong-secret"),
       "Прокси-сервер " + shown(authenticating) +
           " не принял имя пользователя и пароль. Проверьте их в настройке HTTPS_PROXY."},
      {authenticating.address(),
       "Прокси-сервер " + shown(authenticating) + " требует имя пользователя и пароль. Укажите их в настройке HTTPS_PROXY."},
      {forbidding.address_with("alice:secret"),
       "Прокси-сервер " + shown(forbidding) + " не пропустил соединение с " + site +
           " (ответ 403). Проверьте, разрешает ли прокси доступ к этому сайту."},
      // A 401 to CONNECT is the proxy's refusal of the credentials it was
      // given; with none given, it refused the site.
      {unauthorizing.address_with("alice:secret"),
       "Прокси-сервер " + shown(unauthorizing) +
           " не принял имя пользователя и пароль. Проверьте их в настройке HTTPS_PROXY."},
      {unauthorizing.address(),
       "Прокси-сервер " + shown(unauthorizing) + " не пропустил соединение с " + site +
           " (ответ 401). Проверьте, разрешает ли прокси доступ к этому сайту."},
      {unreaching.address_with("alice:secret"),
       "Прокси-сервер " + shown(unreaching) + " не смог соединиться с " + site +
           " (ответ 503). Проверьте подключение к интернету и разрешает ли прокси доступ к этому сайту."},
      {gone.address_with("alice:secret"),
       "Прокси-сервер " + shown(gone) + " не отвечает. Проверьте адрес прокси в настройке HTTPS_PROXY и запущен ли прокси."},
      {"http://alice:secret@proxy.invalid:3128",
       "Не найден прокси-сервер http://proxy.invalid:3128. Проверьте адрес прокси в настройке HTTPS_PROXY."},
  };
  for (const Case& c : cases) {
    test::NoProxyVariables clean;
    test::ScopedEnvVar env("HTTPS_PROXY", c.value.c_str());
    auto reply = http_fetch(https.get("/hello"));
    ASSERT_FALSE(reply) << c.value;
    EXPECT_EQ(reply.error().kind, HttpErrorKind::proxy_failed) << c.value << ": " << reply.error().detail;
    EXPECT_EQ(reply.error().detail, c.text) << c.value;
  }
}

// With the right credentials an authenticating proxy lets the exchange
// through, whether it closes the connection after its challenge or keeps
// it, and also when it offers Negotiate first, which needs a Kerberos
// ticket this machine does not hold (the user and password go with Basic).
TEST(HttpClientProxy, BasicCredentialsAreAnswered) {
  HttpsServer https;
  for (bool negotiate : {false, true}) for (bool close : {true, false}) {
    test::NoProxyVariables clean;
    std::vector<std::string> offered;
    if (negotiate) offered = {"Negotiate"};
    test::ConnectProxy proxy(
        {.credentials = "alice:won der@land", .close_after_challenge = close, .also_offered = offered});
    test::ScopedEnvVar env("HTTPS_PROXY", proxy.address_with("alice:won%20der%40land").c_str());
    auto reply = http_fetch(https.get("/hello"));
    ASSERT_TRUE(reply) << negotiate << close << ": " << reply.error().detail;
    EXPECT_EQ(reply->body, "hello");
  }
}

// Debian's squid asking for one authentication scheme each: Digest (right
// and wrong password), NTLM and Basic are all answered as the proxy asks.
TEST(HttpClientProxy, EverySchemeASquidAsksForIsAnswered) {
  HttpsServer https;
  using Scheme = test::SquidProxy::Scheme;
  struct Try {
    std::string userinfo;
    bool passes;
  };
  struct Case {
    Scheme scheme;
    const char* name;
    std::vector<Try> tries;
  };
  const Case cases[] = {
      {Scheme::digest, "digest", {{"alice:wonderland", true}, {"alice:wrong", false}}},
      {Scheme::ntlm, "ntlm", {{"alice:wonderland", true}}},
      {Scheme::basic, "basic", {{"alice:wonderland", true}}},
  };
  for (const Case& c : cases) {
    test::SquidProxy squid({.scheme = c.scheme});
    if (!squid.running()) GTEST_SKIP() << squid.skip_reason();
    for (const Try& t : c.tries) {
      test::NoProxyVariables clean;
      test::ScopedEnvVar env("HTTPS_PROXY", squid.address(t.userinfo).c_str());
      auto reply = http_fetch(https.get("/hello"));
      if (t.passes) {
        ASSERT_TRUE(reply) << c.name << ": " << reply.error().detail;
        EXPECT_EQ(reply->body, "hello") << c.name;
        continue;
      }
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().detail, "Прокси-сервер " + squid.address("") +
                                          " не принял имя пользователя и пароль. Проверьте их в настройке HTTPS_PROXY.");
    }
  }
}

// The real proxies players meet, each refusing a password its own way
// (tinyproxy answers CONNECT with 401, squid with 407): a wrong password is
// told as refused, a missing one as asked for, and neither text carries
// what the setting holds beyond the proxy's address; the right one passes.
TEST(HttpClientProxy, ARefusedPasswordIsToldSoWhicheverStatusTheProxyUses) {
  HttpsServer https;
  test::TinyProxy tinyproxy({.user = "alice", .password = "wonderland"});
  if (!tinyproxy.running()) GTEST_SKIP() << tinyproxy.skip_reason();
  test::SquidProxy squid({.scheme = test::SquidProxy::Scheme::digest});
  if (!squid.running()) GTEST_SKIP() << squid.skip_reason();
  struct Proxy {
    const char* name;
    std::function<std::string(const std::string&)> address;
  };
  const Proxy proxies[] = {
      {"tinyproxy", [&](const std::string& userinfo) { return tinyproxy.address(userinfo); }},
      {"squid", [&](const std::string& userinfo) { return squid.address(userinfo); }},
  };
  for (const Proxy& proxy : proxies) {
    const std::string shown = proxy.address("");
    struct Case {
      std::string userinfo;
      std::string text;  // "" when the exchange passes
    };
    const Case cases[] = {
        {"alice:hunter2-Secret",
         "Прокси-сервер " + shown + " не принял имя пользователя и пароль. Проверьте их в настройке HTTPS_PROXY."},
        {"mallory:wonderland",
         "Прокси-сервер " + shown + " не принял имя пользователя и пароль. Проверьте их в настройке HTTPS_PROXY."},
        {"", "Прокси-сервер " + shown + " требует имя пользователя и пароль. Укажите их в настройке HTTPS_PROXY."},
        {"alice:wonderland", ""},
    };
    for (const Case& c : cases) {
      test::NoProxyVariables clean;
      test::ScopedEnvVar env("HTTPS_PROXY", proxy.address(c.userinfo).c_str());
      auto reply = http_fetch(https.get("/hello"));
      if (c.text.empty()) {
        ASSERT_TRUE(reply) << proxy.name << ": " << reply.error().detail;
        EXPECT_EQ(reply->body, "hello") << proxy.name;
        continue;
      }
      ASSERT_FALSE(reply) << proxy.name << " " << c.userinfo;
      EXPECT_EQ(reply.error().kind, HttpErrorKind::proxy_failed) << proxy.name << " " << c.userinfo;
      EXPECT_EQ(reply.error().detail, c.text) << proxy.name << " " << c.userinfo;
      for (const char* secret : {"hunter2", "mallory", "wonderland"})
        EXPECT_EQ(reply.error().detail.find(secret), std::string::npos) << proxy.name << ": " << reply.error().detail;
    }
  }
}

// dante's SOCKS5 server: a user it does not know, and a site it blocks.
TEST(HttpClientProxy, ASocksRefusalIsNamed) {
  HttpsServer https;
  test::DanteProxy asking({.require_user = true});
  if (!asking.running()) GTEST_SKIP() << asking.skip_reason();
  test::DanteProxy blocking({.require_user = false, .blocked_port = https.server->port()});
  if (!blocking.running()) GTEST_SKIP() << blocking.skip_reason();
  const std::string asking_shown = asking.address("");
  const std::string blocking_shown = blocking.address("");
  struct Case {
    std::string value;
    std::string text;
  };
  const Case cases[] = {
      {asking.address("alice:secret"),
       "Прокси-сервер " + asking_shown + " не принял имя пользователя и пароль. Проверьте их в настройке ALL_PROXY."},
      {blocking.address(""), "Прокси-сервер " + blocking_shown + " не пропустил соединение с сайтом " +
                                 https.authority() + ". Проверьте, разрешает ли прокси доступ к этому сайту."},
  };
  for (const Case& c : cases) {
    test::NoProxyVariables clean;
    test::ScopedEnvVar env("ALL_PROXY", c.value.c_str());
    auto reply = http_fetch(https.get("/hello"));
    ASSERT_FALSE(reply) << c.value;
    EXPECT_EQ(reply.error().kind, HttpErrorKind::proxy_failed) << c.value << ": " << reply.error().detail;
    EXPECT_EQ(reply.error().detail, c.text) << c.value;
  }
}

// A server that goes silent: before its head, or after the head and part
// of the body. Each exchange ends as stalled with the client's own text,
// long before the whole-request time-out, and the sink saw what arrived.
TEST(HttpClientStall, ASilentServerEndsTheExchangeAfterTheStallTime) {
  std::atomic<bool> release{false};
  test::LocalServer server;
  auto hold = [&release] {
    for (int i = 0; i < 1200 && !release; ++i) std::this_thread::sleep_for(50ms);
  };
  server.routes().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    hold();
    res.set_content("late", "text/plain");
  });
  server.routes().Get("/stops", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write("start", 5);
                               hold();
                               return false;
                             });
  });
  server.start();
  struct Case {
    const char* path;
    long status;
    std::string body;
  };
  for (const Case& c : {Case{"/silent", 0, ""}, Case{"/stops", 200, "start"}}) {
    HttpRequest request{.url = server.origin() + c.path};
    request.total_timeout = 1200s;
    request.stall_time = 1s;
    std::string body;
    BodySink sink;
    sink.on_chunk = [&](std::string_view chunk) -> Status {
      body.append(chunk);
      return {};
    };
    auto reply = http_send(request, sink);
    ASSERT_FALSE(reply) << c.path;
    EXPECT_EQ(reply.error().kind, HttpErrorKind::stalled) << c.path << ": " << reply.error().detail;
    EXPECT_EQ(reply.error().detail, kStalledText) << c.path;
    EXPECT_EQ(reply.error().status, c.status) << c.path;
    EXPECT_EQ(body, c.body) << c.path;
  }
  release = true;
}

// Every exchange stands under the stall rule unless its request says otherwise.
TEST(HttpClientStall, TheDefaultIsAMinute) {
  EXPECT_EQ(HttpRequest{}.stall_time, 60s);
  EXPECT_EQ(kDefaultStallTime, 60s);
}

// A reply head past what libcurl reads (a line over 100 KB) is named for
// what it is, not "Out of memory"; one under it passes.
TEST(HttpClientHostile, AnOverLongHeadIsNamedForWhatItIs) {
  for (std::size_t size : {20'000u, 200'000u, 2'000'000u}) {
    test::RawServer server("HTTP/1.1 200 OK\r\nX-Long: " + std::string(size, 'a') + "\r\nContent-Length: 2\r\n\r\nok");
    auto reply = http_fetch(HttpRequest{.url = server.url(), .total_timeout = 60s});
    if (size < 100'000) {
      ASSERT_TRUE(reply) << size << ": " << reply.error().detail;
      continue;
    }
    ASSERT_FALSE(reply) << size;
    EXPECT_EQ(reply.error().kind, HttpErrorKind::head_too_large) << size << ": " << reply.error().detail;
    EXPECT_EQ(reply.error().detail, kHeadTooLargeText);
  }
}

TEST(ShownAddress, LongAddressesAreCutAtACharacter) {
  EXPECT_EQ(shown_address("https://example.test/a"), "https://example.test/a");
  const std::string exact(kShownAddressBytes, 'a');
  EXPECT_EQ(shown_address(exact), exact);
  EXPECT_EQ(shown_address(exact + "b"), exact + "…");
  // "я" is two bytes: a cut inside it goes back to its first byte.
  const std::string cyrillic = std::string(kShownAddressBytes - 1, 'a') + "яя";
  EXPECT_EQ(shown_address(cyrillic), std::string(kShownAddressBytes - 1, 'a') + "…");
  EXPECT_EQ(shown_address(std::string(20'000, 'x')).size(), kShownAddressBytes + std::string("…").size());
}

// The stand-in proxy's restart keeps its port: while it is down a
// connection is refused, and no other program can bind the port (a suite
// running beside this one once took it, and the restart failed).
TEST(ConnectProxyRestart, ThePortIsHeldWhileTheProxyIsDown) {
  auto socket_to = [](int port, bool do_bind) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const int result = do_bind ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)
                               : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
  };
  test::ConnectProxy proxy;
  EXPECT_EQ(socket_to(proxy.port(), false), 0) << "up: a connection is taken";
  for (int round = 0; round < 2; ++round) {
    proxy.go_down();
    EXPECT_EQ(socket_to(proxy.port(), false), ECONNREFUSED) << "down: refused, round " << round;
    EXPECT_EQ(socket_to(proxy.port(), true), EADDRINUSE) << "down: the port is still the proxy's, round " << round;
    proxy.come_back();
    EXPECT_EQ(socket_to(proxy.port(), false), 0) << "back: a connection is taken, round " << round;
  }
}

}  // namespace
}  // namespace kvn::net
