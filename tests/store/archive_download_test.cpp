// The resumable archive transfer against the stand-in distribution service
// on 127.0.0.1: one table of faults (dropped connections, wrong statuses,
// lengths and ranges, bodies past the signed size, fresh tickets that do not
// vouch for the same release), each with the outcome, the requests made and
// what download.part holds afterwards.
#include <gtest/gtest.h>

#include <sodium.h>

#include "fake_service.h"
#include "fixtures/release_fixtures.h"
#include "net/raw_server.h"
#include "platform/files.h"
#include "store/archive_download.h"
#include "store/download_ticket.h"
#include "store/install_progress.h"
#include "store/local_server.h"
#include "support/connect_proxy.h"
#include "support/temp_dir.h"

namespace kvn::store {
namespace {

using fake::ArchiveFault;
using fake::TicketFault;
using Json = nlohmann::json;

constexpr std::uint64_t kSize = 900;
const std::string kId = "5f2e4b1c-9a8d-4e7f-b6a5-0c1d2e3f4a5b";
const std::string kToken = "player-token";

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

class ArchiveDownload : public ::testing::Test {
 protected:
  ArchiveDownload() = default;
  // Over HTTPS with this certificate, trusted by the client.
  ArchiveDownload(fake::ServiceOptions options, fs::path ca_file)
      : service_(std::move(options)), ca_file_(std::move(ca_file)) {}

  void SetUp() override {
    bytes_ = random_bytes(kSize);
    test::write_file(dir_ / "served.zip", bytes_);
    test::ReleaseFields fields;
    fields.id = kId;
    fields.archive_bytes = kSize;
    fields.sha256 = test::sha256_hex(bytes_);
    metadata_ = service_.add_release(test::release_json(fields), dir_ / "served.zip");
    service_.accept_token(kToken);
    ASSERT_TRUE(service_.start());
  }

  struct Outcome {
    Result<std::uint64_t> result;
    std::string part;
  };

  // The first ticket as start_cloud_install would have checked it, then the transfer.
  Outcome transfer(std::optional<std::string> first_address = std::nullopt) {
    ServiceConfig config;
    config.base_address = service_.base_address();
    config.ca_file = ca_file_;
    config.stall_time = stall_time_;
    // The pauses before later attempts are recorded, not waited.
    config.pause = [this](std::chrono::milliseconds pause) {
      pauses_.push_back(pause);
      if (on_pause_) on_pause_();
    };
    // value() throws on a failed step: the test stops there, after the step's message.
    auto client = open_api_client(config);
    EXPECT_TRUE(client) << client.error();
    auto ticket = request_download_ticket(client.value(), kId, kToken);
    EXPECT_TRUE(ticket) << ticket.error();
    auto checked = check_download_ticket(client.value(), ticket.value(), kId, service_.public_key_hex(),
                                         std::chrono::system_clock::now());
    EXPECT_TRUE(checked) << checked.error();
    DownloadContext context;
    context.client = &client.value();
    context.release_id = kId;
    context.session_token = kToken;
    context.publisher_key = service_.public_key_hex();
    context.archive_address = first_address.value_or(checked.value().download_url);
    release_ = checked.value().release;

    const fs::path part_path = dir_ / ("download-" + std::to_string(++transfers_) + ".part");
    auto part = platform::OutputFile::create(part_path, true);
    EXPECT_TRUE(part) << part.error();
    DownloadProgress progress(data_.path(), kId, kSize);
    Outcome out{download_release_archive(context, release_, part.value(), progress), {}};
    EXPECT_TRUE(part.value().close());
    out.part = test::read_file(part_path);
    return out;
  }

  // A ticket patch whose signed catalog lists the release with one field changed.
  TicketFault changed_release(const char* key, const test::OrderedJson& value) {
    test::OrderedJson changed = metadata_;
    changed[key] = value;
    TicketFault f;
    f.patch["signedCatalog"] = service_.sign_catalog(test::catalog_payload({changed}));
    return f;
  }

  test::TempDir dir_, data_;
  fake::FakeService service_;
  std::optional<fs::path> ca_file_;
  std::chrono::seconds stall_time_ = net::kDefaultStallTime;
  std::string bytes_;
  test::OrderedJson metadata_;
  distribution::Release release_;
  int transfers_ = 0;
  std::vector<std::chrono::milliseconds> pauses_;
  std::function<void()> on_pause_;
};

TEST_F(ArchiveDownload, FaultTable) {
  const std::string wrong_part(kWrongArchivePart);
  const std::string too_long(kArchiveTooLong);
  const std::string three(kThreeAttemptsFailed);
  const std::string changed(kReleaseChanged);
  const std::optional<std::string> none;
  const std::optional<std::string> from500 = "bytes=500-";
  auto drop = [](std::uint64_t n) { return ArchiveFault{.drop_after = n}; };
  auto status = [](int s) { return ArchiveFault{.status = s}; };
  auto bad_range = [](std::string text) { return ArchiveFault{.content_range = std::move(text)}; };
  TicketFault float_size;
  float_size.patch["archiveBytes"] = 900.0;
  TicketFault text_size;
  text_size.patch["archiveBytes"] = "900";
  TicketFault no_url;
  no_url.remove = {"downloadUrl"};
  TicketFault foreign_url;
  foreign_url.patch["downloadUrl"] = "http://localhost:1/download/" + std::string(64, 'a');
  TicketFault no_signature;
  no_signature.remove = {"signedCatalog"};
  TicketFault other_id;
  other_id.patch["releaseId"] = "6a3f5c2d-0b9e-4f80-a7b6-1d2e3f4a5b6c";
  TicketFault revoked;
  revoked.status = 401;

  struct Case {
    std::string label;
    std::vector<ArchiveFault> archive;
    std::vector<TicketFault> tickets;
    std::optional<std::string> error;             // nullopt: success
    std::vector<std::optional<std::string>> ranges;  // the Range of each archive request
    std::size_t ticket_requests;                  // the first one included
    std::uint64_t stored;                         // bytes in download.part afterwards
  };
  const std::vector<Case> cases = {
      {"whole archive at once", {}, {}, std::nullopt, {none}, 1, kSize},
      {"drop after 500, resumed from 500", {drop(500)}, {}, std::nullopt, {none, from500}, 2, kSize},
      {"two drops, resumed twice", {drop(500), drop(200)}, {}, std::nullopt, {none, from500, "bytes=700-"}, 3, kSize},
      {"three drops", {drop(100), drop(100), drop(100)}, {}, three, {none, "bytes=100-", "bytes=200-"}, 3, 300},
      {"drop after 0 bytes", {drop(0)}, {}, std::nullopt, {none, none}, 2, kSize},
      {"a read failure after exactly T bytes",
       {ArchiveFault{.drop_after = kSize, .extra_bytes = 10}}, {}, std::nullopt, {none}, 1, kSize},
      {"200 to a range request", {drop(500), ArchiveFault{.ignore_range = true}}, {}, wrong_part, {none, from500}, 2, 500},
      {"206 without a range", {ArchiveFault{.partial_without_range = true}}, {}, wrong_part, {none}, 1, 0},
      {"Content-Range with * length", {drop(500), bad_range("bytes 500-899/*")}, {}, wrong_part, {none, from500}, 2, 500},
      {"Content-Range of 901", {drop(500), bad_range("bytes 500-899/901")}, {}, wrong_part, {none, from500}, 2, 500},
      {"Content-Range in capitals", {drop(500), bad_range("BYTES 500-899/900")}, {}, wrong_part, {none, from500}, 2, 500},
      {"Content-Range missing", {drop(500), bad_range("")}, {}, wrong_part, {none, from500}, 2, 500},
      {"Content-Range of another start", {drop(500), bad_range("bytes 400-899/900")}, {}, wrong_part, {none, from500}, 2, 500},
      {"declared length not T-N", {drop(500), ArchiveFault{.content_length = 401}}, {}, wrong_part, {none, from500}, 2, 500},
      {"declared length not T", {ArchiveFault{.content_length = 899}}, {}, wrong_part, {none}, 1, 0},
      {"body past T", {ArchiveFault{.extra_bytes = 1}}, {}, too_long, {none}, 1, kSize},
      {"body past T after a resume", {drop(500), ArchiveFault{.extra_bytes = 200000}}, {}, too_long, {none, from500}, 2, kSize},
      {"404 at once", {status(404)}, {}, wrong_part, {none}, 1, 0},
      {"403 at once", {status(403)}, {}, wrong_part, {none}, 1, 0},
      {"three 503 answers", {status(503), status(503), status(503)}, {}, three, {none, none, none}, 3, 0},
      {"500 then the archive", {status(500)}, {}, std::nullopt, {none, none}, 2, kSize},
      {"drop, then 502, then the rest", {drop(500), status(502)}, {}, std::nullopt, {none, from500, from500}, 3, kSize},
      {"fresh ticket refused with 401", {drop(500)}, {TicketFault{}, revoked},
       "Войдите в Patreon заново: сессия завершена или отозвана. (HTTP 401)", {none}, 2, 500},
      {"fresh ticket with a changed title", {drop(500)}, {TicketFault{}, changed_release("title", "New title")}, changed,
       {none}, 2, 500},
      {"fresh ticket with another sortOrder", {drop(500)}, {TicketFault{}, changed_release("sortOrder", 3)}, changed,
       {none}, 2, 500},
      {"fresh ticket with a float size", {drop(500)}, {TicketFault{}, float_size}, changed, {none}, 2, 500},
      {"fresh ticket with the size as text", {drop(500)}, {TicketFault{}, text_size}, changed, {none}, 2, 500},
      {"fresh ticket of another release id", {drop(500)}, {TicketFault{}, other_id}, changed, {none}, 2, 500},
      {"fresh ticket without downloadUrl", {drop(500)}, {TicketFault{}, no_url}, std::string(kNoDownloadLink), {none}, 2,
       500},
      {"fresh ticket on another origin", {drop(500)}, {TicketFault{}, foreign_url},
       "Ссылка скачивания не принадлежит доверенному API.", {none}, 2, 500},
      {"fresh ticket without signedCatalog", {drop(500)}, {TicketFault{}, no_signature}, std::string(kNoRetrySignature),
       {none}, 2, 500},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service_.clear_faults();
    const std::size_t archive_before = service_.archive_requests().size();
    const std::size_t tickets_before = service_.ticket_requests().size();
    for (const auto& f : c.archive) service_.push_archive_fault(f);
    for (const auto& f : c.tickets) service_.push_ticket_fault(f);

    Outcome out = transfer();
    if (c.error) {
      ASSERT_FALSE(out.result) << "stored " << *out.result;
      EXPECT_EQ(out.result.error(), *c.error);
    } else {
      ASSERT_TRUE(out.result) << out.result.error();
      EXPECT_EQ(*out.result, kSize);
      EXPECT_EQ(out.part, bytes_);
    }
    EXPECT_EQ(out.part.size(), c.stored);
    EXPECT_EQ(out.part, bytes_.substr(0, out.part.size())) << "download.part holds other bytes";

    const auto archive = service_.archive_requests();
    std::vector<std::optional<std::string>> ranges;
    for (std::size_t i = archive_before; i < archive.size(); ++i) {
      ranges.push_back(archive[i].range);
      EXPECT_EQ(archive[i].accept_encoding, "identity");
      EXPECT_FALSE(archive[i].had_authorization) << "the archive request carries no token";
    }
    EXPECT_EQ(ranges, c.ranges);
    const auto tickets = service_.ticket_requests();
    EXPECT_EQ(tickets.size() - tickets_before, c.ticket_requests);
    for (std::size_t i = tickets_before; i < tickets.size(); ++i) {
      EXPECT_EQ(tickets[i].authorization, "Bearer " + kToken);
      EXPECT_EQ(tickets[i].release_id, kId);
      EXPECT_FALSE(tickets[i].had_body);
    }
  }
}

// A resumed transfer names the file it began with (If-Range with the first
// answer's strong ETag, else its Last-Modified); an answer of a file that
// changed in between is refused at once, never spliced onto the stored
// bytes. A service that sends no validator resumes as before.
TEST_F(ArchiveDownload, AFileThatChangedBetweenAttemptsIsRefusedAtOnce) {
  const std::string wrong_part(kWrongArchivePart);
  const std::string file_date = "Tue, 15 Dec 2026 10:00:00 GMT";
  struct Case {
    std::string label;
    std::vector<ArchiveFault> archive;
    std::optional<std::string> error;
    std::optional<std::string> if_range;  // of the resumed request; "etag": the first answer's own ETag
    std::uint64_t stored;
  };
  const std::vector<Case> cases = {
      {"same file: resumed with its ETag", {{.drop_after = 500}}, std::nullopt, "etag", kSize},
      {"new ETag: the server answers the whole new file",
       {{.drop_after = 500}, {.etag = "\"changed\""}}, wrong_part, "etag", 500},
      {"new ETag on a range the server answers anyway",
       {{.drop_after = 500}, {.etag = "\"changed\"", .ignore_if_range = true}}, wrong_part, "etag", 500},
      {"new Last-Modified on a range the server answers anyway",
       {{.drop_after = 500, .last_modified = file_date},
        {.last_modified = "Wed, 16 Dec 2026 10:00:00 GMT", .ignore_if_range = true}},
       wrong_part, "etag", 500},
      {"a weak ETag: resumed with the date",
       {{.drop_after = 500, .etag = "W/\"w1\"", .last_modified = file_date},
        {.etag = "W/\"w1\"", .last_modified = file_date}},
       std::nullopt, file_date, kSize},
      {"no validators: resumed as before",
       {{.drop_after = 500, .etag = "", .last_modified = ""}, {.etag = "", .last_modified = ""}}, std::nullopt,
       std::nullopt, kSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service_.clear_faults();
    const std::size_t before = service_.archive_requests().size();
    for (const auto& f : c.archive) service_.push_archive_fault(f);
    Outcome out = transfer();
    if (c.error) {
      ASSERT_FALSE(out.result);
      EXPECT_EQ(out.result.error(), *c.error);
    } else {
      ASSERT_TRUE(out.result) << out.result.error();
    }
    EXPECT_EQ(out.part, bytes_.substr(0, c.stored));
    const auto requests = service_.archive_requests();
    ASSERT_EQ(requests.size() - before, 2u);
    EXPECT_EQ(requests[before].if_range, std::nullopt);
    const auto& resumed = requests[before + 1];
    EXPECT_EQ(resumed.range, "bytes=500-");
    if (c.if_range == "etag") {
      ASSERT_TRUE(resumed.if_range);
      EXPECT_TRUE(resumed.if_range->starts_with("\"") && !resumed.if_range->starts_with("\"changed")) << *resumed.if_range;
    } else {
      EXPECT_EQ(resumed.if_range, c.if_range);
    }
  }
}

// A server that stops sending inside the archive holds the attempt no
// longer than the stall time: the attempt fails, a fresh ticket is asked
// for and the next attempt resumes from what was stored.
TEST_F(ArchiveDownload, AStalledAnswerIsAFailedAttemptAndTheNextResumes) {
  stall_time_ = std::chrono::seconds(1);
  service_.push_archive_fault({.stall_after = 500});
  Outcome out = transfer();
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(out.part, bytes_);
  const auto requests = service_.archive_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=500-");
  EXPECT_EQ(service_.ticket_requests().size(), 2u);
}

// The same service over HTTPS, reached only through the system's proxy.
struct TestCertificate {
  test::TempDir folder;
  TestCertificate() { test::make_self_signed_certificate(folder.path()); }
  fake::ServiceOptions options() const { return {.cert_file = folder / "cert.pem", .key_file = folder / "key.pem"}; }
};

class ArchiveDownloadThroughAProxy : private TestCertificate, public ArchiveDownload {
 protected:
  ArchiveDownloadThroughAProxy() : ArchiveDownload(options(), folder / "cert.pem") {}
  test::NoProxyVariables clean_;
};

// Ticket requests and the archive, cut once and resumed, all go through
// CONNECT tunnels to the service; with NO_PROXY naming it, none do.
TEST_F(ArchiveDownloadThroughAProxy, AResumedDownloadGoesThroughTheProxy) {
  test::ConnectProxy proxy;
  test::ScopedEnvVar env("HTTPS_PROXY", proxy.address().c_str());
  service_.push_archive_fault({.drop_after = 500});
  Outcome out = transfer();
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(out.part, bytes_);
  const auto requests = service_.archive_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=500-");
  const auto tunnels = proxy.tunnels();
  ASSERT_FALSE(tunnels.empty());
  for (const auto& tunnel : tunnels) EXPECT_EQ(tunnel, "127.0.0.1:" + std::to_string(service_.port()));

  test::ScopedEnvVar no_proxy("NO_PROXY", "127.0.0.1");
  const std::size_t before = proxy.tunnels().size();
  Outcome direct = transfer();
  ASSERT_TRUE(direct.result) << direct.result.error();
  EXPECT_EQ(proxy.tunnels().size(), before);
}

// A proxy that restarts in the middle of a download: the archive's
// connection breaks with it, and a fresh ticket asked for while it is down
// meets a closed port. That is the attempt's failure like any broken
// connection; a pause comes before each later attempt, and once the proxy
// is back (during the first pause or the second) the download goes on from
// where it stopped. A proxy that stays down ends it with the proxy's text.
TEST_F(ArchiveDownloadThroughAProxy, AProxyRestartIsRiddenOut) {
  for (std::size_t back_in_pause : {1u, 2u, 0u}) {
    test::ConnectProxy proxy;
    test::ScopedEnvVar env("HTTPS_PROXY", proxy.address().c_str());
    service_.push_archive_fault({.drop_after = 500, .on_drop = [&proxy] { proxy.go_down(); }});
    pauses_.clear();
    on_pause_ = [&] {
      if (pauses_.size() == back_in_pause) proxy.come_back();
    };
    Outcome out = transfer();
    if (back_in_pause == 0) {
      ASSERT_FALSE(out.result);
      EXPECT_EQ(out.result.error(), "Прокси-сервер " + proxy.address() +
                                        " не отвечает. Проверьте адрес прокси в настройке HTTPS_PROXY и запущен ли прокси.");
      EXPECT_EQ(pauses_.size(), 2u);
    } else {
      ASSERT_TRUE(out.result) << back_in_pause << ": " << out.result.error();
      EXPECT_EQ(out.part, bytes_) << back_in_pause;
      EXPECT_EQ(pauses_.size(), back_in_pause);
    }
    for (auto pause : pauses_) EXPECT_EQ(pause, std::chrono::seconds(5)) << back_in_pause;
  }
  service_.clear_faults();
}

// libcurl reads a status line such as "HTTP/200 OK" as status 0: such an
// answer was never judged, so none of its bytes may be stored or counted;
// the next attempt fetches the file whole.
TEST_F(ArchiveDownload, AnAnswerWithoutAReadableStatusIsNoAnswer) {
  test::RawServer garbled("HTTP/200 OK\r\n\r\n" + std::string(kSize, 'x'));
  Outcome out = transfer(garbled.url("/download/" + std::string(64, 'a')));
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(out.part, bytes_);
}

TEST_F(ArchiveDownload, ProgressRecordsCarryTheRunningTotal) {
  Outcome out = transfer();
  ASSERT_TRUE(out.result) << out.result.error();
  // One small archive: the first chunk always passes the throttle.
  const Json progress = read_install_progress(data_.path());
  EXPECT_EQ(progress["stage"], "download");
  EXPECT_EQ(progress["releaseId"], kId);
  EXPECT_EQ(progress["total"], kSize);
  EXPECT_GT(progress["received"].get<std::uint64_t>(), 0u);
}

TEST_F(ArchiveDownload, WriteFailureOfDownloadPartHidesTheSystemText) {
  ServiceConfig config;
  config.base_address = service_.base_address();
  config.pause = [](std::chrono::milliseconds) {};
  auto client = open_api_client(config);
  ASSERT_TRUE(client);
  auto ticket = request_download_ticket(*client, kId, kToken);
  ASSERT_TRUE(ticket);
  auto checked = check_download_ticket(*client, *ticket, kId, service_.public_key_hex(), std::chrono::system_clock::now());
  ASSERT_TRUE(checked) << checked.error();
  DownloadContext context;
  context.client = &*client;
  context.release_id = kId;
  context.session_token = kToken;
  context.publisher_key = service_.public_key_hex();
  context.archive_address = checked->download_url;
  // Every write to /dev/full fails with "no space left".
  auto part = platform::OutputFile::create("/dev/full");
  ASSERT_TRUE(part) << part.error();
  DownloadProgress progress(data_.path(), kId, kSize);
  auto result = download_release_archive(context, checked->release, *part, progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kArchiveNotStored);
}

TEST_F(ArchiveDownload, NetworkDownDuringTheRetryEndsWithTheServiceText) {
  // The service goes away after the first ticket: no answer to the archive
  // request, and none to the fresh ticket's request either.
  ServiceConfig config;
  config.base_address = service_.base_address();
  config.pause = [](std::chrono::milliseconds) {};
  auto client = open_api_client(config);
  ASSERT_TRUE(client);
  auto ticket = request_download_ticket(*client, kId, kToken);
  ASSERT_TRUE(ticket);
  auto checked = check_download_ticket(*client, *ticket, kId, service_.public_key_hex(), std::chrono::system_clock::now());
  ASSERT_TRUE(checked);
  service_.stop();
  DownloadContext context;
  context.client = &*client;
  context.release_id = kId;
  context.session_token = kToken;
  context.publisher_key = service_.public_key_hex();
  context.archive_address = checked->download_url;
  auto part = platform::OutputFile::create(dir_ / "down.part", true);
  ASSERT_TRUE(part);
  DownloadProgress progress(data_.path(), kId, kSize);
  auto result = download_release_archive(context, checked->release, *part, progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Сервер недоступен. Проверьте подключение к интернету.");
}

}  // namespace
}  // namespace kvn::store
