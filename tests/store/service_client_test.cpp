// The distribution service client against a real HTTP server on 127.0.0.1:
// base address rules, request checks made before anything is sent, the
// status texts, the body cap, the download address check, the signed-in
// catalog listing and the sign-in codes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "fixtures/release_fixtures.h"
#include "store/local_server.h"
#include "store/service_client.h"
#include "support/connect_proxy.h"
#include "support/temp_dir.h"

namespace kvn::store {
namespace {

using Json = nlohmann::json;

const std::string kUnreachable = "Сервер недоступен. Проверьте подключение к интернету.";

struct ServiceFixture : ::testing::Test {
  test::LocalServer server;
  std::string last_authorization;
  std::string last_content_type;
  std::string last_body;
  std::string last_method;
  std::atomic<int> hits{0};

  void SetUp() override {
    auto& r = server.routes();
    r.Get("/v1/store", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      last_method = req.method;
      last_authorization = req.get_header_value("Authorization");
      res.set_content(R"({"releases":[]})", "application/json");
    });
    r.Post("/v1/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      last_method = req.method;
      last_content_type = req.get_header_value("Content-Type");
      last_body = req.body;
      res.set_content(R"({"ok":true})", "application/json");
    });
    r.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      res.status = std::stoi(req.matches[1]);
      if (res.status == 302) res.set_header("Location", server.origin() + "/v1/store");
      res.set_content(R"({"error":"body that must not be read"})", "application/json");
    });
    r.Get("/empty204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    r.Get("/notjson", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
    r.Get("/body/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("\"" + std::string(8 * 1024 * 1024 - 2, 'a') + "\"", "application/json");
    });
    r.Get("/body/over", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("\"" + std::string(8 * 1024 * 1024 - 1, 'a') + "\"", "application/json");
    });
    server.start();
  }

  ApiClient client() {
    auto opened = open_api_client(server.origin());
    EXPECT_TRUE(opened) << opened.error();
    return std::move(opened).value();  // throws when refused: the test stops there
  }
};

TEST(ServiceClientAddress, BaseAddressRules) {
  struct Case {
    std::string address;
    std::string error;  // empty: accepted
  };
  const std::string insecure = "API должен использовать HTTPS без параметров и пароля.";
  const std::vector<Case> cases = {
      {"https://service.test", ""},
      {"https://service.test/", ""},
      {"http://localhost:8080", ""},
      {"http://127.0.0.1:1/", ""},
      {"http://[::1]:5/", ""},
      {"https://service.test/api", insecure},
      {"http://service.test/", insecure},
      {"ftp://service.test/", insecure},
      {"https://service.test/?a=1", insecure},
      {"https://service.test/#top", insecure},
      {"https://user@service.test/", insecure},
      {"https://user:secret@service.test/", insecure},
      {"not an address", "Неверный адрес API."},
      {"", "Неверный адрес API."},
  };
  for (const auto& c : cases) {
    auto client = open_api_client(c.address);
    if (c.error.empty()) {
      EXPECT_TRUE(client) << c.address << ": " << client.error();
    } else {
      ASSERT_FALSE(client) << c.address;
      EXPECT_EQ(client.error(), c.error) << c.address;
    }
  }
}

TEST_F(ServiceFixture, BadPathsAndMethodsAreRefusedBeforeSending) {
  ApiClient api = client();
  for (std::string path : {"", "v1/store", "//evil.test/v1", "/v1/store?x=1", "/v1#a", "/v1\\store"}) {
    auto reply = api_request(api, "GET", path, std::nullopt, std::nullopt);
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error(), "Неверный путь API.") << path;
  }
  for (std::string method : {"", "GE T", "GET\r\n", "Ж"}) {
    auto reply = api_request(api, method, "/v1/store", std::nullopt, std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Неверный метод API.");
  }
  EXPECT_EQ(hits.load(), 0);
}

TEST_F(ServiceFixture, GetWithTokenAndPostWithCompactBody) {
  ApiClient api = client();
  auto reply = api_request(api, "GET", "/v1/store", std::string("tok123"), std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, Json::parse(R"({"releases":[]})"));
  EXPECT_EQ(last_authorization, "Bearer tok123");

  reply = api_request(api, "GET", "/v1/store", std::nullopt, std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(last_authorization, "");

  reply = api_request(api, "POST", "/v1/echo", std::nullopt, Json{{"b", 1}, {"a", "x y"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(last_method, "POST");
  EXPECT_EQ(last_content_type, "application/json");
  EXPECT_EQ(last_body, R"({"a":"x y","b":1})");

  // A ".." segment is normalised and stays on the base origin.
  reply = api_request(api, "GET", "/v1/../v1/store", std::nullopt, std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  // A header value with a line break is never sent.
  reply = api_request(api, "GET", "/v1/store", std::string("a\r\nX-Evil: 1"), std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kUnreachable);
}

TEST_F(ServiceFixture, EachStatusHasItsText) {
  ApiClient api = client();
  const std::string other = "Сервер не смог выполнить запрос. Обновите каталог и повторите.";
  const std::vector<std::pair<int, std::string>> cases = {
      {401, "Войдите в Patreon заново: сессия завершена или отозвана. (HTTP 401)"},
      {403, "Нет оплаченного доступа к этому моду. Установленные моды остаются в библиотеке. (HTTP 403)"},
      {429, "Слишком много запросов. Повторите через минуту. (HTTP 429)"},
      {503, "Вход или проверка Patreon пока недоступны. Повторите позже. (HTTP 503)"},
      {302, other + " (HTTP 302)"},
      {400, other + " (HTTP 400)"},
      {404, other + " (HTTP 404)"},
      {500, other + " (HTTP 500)"},
  };
  for (const auto& [status, text] : cases) {
    auto reply = api_request(api, "GET", "/status/" + std::to_string(status), std::nullopt, std::nullopt);
    ASSERT_FALSE(reply) << status;
    EXPECT_EQ(reply.error(), text);
    EXPECT_EQ(api_status_message(status), text);
  }
  // The redirect was not followed.
  EXPECT_EQ(hits.load(), static_cast<int>(cases.size()));
}

TEST_F(ServiceFixture, SuccessfulBodies) {
  ApiClient api = client();
  auto reply = api_request(api, "GET", "/empty204", std::nullopt, std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Некорректный ответ API.");
  reply = api_request(api, "GET", "/notjson", std::nullopt, std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Некорректный ответ API.");
  reply = api_request(api, "GET", "/body/exact", std::nullopt, std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->get_ref<const std::string&>().size(), 8u * 1024 * 1024 - 2);
  reply = api_request(api, "GET", "/body/over", std::nullopt, std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Ответ API слишком большой.");
}

// An answer of more values than any the service sends is too large to
// read, however few bytes it takes; one that is not JSON stays "not JSON".
TEST(ServiceClientAnswer, ValueCountBoundsAnAnswer) {
  auto zeros = [](std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
    return text + "]";
  };
  const struct {
    std::string body;
    std::string refusal;  // empty: read
  } cases[] = {
      {zeros(builtin::kServiceReplyValues - 1), ""},
      {zeros(builtin::kServiceReplyValues), "Ответ API слишком большой."},
      {"{\"releases\":[" + zeros(builtin::kServiceReplyValues) + "", "Ответ API слишком большой."},
      {"{\"releases\":[" + zeros(10), "Некорректный ответ API."},
  };
  for (const auto& c : cases) {
    ApiAnswer answer;
    answer.status = 200;
    answer.body = c.body;
    auto value = api_response_json(answer);
    if (c.refusal.empty()) {
      EXPECT_TRUE(value) << c.body.size() << ": " << value.error();
    } else {
      ASSERT_FALSE(value) << c.body.size();
      EXPECT_EQ(value.error(), c.refusal) << c.body.size();
    }
  }
}

TEST_F(ServiceFixture, PostWithoutBodySendsNoContentType) {
  ApiClient api = client();
  last_content_type = "unset";
  auto reply = api_request(api, "POST", "/v1/echo", std::string("tok"), std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(last_method, "POST");
  EXPECT_EQ(last_content_type, "");  // libcurl's form type would be wrong here
  EXPECT_EQ(last_body, "");
}

TEST(ServiceClientNetwork, BodyCutShortIsUnreadable) {
  test::LocalServer server;
  server.routes().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // the connection ends after the first part
      sink.write("[1,2,", 5);
      return true;
    });
  });
  server.start();
  auto api = open_api_client(server.origin());
  ASSERT_TRUE(api);
  auto reply = api_request(*api, "GET", "/cut", std::nullopt, std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Не удалось прочитать ответ API.");
}

TEST(ServiceClientNetwork, HttpsWithTheServersCertificate) {
  test::TempDir certs;
  test::make_self_signed_certificate(certs.path());
  test::LocalServer server(certs / "cert.pem", certs / "key.pem");
  server.routes().Get("/v1/store", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"releases":[1]})", "application/json");
  });
  server.start();
  ServiceConfig config;
  config.base_address = server.origin("https");
  config.ca_file = certs / "cert.pem";
  auto api = open_api_client(config);
  ASSERT_TRUE(api) << api.error();
  auto reply = api_request(*api, "GET", "/v1/store", std::nullopt, std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["releases"][0], 1);
  // Without the certificate the server is not trusted: no answer at all.
  config.ca_file = certs / "missing.pem";
  api = open_api_client(config);
  ASSERT_TRUE(api);
  reply = api_request(*api, "GET", "/v1/store", std::nullopt, std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kUnreachable);
}

// Behind the system's proxy, a failure that is the proxy's says so (and
// what to check) instead of blaming the connection to the internet; the
// service's own answers keep their texts. Either way a failure without an
// answer of the service's is told apart from the service's refusal.
TEST(ServiceClientNetwork, TheProxysFaultIsNamedNotTheServers) {
  test::TempDir certs;
  test::make_self_signed_certificate(certs.path());
  test::LocalServer server(certs / "cert.pem", certs / "key.pem");
  server.routes().Get("/v1/store", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"releases":[]})", "application/json");
  });
  server.routes().Get("/v1/account", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  server.start();
  ServiceConfig config;
  config.base_address = server.origin("https");
  config.ca_file = certs / "cert.pem";
  test::ConnectProxy proxy({.credentials = "alice:wonderland"});
  test::ConnectProxy gone;
  gone.go_down();
  struct Case {
    std::string value;
    const char* path;
    std::string error;  // "" for a reply
    bool no_answer;
  };
  const Case cases[] = {
      {proxy.address_with("alice:wonderland"), "/v1/store", "", false},
      {proxy.address_with("alice:wonderland"), "/v1/account",
       "Войдите в Patreon заново: сессия завершена или отозвана. (HTTP 401)", false},
      {proxy.address_with("alice:wrong"), "/v1/store",
       "Прокси-сервер " + proxy.address() + " не принял имя пользователя и пароль. Проверьте их в настройке HTTPS_PROXY.",
       true},
      {gone.address_with("alice:wonderland"), "/v1/store",
       "Прокси-сервер " + gone.address() + " не отвечает. Проверьте адрес прокси в настройке HTTPS_PROXY и запущен ли прокси.",
       true},
      {"htp://alice:wonderland@127.0.0.1:" + std::to_string(proxy.port()), "/v1/store",
       "Настройка прокси HTTPS_PROXY записана неверно. Проверьте её адрес: он начинается с http://, https://, "
       "socks4://, socks4a://, socks5:// или socks5h://, а знаки @ и % в имени пользователя и пароле записываются "
       "как %40 и %25.",
       true},
  };
  for (const Case& c : cases) {
    test::NoProxyVariables clean;
    test::ScopedEnvVar env("HTTPS_PROXY", c.value.c_str());
    auto api = open_api_client(config);
    ASSERT_TRUE(api) << api.error();
    bool no_answer = !c.no_answer;
    auto reply = api_request(*api, "GET", c.path, std::nullopt, std::nullopt, &no_answer);
    EXPECT_EQ(no_answer, c.no_answer) << c.value << " " << c.path;
    if (c.error.empty()) {
      EXPECT_TRUE(reply) << c.value << ": " << reply.error();
      continue;
    }
    ASSERT_FALSE(reply) << c.value;
    EXPECT_EQ(reply.error(), c.error) << c.value;
  }
}

TEST(ServiceClientNetwork, NothingListeningIsUnreachable) {
  auto api = open_api_client("http://127.0.0.1:9/");
  ASSERT_TRUE(api);
  auto reply = api_request(*api, "GET", "/v1/store", std::nullopt, std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kUnreachable);
}

TEST(ServiceClientDownload, OnlyTheServiceDownloadPath) {
  auto api = open_api_client("https://service.test");
  ASSERT_TRUE(api);
  const std::string hex64(64, 'A');
  EXPECT_TRUE(trusted_download_url(*api, "https://service.test/download/" + hex64));
  EXPECT_TRUE(trusted_download_url(*api, "https://service.test:443/download/" + std::string(64, 'f')));
  const std::string refused = "Ссылка скачивания не принадлежит доверенному API.";
  for (std::string address :
       {"https://service.test/download/" + std::string(63, 'a'), "https://service.test/download/" + hex64 + "?x=1",
        "https://service.test/download/" + hex64 + "#f", "https://u@service.test/download/" + hex64,
        "https://service.test:8443/download/" + hex64, "https://other.test/download/" + hex64,
        "http://service.test/download/" + hex64, "https://service.test/download/" + std::string(64, 'g'),
        "https://service.test/downloads/" + hex64}) {
    auto url = trusted_download_url(*api, address);
    ASSERT_FALSE(url) << address;
    EXPECT_EQ(url.error(), refused) << address;
  }
  auto url = trusted_download_url(*api, "no address");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "Неверный адрес скачивания.");
}

TEST(ServiceClientDownload, HostWithoutRegardToCaseAndEmptyExtras) {
  const std::string hex64(64, 'a');
  auto upper = open_api_client("https://Service.TEST");
  ASSERT_TRUE(upper);
  EXPECT_TRUE(trusted_download_url(*upper, "https://service.test/download/" + hex64));
  auto lower = open_api_client("https://service.test");
  ASSERT_TRUE(lower);
  auto url = trusted_download_url(*lower, "HTTPS://SERVICE.Test/download/" + hex64);
  EXPECT_TRUE(url) << url.error();
  // "#" and "?" with nothing after them still are a fragment and a query.
  for (std::string address : {"https://service.test/download/" + hex64 + "#",
                              "https://service.test/download/" + hex64 + "?"}) {
    auto refused = trusted_download_url(*lower, address);
    ASSERT_FALSE(refused) << address;
    EXPECT_EQ(refused.error(), "Ссылка скачивания не принадлежит доверенному API.") << address;
  }
  auto base = open_api_client("https://service.test/#");
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error(), "API должен использовать HTTPS без параметров и пароля.");
}

TEST(ServiceClientCatalog, ListingLimitsAndEntries) {
  test::LocalServer server;
  Json reply;
  server.routes().Get("/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply.dump(), "application/json");
  });
  server.start();
  auto api = open_api_client(server.origin());
  ASSERT_TRUE(api);

  const Json entry = {{"metadata", Json::parse(test::release_json({}).dump())}};
  reply = {{"releases", Json::array()}};
  for (int i = 0; i < 1000; ++i) reply["releases"].push_back(entry);
  auto releases = fetch_api_catalog(*api, std::string("t"));
  ASSERT_TRUE(releases) << releases.error();
  EXPECT_EQ(releases->size(), 1000u);
  EXPECT_EQ(releases->front().id, test::ReleaseFields{}.id);

  reply["releases"].push_back(entry);
  releases = fetch_api_catalog(*api, std::nullopt);
  ASSERT_FALSE(releases);
  EXPECT_EQ(releases.error(), "Каталог слишком большой.");

  for (const Json& bad : {Json{{"releases", Json::array({entry, Json{{"id", "x"}}})}},
                          Json{{"releases", Json::array({Json::array()})}},
                          Json{{"releases", Json::array({Json{{"metadata", Json{{"id", 5}}}}})}}}) {
    reply = bad;
    releases = fetch_api_catalog(*api, std::nullopt);
    ASSERT_FALSE(releases);
    EXPECT_EQ(releases.error(), "Неверный выпуск API.");
  }
  for (const Json& bad : {Json::object(), Json{{"releases", Json::object()}}, Json::array()}) {
    reply = bad;
    releases = fetch_api_catalog(*api, std::nullopt);
    ASSERT_FALSE(releases);
    EXPECT_EQ(releases.error(), "Некорректный каталог API.");
  }
}

TEST(ServiceClientLogin, VerifierAndChallenge) {
  auto first = new_login_verifier();
  auto second = new_login_verifier();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(login_challenge("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(login_challenge(*first), login_challenge(*first));
  std::string out = "x";
  encode_lower_hex(std::string_view("\x00\xff\x1a", 3), out);
  EXPECT_EQ(out, "x00ff1a");
}

}  // namespace
}  // namespace kvn::store
