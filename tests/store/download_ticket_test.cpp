// Download tickets: every check of a first ticket in its order, and the
// cloud install started from a ticket of the stand-in service, through the
// resumable transfer to the library row.
#include <gtest/gtest.h>

#include "fake_service.h"
#include "store/download_ticket.h"
#include "store/install_fixture.h"
#include "store/release_install.h"
#include "store/local_server.h"
#include "store/signed_catalog.h"

namespace kvn::store {
namespace {

using Json = nlohmann::json;
using test::kBuildA;
using test::kIdA;
using test::kIdB;
using Clock = std::chrono::system_clock;

// SetUp registers this token with the service, and both good_ticket and start send it, so a
// refusal in these tests comes from the fault a test plants and not from the login.
const std::string kToken = "player-token";

// Every test gets its own running service with one release, a client opened against it and empty
// folders. The check helper judges a ticket held in memory, while start runs the whole install
// from the ticket request on.
class DownloadTicket : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = test::build_release(work_.path(), test::release_fields(kIdA, kBuildA, "releases/a.zip"));
    // add_release hands back the catalog entry, and the tests take archiveBytes and sha256 from it
    // instead of fixed numbers, so they hold whatever size the zip comes out at.
    metadata_ = service_.add_release(a_.metadata, a_.archive);
    service_.accept_token(kToken);
    ASSERT_TRUE(service_.start());
    ServiceConfig service;
    service.base_address = service_.base_address();
    service.pause = [](std::chrono::milliseconds) {};  // retries wait on nothing
    // The install gets the same settings as the client opened below, so ticket requests and
    // archive requests share one address and one empty pause.
    config_.service = service;
    config_.publisher_key = service_.public_key_hex();
    // The watcher receives a view, so emplace_back copies the text into a string that can be read
    // after the install has returned.
    config_.stage_watcher = [this](std::string_view point) { points_.emplace_back(point); };
    auto client = open_api_client(service);
    ASSERT_TRUE(client) << client.error();
    // check and start dereference client_ without testing it. That holds because a failed ASSERT
    // in SetUp keeps the test body from running.
    client_.emplace(std::move(*client));
  }

  // A correct ticket as the service would answer it now.
  Json good_ticket() {
    // This request goes to the service too, so a test that calls good_ticket must allow for it
    // when counting ticket requests.
    auto ticket = request_download_ticket(*client_, kIdA, kToken);
    EXPECT_TRUE(ticket) << ticket.error();
    return ticket.value();  // throws when refused: the test stops there
  }
  // The time is a parameter so that a test can pin it to an exact second. The default is evaluated
  // anew at each call.
  Result<CheckedTicket> check(const Json& ticket, std::string_view id = kIdA, Clock::time_point now = Clock::now()) {
    return check_download_ticket(*client_, ticket, id, service_.public_key_hex(), now);
  }
  Result<distribution::Installed> start(std::string_view id = kIdA) {
    // Clearing first means points_ holds the stages of the latest run only.
    points_.clear();
    // The library is a subfolder that SetUp does not create, which lets a test see whether a
    // refused install made it.
    return start_cloud_install(*client_, library_.path() / "library", service_.public_key_hex(), kToken, id,
                               data_.path(), config_);
  }

  // Members are destroyed in reverse order: the client goes before the service, and the service
  // before the temporary folders.
  test::TempDir work_, library_, data_;
  fake::FakeService service_;
  test::BuiltRelease a_;
  test::OrderedJson metadata_;
  InstallConfig config_;
  std::optional<ApiClient> client_;
  std::vector<std::string> points_;
};

// Each case spoils a copy of one good ticket and expects one exact message. Where a ticket has two
// faults, the message tells which check came first.
TEST_F(DownloadTicket, ChecksInTheirOrder) {
  const std::string mismatch(kTicketMismatch);
  const Json good = good_ticket();
  // The second is taken once and used both in the edits and as the clock of the check, so the
  // expiry cases cannot drift while the loop runs.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  std::string upper_sha = metadata_["sha256"];
  // The cast matters because std::toupper is undefined for negative char values. Only the letters
  // a to f change, so the hash is the same number and the case proves that the comparison is by
  // exact text.
  for (auto& c : upper_sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  test::TestPublisher stranger;
  // The stranger signs the very payload the service serves, so the key is the only thing wrong
  // with that signature.
  const std::string other_payload = service_.catalog_payload();

  struct Case {
    std::string label;
    // Several edits capture locals of this test by reference, so the cases must not outlive it.
    std::function<void(Json&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no signedCatalog", [](Json& t) { t.erase("signedCatalog"); }, std::string(kNoTicketSignature)},
      {"signedCatalog not an envelope", [](Json& t) { t["signedCatalog"] = "text"; }, std::string(kNoTicketSignature)},
      {"signed by another key",
       [&](Json& t) { t["signedCatalog"]["signature"] = stranger.sign_hex(other_payload); },
       "Подпись каталога не соответствует ключу издателя."},
      {"release not in the catalog",
       [&](Json& t) {
         // The empty catalog is signed with the service's own key. The signature check therefore
         // passes, and the refusal comes from looking up the release id.
         const std::string empty = test::catalog_payload({});
         t["signedCatalog"] = Json::parse(service_.sign_catalog(empty).dump());
       },
       std::string(kNotInSignedCatalog)},
      {"another releaseId", [](Json& t) { t["releaseId"] = kIdB; }, mismatch},
      {"releaseId missing", [](Json& t) { t.erase("releaseId"); }, mismatch},
      {"sha256 in upper case", [&](Json& t) { t["sha256"] = upper_sha; }, mismatch},
      {"archiveBytes as a fraction", [&](Json& t) { t["archiveBytes"] = t["archiveBytes"].get<double>(); }, mismatch},
      {"archiveBytes negative", [](Json& t) { t["archiveBytes"] = -1; }, mismatch},
      {"archiveBytes as text", [](Json& t) { t["archiveBytes"] = "1"; }, mismatch},
      {"expiresAt is now", [&](Json& t) { t["expiresAt"] = now; }, mismatch},
      {"expiresAt in the past", [&](Json& t) { t["expiresAt"] = now - 60; }, mismatch},
      {"expiresAt as a fraction", [&](Json& t) { t["expiresAt"] = static_cast<double>(now + 60); }, mismatch},
      {"no downloadUrl", [](Json& t) { t.erase("downloadUrl"); }, std::string(kNoDownloadLink)},
      {"downloadUrl a number", [](Json& t) { t["downloadUrl"] = 5; }, std::string(kNoDownloadLink)},
      {"downloadUrl on another origin",
       [](Json& t) { t["downloadUrl"] = "https://elsewhere.test/download/" + std::string(64, 'a'); },
       "Ссылка скачивания не принадлежит доверенному API."},
      {"downloadUrl not an address", [](Json& t) { t["downloadUrl"] = "::"; }, "Неверный адрес скачивания."},
      // The expiry is tested before the address.
      {"expired with a foreign address",
       [&](Json& t) {
         t["expiresAt"] = now;
         t["downloadUrl"] = "https://elsewhere.test/";
       },
       mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh copy for each case keeps one edit from leaking into the next.
    Json ticket = good;
    c.edit(ticket);
    auto result = check(ticket, kIdA, Clock::from_time_t(now));
    // A ticket accepted by mistake ends the whole test here, because error() below is meaningful
    // only for a refusal. The trace label names the case.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }

  Json soon = good;
  // The expiry must lie strictly after the clock: with the clock at now, the value now was refused
  // above and now + 1 passes.
  soon["expiresAt"] = now + 1;
  auto accepted = check(soon, kIdA, Clock::from_time_t(now));
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->release.id, kIdA);
  EXPECT_EQ(accepted->signed_catalog.payload, service_.catalog_payload());

  // The clock stands at -1 second from the epoch and the ticket is a good one, so the refusal is
  // about the clock and has its own message.
  auto before_1970 = check(good, kIdA, Clock::time_point(-std::chrono::seconds(1)));
  ASSERT_FALSE(before_1970);
  EXPECT_EQ(before_1970.error(), kCheckClock);
}

TEST_F(DownloadTicket, ReleaseIdIsCheckedBeforeAnyRequestAndSentAsReceived) {
  auto bad = start("not-a-uuid");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kBadReleaseId);
  // SetUp asks for no ticket, so an empty list proves that the bad id was stopped before anything
  // was sent.
  EXPECT_TRUE(service_.ticket_requests().empty());

  // Braces pass the form check and travel in the path; the catalog's id has none.
  const std::string braced = "{" + kIdA + "}";
  service_.push_ticket_fault({.patch = {{"releaseId", braced}}});
  auto result = start(braced);
  ASSERT_FALSE(result);
  // A count of one also shows that the 404 answer was not retried. ASSERT is needed because the
  // next line reads element 0.
  ASSERT_EQ(service_.ticket_requests().size(), 1u);
  EXPECT_EQ(service_.ticket_requests()[0].release_id, braced);
  // The service knows no such id.
  EXPECT_EQ(result.error(), "Сервер не смог выполнить запрос. Обновите каталог и повторите. (HTTP 404)");
}

TEST_F(DownloadTicket, ServiceStatusesAreMappedAndNothingIsWritten) {
  const std::vector<std::pair<int, std::string>> statuses = {
      {401, "Войдите в Patreon заново: сессия завершена или отозвана. (HTTP 401)"},
      {403, "Нет оплаченного доступа к этому моду. Установленные моды остаются в библиотеке. (HTTP 403)"},
      {429, "Слишком много запросов. Повторите через минуту. (HTTP 429)"},
      {503, "Вход или проверка Patreon пока недоступны. Повторите позже. (HTTP 503)"},
      {500, "Сервер не смог выполнить запрос. Обновите каталог и повторите. (HTTP 500)"},
  };
  for (const auto& [status, message] : statuses) {
    // One fault is queued for each run, so every run meets the status of its own row.
    service_.push_ticket_fault({.status = status});
    auto result = start();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
  }
  // The folder check covers all five runs, since nothing removes the folder between them. The
  // stage list covers just the last run, because start clears it.
  EXPECT_FALSE(fs::exists(library_.path() / "library"));
  EXPECT_TRUE(points_.empty());
}

TEST_F(DownloadTicket, CloudInstallResumesAfterADropAndRecordsTheTicketCatalog) {
  const std::uint64_t size = metadata_["archiveBytes"];
  // The connection drops halfway. For an archive of 1001 bytes, integer division gives 500 bytes
  // delivered.
  service_.push_archive_fault({.drop_after = size / 2});
  auto installed = start();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->public_key, service_.public_key_hex());
  EXPECT_EQ(installed->signed_catalog.payload, service_.catalog_payload());
  const auto requests = service_.archive_requests();
  ASSERT_EQ(requests.size(), 2u);
  // Range offsets count from zero, so after 500 bytes, numbers 0 to 499, the next one wanted is
  // 500 and the header reads "bytes=500-".
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(size / 2) + "-");
  // A single install asked for two tickets, as many as it made archive requests.
  EXPECT_EQ(service_.ticket_requests().size(), 2u);
  // The release is loaded again from the library folder, so the check does not rest on what the
  // install returned.
  auto found = load_checked_installed_release(library_.path() / "library", kIdA);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(points_.front(), "locked");
  EXPECT_EQ(points_.back(), "installed");
}

TEST_F(DownloadTicket, ServerThatIgnoresRangeFailsCleanlyAndTheNextInstallStartsAfresh) {
  const std::uint64_t size = metadata_["archiveBytes"];
  // The order of the two faults matters: the first request breaks off after a third of the
  // archive, and the second, which asks for the rest, is answered as if it had no range.
  service_.push_archive_fault({.drop_after = size / 3});
  service_.push_archive_fault({.ignore_range = true});
  auto refused = start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Доступ изменился или сервер вернул неверную часть архива. Обновите каталог.");
  // Neither a temporary install folder nor a releases folder may remain. The helper also answers
  // false when the library folder itself is missing.
  EXPECT_FALSE(test::has_entry_starting(library_.path() / "library", ".install-"));
  EXPECT_FALSE(fs::exists(library_.path() / "library/releases"));

  // Nothing of the broken transfer is kept: the next one asks from byte 0.
  const std::size_t before = service_.archive_requests().size();
  auto installed = start();
  ASSERT_TRUE(installed) << installed.error();
  const auto requests = service_.archive_requests();
  ASSERT_EQ(requests.size(), before + 1);
  // An empty optional means the request carried no Range header and asked for the whole archive.
  EXPECT_EQ(requests.back().range, std::nullopt);
}

TEST_F(DownloadTicket, ReleaseWithdrawnFromTheTicketCatalogAfterTheCheck) {
  // The pipeline verifies the envelope again and looks the id up itself:
  // a ticket whose catalog lacks the id is refused before the pipeline.
  service_.push_ticket_fault(
      {.patch = {{"signedCatalog", service_.sign_catalog(test::catalog_payload({}))}}});
  // The envelope in this ticket is validly signed, so the missing id is what stops the install.
  auto result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNotInSignedCatalog);
}

// Over HTTPS the archive requests trust what the service client trusts.
TEST(DownloadTicketHttps, CloudInstallOverHttpsWithTheClientsCertificate) {
  test::TempDir certs, work, library, data;
  test::make_self_signed_certificate(certs.path());
  fake::FakeService service({.cert_file = certs / "cert.pem", .key_file = certs / "key.pem"});
  auto a = test::build_release(work.path(), test::release_fields(kIdA, kBuildA, "a.zip"));
  service.add_release(a.metadata, a.archive);
  ASSERT_TRUE(service.start());
  InstallConfig config;
  config.service.base_address = service.base_address();
  // The certificate is self-signed, so the server's own certificate file serves as the trusted
  // authority.
  config.service.ca_file = certs / "cert.pem";
  config.service.pause = [](std::chrono::milliseconds) {};
  auto client = open_api_client(config.service);
  ASSERT_TRUE(client) << client.error();
  // Dropping after 10 bytes forces a second archive request, so the resumed transfer is tested
  // over TLS as well as the first.
  service.push_archive_fault({.drop_after = 10});
  auto installed = start_cloud_install(*client, library / "lib", service.public_key_hex(), kToken, kIdA, data.path(), config);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(service.archive_requests().size(), 2u);

  // Without the certificate the service cannot be reached at all.
  InstallConfig untrusted = config;
  untrusted.service.ca_file.reset();
  // Opening a client succeeds even without the certificate. The failure shows only when the
  // install sends its first request.
  auto plain = open_api_client(untrusted.service);
  ASSERT_TRUE(plain);
  // A separate library folder keeps the release installed above out of this result.
  auto refused = start_cloud_install(*plain, library / "lib2", service.public_key_hex(), kToken, kIdA, data.path(), untrusted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Сервер недоступен. Проверьте подключение к интернету.");
}

}  // namespace
}  // namespace kvn::store
