// Catalog sources on real folders and on a real HTTP(S) server on
// 127.0.0.1: limits, redirects, the address rule, and that a name can never
// leave the source's folder.
#include "store/catalog_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "local_server.h"
#include "net/http_client.h"
#include "support/connect_proxy.h"
#include "store/path_guards.h"
#include "support/fifo_guard.h"
#include "support/temp_dir.h"

namespace kvn::store {
namespace {

struct Collected {
  std::string bytes;
  std::vector<std::uint64_t> progress;
  ByteSink sink() { return append_to(bytes); }
  FetchProgress on_progress() {
    return [this](std::uint64_t total) { progress.push_back(total); };
  }
};

TEST(CatalogSourceFolder, StreamsTheFileInChunksWithProgress) {
  test::TempDir dir;
  std::string content(300000, 'c');
  test::write_file(dir / "releases/mod.zip", content);
  Collected got;
  auto n = fetch_catalog_source(dir.path().string(), "releases/mod.zip", got.sink(), 1 << 20, got.on_progress());
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, content.size());
  EXPECT_EQ(got.bytes, content);
  EXPECT_EQ(got.progress, (std::vector<std::uint64_t>{131072, 262144, 300000}));

  test::write_file(dir / "empty.json", "");
  Collected empty;
  EXPECT_EQ(fetch_catalog_source(dir.path().string(), "empty.json", empty.sink(), 10, empty.on_progress()).value(), 0u);
  EXPECT_TRUE(empty.progress.empty());
}

TEST(CatalogSourceFolder, RefusalsWithTheirMessages) {
  test::TempDir dir;
  test::write_file(dir / "real/catalog.json", "0123456789");
  fs::create_directory_symlink(dir / "real", dir / "link");
  Collected got;
  auto fetch = [&](const std::string& source, const std::string& name, std::uint64_t limit = 100) {
    got = {};
    auto r = fetch_catalog_source(source, name, got.sink(), limit, nullptr);
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(fetch("relative/folder", "catalog.json"), "Укажите полный путь или HTTPS-адрес каталога.");
  EXPECT_EQ(fetch("C:\\Catalog", "catalog.json"), "Укажите полный путь или HTTPS-адрес каталога.");
  EXPECT_EQ(fetch("HTTPS://example.com/catalog", "catalog.json"), "Укажите полный путь или HTTPS-адрес каталога.");
  EXPECT_EQ(fetch("relative", "../catalog.json"), "Неверный адрес файла каталога.");
  EXPECT_EQ(fetch((dir / "real").string(), "a/../catalog.json"), "Неверный адрес файла каталога.");
  EXPECT_EQ(fetch((dir / "real").string(), "missing.json"), "Каталог недоступен: No such file or directory (os error 2)");
  EXPECT_EQ(fetch((dir / "link").string(), "catalog.json"), kLinkRefusedMessage);
  EXPECT_EQ(fetch((dir / "real").string(), "catalog.json", 10), "ok");
  EXPECT_EQ(fetch((dir / "real").string(), "catalog.json", 9), "Размер загрузки превышает заявленный.");
  EXPECT_TRUE(got.bytes.empty());
}

// A FIFO or a folder where the catalog's file should be is refused at once,
// never waited on (the caller holds the operation lock meanwhile).
TEST(CatalogSourceFolder, OnlyRegularFilesAreRead) {
  test::TempDir dir;
  test::make_fifo(dir / "catalog.json");
  fs::create_directories(dir / "releases/mod.zip");
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"catalog.json", "Каталог недоступен: not a regular file"},
      {"releases/mod.zip", "Каталог недоступен: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collected got;
    auto result = test::read_without_hanging(dir / c.name, [&] {
      return fetch_catalog_source(dir.path().string(), c.name, got.sink(), 100, nullptr);
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(CatalogSourceAddress, HttpsOrThisMachine) {
  auto allowed = [](const std::string& url) { return is_https_or_local_url(parse_web_address(url).value()); };
  EXPECT_TRUE(allowed("https://catalog.example.com/x/"));
  EXPECT_TRUE(allowed("HTTPS://Catalog.Example.com/"));
  EXPECT_TRUE(allowed("http://localhost/"));
  EXPECT_TRUE(allowed("http://127.0.0.1:8080/c/"));
  EXPECT_TRUE(allowed("http://[::1]:9/"));
  EXPECT_FALSE(allowed("http://example.com/"));
  EXPECT_FALSE(allowed("http://127.0.0.2/"));
  EXPECT_FALSE(allowed("http://localhost.example.com/"));
  EXPECT_FALSE(allowed("ftp://localhost/"));
  EXPECT_FALSE(parse_web_address("not a url").has_value());
}

TEST(CatalogSourceAddress, NamesArePercentEncodedPerSegment) {
  const std::string base = "https://cdn.example.com/pub/";
  EXPECT_EQ(join_source_address(base, "releases/mod 1.zip").value(), "https://cdn.example.com/pub/releases/mod%201.zip");
  EXPECT_EQ(join_source_address(base, "%2e%2e/x").value(), "https://cdn.example.com/pub/%252e%252e/x");
  EXPECT_EQ(join_source_address(base, "a?b#c").value(), "https://cdn.example.com/pub/a%3Fb%23c");
  EXPECT_EQ(join_source_address(base, "Мод.zip").value(), "https://cdn.example.com/pub/%D0%9C%D0%BE%D0%B4.zip");
}

TEST(CatalogSourceWeb, RemoteHttpIsRefusedBeforeAnyConnection) {
  Collected got;
  auto r = fetch_catalog_source("http://catalog.example.com/pub", "catalog.json", got.sink(), 100, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Для удалённого каталога требуется HTTPS.");
}

class CatalogSourceServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& r = server_.routes();
    r.Get("/pub/catalog.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"catalog\":true}", "application/json");
    });
    r.Get("/pub/exact.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100, 'e'), "application/octet-stream");
    });
    r.Get("/pub/chunked.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        std::string part(60, 'k');
        sink.write(part.data(), part.size());
        sink.write(part.data(), part.size());
        sink.done();
        return true;
      });
    });
    r.Get("/pub/moved.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server_.origin("http", "localhost") + "/pub/catalog.json");
    });
    r.Get("/pub/away.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://catalog.example.com/pub/catalog.json");
    });
    r.Get("/pub/loop.json", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/pub/loop.json"); });
    r.Get(R"(/pub/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      paths_.push_back(req.path);
      res.status = 404;
    });
    server_.start();
  }

  std::string source() const { return server_.origin() + "/pub"; }
  Result<std::uint64_t> fetch(const std::string& name, std::uint64_t limit = 1000, std::string src = {}) {
    got_ = {};
    return fetch_catalog_source(src.empty() ? source() : src, name, got_.sink(), limit, got_.on_progress());
  }

  test::LocalServer server_;
  Collected got_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

TEST_F(CatalogSourceServer, ReadsAFileWithOrWithoutTrailingSlashes) {
  for (std::string src : {source(), source() + "/", source() + "///", server_.origin("http", "localhost") + "/pub"}) {
    auto n = fetch("catalog.json", 1000, src);
    ASSERT_TRUE(n.has_value()) << src << ": " << n.error();
    EXPECT_EQ(got_.bytes, "{\"catalog\":true}");
  }
}

TEST_F(CatalogSourceServer, LimitFromTheAnnouncedLengthAndFromTheBytes) {
  EXPECT_EQ(fetch("exact.bin", 100).value(), 100u);
  auto over = fetch("exact.bin", 99);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "Недопустимый ответ сервера каталога.");
  EXPECT_TRUE(got_.bytes.empty());

  EXPECT_EQ(fetch("chunked.bin", 120).value(), 120u);
  auto chunked = fetch("chunked.bin", 119);
  ASSERT_FALSE(chunked.has_value());
  EXPECT_EQ(chunked.error(), "Размер загрузки превышает заявленный.");
  EXPECT_LE(got_.bytes.size(), 119u);
}

TEST_F(CatalogSourceServer, RedirectsStayOnHttpsOrThisMachine) {
  ASSERT_TRUE(fetch("moved.json").has_value());
  EXPECT_EQ(got_.bytes, "{\"catalog\":true}");

  auto away = fetch("away.json");
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error(), "Недопустимый ответ сервера каталога.");

  auto loop = fetch("loop.json");
  ASSERT_FALSE(loop.has_value());
  EXPECT_TRUE(loop.error().starts_with("Не удалось скачать файл: ")) << loop.error();
}

TEST_F(CatalogSourceServer, ErrorStatusNamesStatusAndAddress) {
  auto missing = fetch("missing.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "HTTP status 404 for url (" + source() + "/missing.json)");
  // A source written with a user name and password is shown without them.
  const std::string with_user = "http://reader:secret@" + source().substr(std::string("http://").size());
  auto hidden = fetch("missing.json", 1000, with_user);
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error(), "HTTP status 404 for url (" + source() + "/missing.json)");
}

TEST_F(CatalogSourceServer, EncodedNamesStayInsideTheSourceFolder) {
  (void)fetch("%2e%2e/secret");
  (void)fetch("a?b#c");
  (void)fetch("dir/%2F..%2Fx");
  std::lock_guard lock(mutex_);
  // The server decodes each path once: what arrives is the name as written.
  EXPECT_EQ(paths_, (std::vector<std::string>{"/pub/%2e%2e/secret", "/pub/a?b#c", "/pub/dir/%2F..%2Fx"}));
}

TEST_F(CatalogSourceServer, UnreachableServerIsADownloadFailure) {
  std::string src = source();
  server_.stop();
  auto r = fetch("catalog.json", 1000, src);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Не удалось скачать файл: ")) << r.error();
}

TEST(CatalogSourceHttps, SelfSignedServerWithItsCertificateGiven) {
  test::TempDir dir;
  test::make_self_signed_certificate(dir.path());
  test::LocalServer server(dir / "cert.pem", dir / "key.pem");
  server.routes().Get("/pub/catalog.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("signed", "application/json");
  });
  server.start();
  std::string bytes;
  SourceFetchConfig trusted{.ca_file = dir / "cert.pem"};
  auto ok = fetch_catalog_source(server.origin("https") + "/pub", "catalog.json", append_to(bytes), 100, nullptr, trusted);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(bytes, "signed");

  // Without the certificate the system store does not know the server.
  auto untrusted = fetch_catalog_source(server.origin("https") + "/pub", "catalog.json", append_to(bytes), 100, nullptr);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().starts_with("Не удалось скачать файл: ")) << untrusted.error();
}

// An https catalog behind the system's proxy: read through a CONNECT
// tunnel, and the proxy's own answer is never taken for the server's. A
// proxy at fault: the text after the prefix says so and what to check,
// shows the proxy without its user information, and a setting that cannot
// be read is named, never quoted; the right credentials still pass.
TEST(CatalogSourceHttps, ReadThroughTheSystemsProxyOrItsFaultNamed) {
  test::TempDir dir;
  test::make_self_signed_certificate(dir.path());
  test::LocalServer server(dir / "cert.pem", dir / "key.pem");
  server.routes().Get("/pub/catalog.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("signed", "application/json");
  });
  server.start();
  test::ConnectProxy plain;
  test::ConnectProxy guarded({.credentials = "alice:wonderland"});
  const std::string port = std::to_string(guarded.port());
  const std::string unreadable =
      "Не удалось скачать файл: Настройка прокси HTTPS_PROXY записана неверно. Проверьте её адрес: он начинается с "
      "http://, https://, socks4://, socks4a://, socks5:// или socks5h://, а знаки @ и % в имени пользователя и "
      "пароле записываются как %40 и %25.";
  struct Case {
    std::string variable;
    std::string value;
    std::string error;  // empty: the catalog is read
    // When set, the read was this proxy's one tunnel, to the server.
    const test::ConnectProxy* only_tunnel = nullptr;
  };
  const Case cases[] = {
      {"https_proxy", plain.address(), "", &plain},
      {"HTTPS_PROXY", guarded.address_with("alice:wrong-secret"),
       "Не удалось скачать файл: Прокси-сервер " + guarded.address() +
           " не принял имя пользователя и пароль. Проверьте их в настройке HTTPS_PROXY."},
      {"HTTPS_PROXY", "htp://alice:wrong-secret@127.0.0.1:" + port, unreadable},
      {"HTTPS_PROXY", "http://alice:wrong@secret@127.0.0.1:" + port, unreadable},
      {"HTTPS_PROXY", guarded.address_with("alice:wonderland"), ""},
  };
  SourceFetchConfig trusted{.ca_file = dir / "cert.pem"};
  for (const Case& c : cases) {
    test::NoProxyVariables clean;
    test::ScopedEnvVar env(c.variable, c.value.c_str());
    std::string bytes;
    auto fetched =
        fetch_catalog_source(server.origin("https") + "/pub", "catalog.json", append_to(bytes), 100, nullptr, trusted);
    if (!c.error.empty()) {
      ASSERT_FALSE(fetched.has_value()) << c.value;
      EXPECT_EQ(fetched.error(), c.error);
      continue;
    }
    ASSERT_TRUE(fetched.has_value()) << c.value << ": " << fetched.error();
    EXPECT_EQ(bytes, "signed");
    if (c.only_tunnel != nullptr) {
      EXPECT_EQ(c.only_tunnel->tunnels(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
    }
  }
}

// A source that goes silent, before its answer or inside it, ends the
// fetch after the stall time with the client's own words.
TEST(CatalogSourceWeb, ASilentServerEndsTheFetchAfterTheStallTime) {
  std::atomic<bool> release{false};
  auto hold = [&release] {
    for (int i = 0; i < 1200 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  test::LocalServer server;
  server.routes().Get("/pub/silent.json", [&](const httplib::Request&, httplib::Response& res) {
    hold();
    res.set_content("late", "application/json");
  });
  server.routes().Get("/pub/stops.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/zip", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("PK", 2);
      hold();
      return false;
    });
  });
  server.start();
  SourceFetchConfig config{.stall_time = std::chrono::seconds(1)};
  const std::pair<const char*, std::string> cases[] = {
      {"silent.json", "Не удалось скачать файл: " + std::string(net::kStalledText)},
      {"stops.zip", std::string(net::kStalledText)},
  };
  for (const auto& [name, message] : cases) {
    std::string bytes;
    auto r = fetch_catalog_source(server.origin() + "/pub", name, append_to(bytes), 1000, nullptr, config);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), message) << name;
  }
  release = true;
}

// A server-chosen address of any length reaches the message cut to a
// readable length; a head longer than any real server's is named as such.
TEST(CatalogSourceWeb, ServerChosenAddressesAndHeadsStayReadable) {
  test::LocalServer server;
  const std::string long_path = "/pub/" + std::string(20'000, 'a');
  server.routes().Get("/pub/long-redirect.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(long_path);
  });
  server.routes().Get("/pub/huge-redirect.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/pub/" + std::string(200'000, 'b'));
  });
  server.routes().Get(R"(/pub/a+)", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.start();
  std::string bytes;
  auto long_one = fetch_catalog_source(server.origin() + "/pub", "long-redirect.json", append_to(bytes), 1000, nullptr);
  ASSERT_FALSE(long_one.has_value());
  const std::string full = server.origin() + long_path;
  // The server refuses the long address (404, or 414 where its own limit is lower).
  EXPECT_TRUE(long_one.error().starts_with("HTTP status 4")) << long_one.error();
  EXPECT_TRUE(long_one.error().ends_with(" for url (" + net::shown_address(full) + ")")) << long_one.error();
  EXPECT_LT(long_one.error().size(), 300u);

  auto huge = fetch_catalog_source(server.origin() + "/pub", "huge-redirect.json", append_to(bytes), 1000, nullptr);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), "Не удалось скачать файл: " + std::string(net::kHeadTooLargeText));
}

TEST(DefaultCatalogDir, LocalDataJoinedWithTheProductFolder) {
  const char* saved = std::getenv("LOCALAPPDATA");
  std::string keep = saved ? saved : "";
  ::setenv("LOCALAPPDATA", "/tmp/kvn-local", 1);
  EXPECT_EQ(default_catalog_dir().value(), fs::path("/tmp/kvn-local/Vantrel/launcher-catalog"));
  if (saved) ::setenv("LOCALAPPDATA", keep.c_str(), 1);
  else ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace kvn::store
