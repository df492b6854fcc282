// The HTTP client against real servers on 127.0.0.1: the body cap, the
// time-outs, redirect policies, interim replies, bodies cut short or
// stopped by the sink, the head the sink sees first, and the rule that no
// header value reaches an error text.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/raw_server.h"
#include "store/local_server.h"
#include "support/temp_dir.h"

namespace kvn::net {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the test lets go, so a slow reply never holds the
// server's shutdown for long.
struct Gate {
  std::atomic<bool> open{false};
  void wait() const {
    for (int i = 0; i < 200 && !open; ++i) std::this_thread::sleep_for(50ms);
  }
};

struct ClientFixture : ::testing::Test {
  test::LocalServer server;
  Gate gate;
  std::string last_content_type;
  std::string last_body;
  std::string last_method;
  std::atomic<int> hits{0};

  void SetUp() override {
    auto& r = server.routes();
    r.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "application/octet-stream");
    });
    // The same bytes without a declared length (chunked), in 1000-byte parts.
    r.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t size = std::stoul(req.matches[1]);
      res.set_chunked_content_provider("application/octet-stream", [size](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= size) {
          sink.done();
          return true;
        }
        std::string part(std::min<std::size_t>(1000, size - offset), 'b');
        return sink.write(part.data(), part.size());
      });
    });
    r.Get("/slow-head", [this](const httplib::Request&, httplib::Response& res) {
      gate.wait();
      res.set_content("late", "text/plain");
    });
    r.Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/plain", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("start", 5);
        gate.wait();
        return false;
      });
    });
    r.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/json", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // the connection ends after the first part
        return sink.write("[1,2,", 5);
      });
    });
    r.Get("/range", [](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      res.set_header("Content-Range", "bytes 100-199/1000");
      res.set_header("ETag", "\"v1\"");
      res.set_content(std::string(100, 'r'), "application/octet-stream");
    });
    r.Get(R"(/redirect/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      const int left = std::stoi(req.matches[1]);
      res.status = 302;
      res.set_header("Location", left > 0 ? "/redirect/" + std::to_string(left - 1) : "/bytes/3");
      res.set_content("redirect body", "text/plain");
    });
    r.Get("/to-outside", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "http://example.test/file");
    });
    r.Get("/no-location", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    r.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("error page", "text/plain");
    });
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      last_method = req.method;
      last_content_type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "(none)";
      last_body = req.body;
      res.set_content("ok", "text/plain");
    };
    r.Post("/echo", echo);
    r.Put("/echo", echo);
    server.start();
  }
  void TearDown() override { gate.open = true; }

  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = server.origin() + path;
    request.total_timeout = 30s;
    return request;
  }
};

// A sink that records what it saw, in order.
struct Recorder {
  std::vector<std::string> events;
  std::string body;
  std::optional<ReplyHead> head;
  BodySink sink() {
    BodySink s;
    s.on_head = [this](const ReplyHead& h) -> Result<HeadDecision> {
      events.push_back("head " + std::to_string(h.status));
      head = h;
      return HeadDecision::read_body;
    };
    s.on_chunk = [this](std::string_view chunk) -> Status {
      if (events.empty() || events.back() != "chunk") events.push_back("chunk");
      body.append(chunk);
      return {};
    };
    return s;
  }
};

TEST_F(ClientFixture, CapExactAndOneOver) {
  for (std::string route : {"/bytes/", "/chunked/"}) {
    HttpRequest request = get(route + "5000");
    request.max_body_bytes = 5000;
    auto exact = http_fetch(request);
    ASSERT_TRUE(exact) << route << exact.error().detail;
    EXPECT_EQ(exact->head.status, 200);
    EXPECT_EQ(exact->body.size(), 5000u);

    request.max_body_bytes = 4999;
    auto over = http_fetch(request);
    ASSERT_FALSE(over) << route;
    EXPECT_EQ(over.error().kind, HttpErrorKind::too_large) << route;
    EXPECT_EQ(over.error().status, 200) << route;

    // Streamed: the chunk that crosses the cap never reaches the sink.
    Recorder recorder;
    auto streamed = http_send(request, recorder.sink());
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().kind, HttpErrorKind::too_large);
    EXPECT_LE(recorder.body.size(), 4999u) << route;
  }
  // A declared length over the cap is refused before the first body byte.
  HttpRequest request = get("/bytes/5000");
  request.max_body_bytes = 10;
  Recorder recorder;
  auto declared = http_send(request, recorder.sink());
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().kind, HttpErrorKind::too_large);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"head 200"}));
}

TEST_F(ClientFixture, TheBufferedCallReadsOnlySuccessfulBodies) {
  auto reply = http_fetch(get("/status/404"));
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->head.status, 404);
  EXPECT_FALSE(reply->body_read);
  EXPECT_EQ(reply->body, "");
  // With no redirect policy a 3xx is the final reply.
  reply = http_fetch(get("/redirect/0"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->head.status, 302);
  EXPECT_EQ(reply->head.header("location"), "/bytes/3");
  EXPECT_EQ(hits.load(), 1);
}

TEST_F(ClientFixture, EachTimeOut) {
  HttpRequest request = get("/slow-head");
  request.total_timeout = 300ms;
  auto head = http_fetch(request);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, HttpErrorKind::timed_out);
  EXPECT_EQ(head.error().status, 0);

  request = get("/slow-body");
  request.total_timeout = 1500ms;  // room for the head to arrive on a loaded machine
  auto body = http_fetch(request);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, HttpErrorKind::timed_out);
  EXPECT_EQ(body.error().status, 200);  // the head had arrived

  test::FullListener listener;
  request = HttpRequest{.url = listener.url()};
  request.connect_timeout = 300ms;
  request.total_timeout = 60s;
  auto connect = http_fetch(request);
  ASSERT_FALSE(connect);
  EXPECT_EQ(connect.error().kind, HttpErrorKind::timed_out) << connect.error().detail;
}

TEST(HttpClientNetwork, NothingListeningCannotConnect) {
  auto reply = http_fetch(HttpRequest{.url = "http://127.0.0.1:9/"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpErrorKind::could_not_connect);
}

TEST_F(ClientFixture, RedirectsByPolicy) {
  // Plain http hops are refused unless the policy allows this machine.
  HttpRequest request = get("/redirect/1");
  request.redirects = RedirectPolicy::https_hops(5);
  auto refused = http_fetch(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::refused_redirect);
  EXPECT_FALSE(refused.error().hop_limit);

  std::vector<std::string> seen;
  request.redirects.allow_loopback_http = true;
  request.redirects.check_hop = [&](std::string_view next) -> Status {
    seen.emplace_back(next);
    return {};
  };
  auto followed = http_fetch(request);
  ASSERT_TRUE(followed) << followed.error().detail;
  EXPECT_EQ(followed->head.status, 200);
  EXPECT_EQ(followed->body, "aaa");  // no hop's own body mixed in
  EXPECT_EQ(followed->head.url, server.origin() + "/bytes/3");
  EXPECT_EQ(seen, (std::vector<std::string>{server.origin() + "/redirect/0", server.origin() + "/bytes/3"}));

  // The per-hop check refuses with its own text.
  request.redirects.check_hop = [](std::string_view next) -> Status {
    if (next.ends_with("/bytes/3")) return fail("not that one");
    return {};
  };
  refused = http_fetch(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::refused_redirect);
  EXPECT_EQ(refused.error().detail, "not that one");

  // The hop limit.
  request.redirects = RedirectPolicy{.max_hops = 2, .allow_loopback_http = true};
  request.url = server.origin() + "/redirect/5";
  refused = http_fetch(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::refused_redirect);
  EXPECT_TRUE(refused.error().hop_limit);

  // A hop off this machine over http, and a redirect without an address.
  for (std::string path : {"/to-outside", "/no-location"}) {
    request.url = server.origin() + path;
    refused = http_fetch(request);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().kind, HttpErrorKind::refused_redirect) << path;
  }
}

TEST(HttpClientNetwork, HttpsHopsWithTheServersCertificate) {
  test::TempDir certs;
  test::make_self_signed_certificate(certs.path());
  test::LocalServer server(certs / "cert.pem", certs / "key.pem");
  server.routes().Get("/from", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/to");
  });
  server.routes().Get("/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("there", "text/plain"); });
  server.start();
  HttpRequest request{.url = server.origin("https") + "/from"};
  request.ca_file = certs / "cert.pem";
  request.redirects = RedirectPolicy::https_hops(1);
  auto reply = http_fetch(request);
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->body, "there");
  // A certificate that is not trusted: no connection.
  request.ca_file = certs / "missing.pem";
  reply = http_fetch(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpErrorKind::could_not_connect) << reply.error().detail;
}

TEST(HttpClientNetwork, InterimRepliesAreSkipped) {
  test::RawServer server(
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\nContent-Length: 99\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Final: yes\r\n\r\nhello");
  Recorder recorder;
  auto reply = http_send(HttpRequest{.url = server.url()}, recorder.sink());
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"head 200", "chunk"}));
  EXPECT_EQ(recorder.body, "hello");
  ASSERT_TRUE(recorder.head);
  EXPECT_EQ(recorder.head->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(recorder.head->content_length, 5u);
  EXPECT_EQ(recorder.head->header("X-Final"), "yes");
  EXPECT_EQ(recorder.head->header("Link"), std::nullopt);
}

// One client, an ordinary reply, then a status line libcurl does not accept
// followed by a header line that starts with a space: libcurl 7.88 read
// freed memory here when its handle had served the earlier reply (seen
// under AddressSanitizer). Every exchange now has a handle of its own; the
// hostile reply fails cleanly and the client goes on working.
// The same on a server that keeps its connections open, so the exchanges
// after the good reply meet the connection it left in the shared cache.
TEST(HttpClientHostile, AMalformedReplyAfterAnEarlierOneOnTheSameClient) {
  const std::string good = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::vector<std::string> hostile_forms = {"HTTP/i\r\n :\r\n\r\n", "HTTP/i\r\n :\r\n"};
  for (auto mode : {test::RawServer::Connections::close_after_reply, test::RawServer::Connections::keep_alive})
  for (const auto& hostile : hostile_forms) {
    SCOPED_TRACE(hostile + (mode == test::RawServer::Connections::keep_alive ? " (kept alive)" : ""));
    test::RawServer server(std::vector<std::string>{good, hostile, hostile, good}, mode);
    HttpClient client;
    ASSERT_TRUE(client.valid());
    auto first = client.fetch(HttpRequest{.url = server.url()});
    ASSERT_TRUE(first) << first.error().detail;
    EXPECT_EQ(first->body, "ok");
    for (const char* method : {"GET", "POST"}) {
      HttpRequest request{.method = method, .url = server.url()};
      auto bad = client.fetch(request);
      EXPECT_FALSE(bad && bad->head.status == 200);
    }
    auto after = client.fetch(HttpRequest{.url = server.url()});
    ASSERT_TRUE(after) << after.error().detail;
    EXPECT_EQ(after->body, "ok");
  }
}

// libcurl reports a status line it cannot read as status 0; such a reply
// must never reach a sink as if it had been judged (a download would count
// its bytes as a whole file).
TEST(HttpClientHostile, AReplyWithoutARealStatusNeverReachesTheSink) {
  const std::vector<std::string> replies = {
      "HTTP/200 OK\r\n\r\nbytes of no reply",
      "HTTP/200 OK\r\nContent-Length: 5\r\n\r\nbytes",
      "HTTP/1.1 000 None\r\nContent-Length: 5\r\n\r\nbytes",
      "HTTP/1.1 099 Low\r\nContent-Length: 5\r\n\r\nbytes",
      "HTTP/1.1 1000 High\r\nContent-Length: 5\r\n\r\nbytes",
  };
  for (const auto& raw : replies) {
    SCOPED_TRACE(raw);
    test::RawServer server(raw);
    Recorder recorder;
    auto reply = http_send(HttpRequest{.url = server.url()}, recorder.sink());
    EXPECT_FALSE(reply);
    EXPECT_EQ(recorder.events, std::vector<std::string>{});
    EXPECT_EQ(recorder.body, "");
    auto fetched = http_fetch(HttpRequest{.url = server.url()});
    EXPECT_FALSE(fetched && fetched->body_read);
  }
}

// libcurl ignores a Content-Length it cannot hold in its signed 64-bit
// length and reads to the connection's end: a body cut short would pass for
// a whole one. Such a length fails the exchange, however the sink judged it.
TEST(HttpClientHostile, ALengthLibcurlCannotHonourIsRefused) {
  const std::vector<std::string> lengths = {"9223372036854775808", "18446744073709551615", "18446744073709551616",
                                            "99999999999999999999999999"};
  for (const auto& length : lengths) {
    SCOPED_TRACE(length);
    test::RawServer server("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\nshort");
    Recorder recorder;
    auto reply = http_send(HttpRequest{.url = server.url()}, recorder.sink());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpErrorKind::too_large) << reply.error().detail;
    EXPECT_EQ(recorder.body, "");
  }
  // The largest length libcurl honours is read as declared: the short body is cut short.
  test::RawServer largest("HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nshort");
  Recorder recorder;
  auto reply = http_send(HttpRequest{.url = largest.url()}, recorder.sink());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpErrorKind::cut_short) << reply.error().detail;
}

// Exchanges made one after another reuse one connection, whichever client
// object makes them; exchanges at the same time each have their own.
TEST(HttpClientConnections, ExchangesInTurnShareOneConnection) {
  test::RawServer server(std::vector<std::string>{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
                         test::RawServer::Connections::keep_alive);
  HttpClient client;
  for (int i = 0; i < 3; ++i) {
    auto reply = client.fetch(HttpRequest{.url = server.url("/" + std::to_string(i))});
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->body, "ok");
  }
  for (int i = 0; i < 2; ++i) {
    auto reply = http_fetch(HttpRequest{.url = server.url()});
    ASSERT_TRUE(reply) << reply.error().detail;
  }
  EXPECT_EQ(server.connections(), 1);
}

// Another host's exchange in between, on a thread of its own, gives its
// share back last (the Title Update feed's beside a catalog's): the next
// exchange with the first host still meets the connection it left open.
TEST(HttpClientConnections, AnotherHostsExchangeInBetweenKeepsEachConnection) {
  test::RawServer catalog(std::vector<std::string>{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
                          test::RawServer::Connections::keep_alive);
  Gate feed_gate;
  std::atomic<bool> feed_waiting{false};
  test::LocalServer feed;
  feed.routes().Get("/feed", [&](const httplib::Request&, httplib::Response& res) {
    feed_waiting = true;
    feed_gate.wait();
    res.set_content("feed", "text/plain");
  });
  feed.start();
  std::thread feed_thread([&] {
    auto reply = http_fetch(HttpRequest{.url = feed.origin() + "/feed", .total_timeout = 60s});
    EXPECT_TRUE(reply) << reply.error().detail;
  });
  for (int i = 0; i < 1200 && !feed_waiting; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(feed_waiting);
  // The stand-in serves one connection at a time: a second one would wait.
  auto first = http_fetch(HttpRequest{.url = catalog.url("/catalog.json"), .total_timeout = 30s});
  ASSERT_TRUE(first) << first.error().detail;
  feed_gate.open = true;
  feed_thread.join();
  for (int i = 0; i < 2; ++i) {
    auto again = http_fetch(HttpRequest{.url = catalog.url("/catalog.json"), .total_timeout = 30s});
    ASSERT_TRUE(again) << again.error().detail;
  }
  EXPECT_EQ(catalog.connections(), 1);
}

// A connection kept for the next exchange is never inherited by a program
// the launcher starts meanwhile (the game, a managed run that outlives it).
TEST(HttpClientConnections, AKeptConnectionIsClosedOnExec) {
  test::RawServer server(std::vector<std::string>{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
                         test::RawServer::Connections::keep_alive);
  auto reply = http_fetch(HttpRequest{.url = server.url()});
  ASSERT_TRUE(reply) << reply.error().detail;
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) continue;
    if ("http://127.0.0.1:" + std::to_string(ntohs(peer.sin_port)) + "/" != server.url()) continue;
    ++kept;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  EXPECT_EQ(kept, 1);
}

// Over HTTPS: one handshake for exchanges in turn; when the server closes
// each connection, the next one resumes the TLS session rather than making
// a full handshake.
TEST(HttpClientConnections, HttpsReusesTheConnectionAndResumesTheSession) {
  test::TempDir certs;
  test::make_self_signed_certificate(certs.path());
  test::LocalServer server(certs / "cert.pem", certs / "key.pem");
  server.routes().Get("/kept", [](const httplib::Request&, httplib::Response& res) { res.set_content("k", "text/plain"); });
  server.routes().Get("/closed", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Connection", "close");
    res.set_content("c", "text/plain");
  });
  server.start();
  SSL_CTX* tls = server.ssl_context();
  ASSERT_NE(tls, nullptr);
  HttpRequest request{.url = server.origin("https") + "/kept"};
  request.ca_file = certs / "cert.pem";
  for (int i = 0; i < 3; ++i) {
    auto reply = http_fetch(request);
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->body, "k");
  }
  EXPECT_EQ(SSL_CTX_sess_accept(tls), 1);

  request.url = server.origin("https") + "/closed";
  for (int i = 0; i < 3; ++i) {
    auto reply = http_fetch(request);
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->body, "c");
  }
  // The first /closed exchange still rode the kept connection; the two after
  // it each connected anew, with the session resumed.
  EXPECT_EQ(SSL_CTX_sess_accept(tls), 3);
  EXPECT_EQ(SSL_CTX_sess_hits(tls), 2);
}

TEST_F(ClientFixture, BodyCutShort) {
  auto reply = http_fetch(get("/cut"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpErrorKind::cut_short) << reply.error().detail;
  EXPECT_EQ(reply.error().status, 200);

  test::RawServer raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
  auto chunked = http_fetch(HttpRequest{.url = raw.url()});
  ASSERT_FALSE(chunked);
  EXPECT_EQ(chunked.error().kind, HttpErrorKind::cut_short) << chunked.error().detail;
}

TEST_F(ClientFixture, TheSinkSeesTheHeadFirstAndCanStop) {
  Recorder recorder;
  auto reply = http_send(get("/range"), recorder.sink());
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"head 206", "chunk"}));
  ASSERT_TRUE(recorder.head);
  EXPECT_EQ(recorder.head->content_length, 100u);
  EXPECT_EQ(recorder.head->content_range, (ContentRange{.first = 100, .last = 199, .complete_length = 1000}));
  EXPECT_EQ(recorder.head->header("etag"), "\"v1\"");
  EXPECT_EQ(reply->body_bytes, 100u);

  // The head check refuses: no body byte is written.
  BodySink sink;
  int chunks = 0;
  sink.on_head = [](const ReplyHead& head) -> Result<HeadDecision> {
    if (head.status != 200) return fail("expected a whole file");
    return HeadDecision::read_body;
  };
  sink.on_chunk = [&](std::string_view) -> Status {
    ++chunks;
    return {};
  };
  auto refused = http_send(get("/range"), sink);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::stopped_by_sink);
  EXPECT_EQ(refused.error().detail, "expected a whole file");
  EXPECT_EQ(refused.error().status, 206);
  EXPECT_EQ(chunks, 0);

  // The writer stops a streamed body after its first chunk.
  sink.on_head = nullptr;
  sink.on_chunk = [&](std::string_view) -> Status {
    if (++chunks > 1) return fail("disk full");
    return {};
  };
  chunks = 0;
  auto stopped = http_send(get("/chunked/100000"), sink);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::stopped_by_sink);
  EXPECT_EQ(stopped.error().detail, "disk full");
  EXPECT_EQ(chunks, 2);

  // Whatever the writer throws stops the exchange with a text; nothing
  // unwinds through libcurl.
  sink.on_chunk = [](std::string_view) -> Status { throw 7; };
  auto thrown = http_send(get("/bytes/10"), sink);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, HttpErrorKind::stopped_by_sink);

  // Skipping the body ends the exchange as a success.
  sink.on_head = [](const ReplyHead&) -> Result<HeadDecision> { return HeadDecision::skip_body; };
  chunks = 0;
  auto skipped = http_send(get("/bytes/10"), sink);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->body_read);
  EXPECT_EQ(chunks, 0);
}

TEST_F(ClientFixture, BodiesAndContentTypes) {
  // A POST without a body carries no Content-Type of libcurl's own.
  HttpRequest request = get("/echo");
  request.method = "POST";
  ASSERT_TRUE(http_fetch(request));
  EXPECT_EQ(last_method, "POST");
  EXPECT_EQ(last_content_type, "(none)");
  EXPECT_EQ(last_body, "");

  request.body = std::string(2 * 1024 * 1024, 'p');  // large enough for libcurl to want "Expect: 100-continue"
  ASSERT_TRUE(http_fetch(request));
  EXPECT_EQ(last_content_type, "(none)");
  EXPECT_EQ(last_body.size(), 2u * 1024 * 1024);

  request.method = "PUT";
  request.body = R"({"a":1})";
  request.headers = {{"Content-Type", "application/json"}};
  ASSERT_TRUE(http_fetch(request));
  EXPECT_EQ(last_method, "PUT");
  EXPECT_EQ(last_content_type, "application/json");
  EXPECT_EQ(last_body, R"({"a":1})");
}

TEST(HttpClientSecrets, NoHeaderValueInAnyErrorText) {
  const std::string token = "tok-secret-4711";
  HttpRequest request{.url = "http://127.0.0.1:9/"};
  request.headers = {{"Authorization", "Bearer " + token + "\r\nX-Injected: 1"}};
  auto split = http_fetch(request);
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().kind, HttpErrorKind::other);
  EXPECT_EQ(split.error().detail.find(token), std::string::npos);

  request.headers = {{"Authorization", "Bearer " + token}};
  auto unreachable = http_fetch(request);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().detail.find(token), std::string::npos);
}

TEST(HttpClientContentRange, Forms) {
  struct Case {
    std::string text;
    std::optional<ContentRange> parsed;
  };
  const std::vector<Case> cases = {
      {"bytes 0-99/200", ContentRange{.first = 0, .last = 99, .complete_length = 200}},
      {"bytes 5-5/*", ContentRange{.first = 5, .last = 5, .complete_length = std::nullopt}},
      {"bytes */200", ContentRange{.complete_length = 200}},
      {"BYTES 1-2/3", ContentRange{.first = 1, .last = 2, .complete_length = 3}},
      {"bytes 10-5/100", std::nullopt},
      {"bytes 0-200/200", std::nullopt},
      {"bytes */*", std::nullopt},
      {"items 0-1/2", std::nullopt},
      {"bytes 0-1", std::nullopt},
      {"bytes -1/2", std::nullopt},
      {"bytes 0-99999999999999999999999/1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_range(c.text), c.parsed) << c.text;
}

TEST(HttpClientThreads, ManyClientsAtOnce) {
  test::LocalServer server;
  server.routes().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.start();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto reply = http_fetch(HttpRequest{.url = server.origin() + "/x"});
      if (reply && reply->body == "x") ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

}  // namespace
}  // namespace kvn::net
