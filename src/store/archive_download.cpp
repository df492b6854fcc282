// The archive transfer over the project's HTTP client: one exchange per
// attempt, the answer's head judged before the first body byte, each chunk
// appended to download.part as it arrives.
#include "store/archive_download.h"

#include <chrono>
#include <optional>

#include "net/http_client.h"
#include "store/signed_catalog.h"
#include "json/value_reader.h"

namespace kvn::store {

namespace {

using Json = nlohmann::json;

using kvn::json::member;

bool is_visible_ascii_or_tab(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// How one attempt ended.
enum class AttemptEnd { complete, retry, refused };

}  // namespace

Result<std::string> check_fresh_ticket(const ApiClient& client, const Json& ticket, const distribution::Release& release,
                                       std::string_view release_id, std::string_view publisher_key) {
  auto envelope = distribution::signed_catalog_from_json_value(member(ticket, "signedCatalog"));
  if (!envelope) return fail(std::string(kNoRetrySignature));
  KVN_ASSIGN_OR_RETURN(distribution::Catalog catalog, verify_signed_catalog(*envelope, publisher_key));

  // The release must stand in the fresh catalog exactly as it was verified
  // before the transfer began; only then are the ticket's own fields read.
  const Json wanted = distribution::release_to_json_value(release);
  bool unchanged = false;
  for (const auto& candidate : catalog.releases) {
    if (distribution::release_to_json_value(candidate) == wanted) {
      unchanged = true;
      break;
    }
  }
  if (!unchanged) return fail(std::string(kReleaseChanged));
  if (!is_text_member(ticket, "releaseId", release_id) || !is_text_member(ticket, "sha256", release.sha256) ||
      !is_unsigned_equal(member(ticket, "archiveBytes"), release.archive_bytes))
    return fail(std::string(kReleaseChanged));

  const Json& url = member(ticket, "downloadUrl");
  if (!url.is_string()) return fail(std::string(kNoDownloadLink));
  return trusted_download_url(client, url.get_ref<const std::string&>());
}

Result<std::uint64_t> download_release_archive(DownloadContext& context, const distribution::Release& release,
                                               platform::OutputFile& part, DownloadProgress& progress) {
  const std::uint64_t total = release.archive_bytes;
  std::uint64_t stored = 0;
  const ServiceConfig& service = context.client->config();
  net::HttpClient http;

  for (int attempt = 1; attempt <= kArchiveAttempts; ++attempt) {
    if (attempt > 1) {
      KVN_ASSIGN_OR_RETURN(Json ticket, request_download_ticket(*context.client, context.release_id,
                                                                context.session_token));
      KVN_ASSIGN_OR_RETURN(context.archive_address, check_fresh_ticket(*context.client, ticket, release,
                                                                       context.release_id, context.publisher_key));
    }

    net::HttpRequest request;
    request.method = "GET";
    request.url = context.archive_address;
    request.headers.emplace_back("Accept-Encoding", "identity");
    if (stored > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(stored) + "-");
    // The client's own time-outs, not the 35 s of a service request: a
    // large archive may take many minutes.
    request.connect_timeout = std::chrono::seconds(service.connect_timeout_seconds);
    request.total_timeout = std::chrono::seconds(service.client_timeout_seconds);
    request.ca_file = service.ca_file;
    request.redirects = net::RedirectPolicy::none();
    request.chunk_bytes = kArchiveReadBytes;

    std::optional<std::string> refusal;
    bool server_failed = false;
    net::BodySink sink;
    sink.on_head = [&](const net::ReplyHead& head) -> Result<net::HeadDecision> {
      if (head.status > 499) {
        server_failed = true;
        return net::HeadDecision::skip_body;
      }
      const long expected = stored > 0 ? 206 : 200;
      bool right = head.status == expected && !head.content_length_invalid &&
                   (!head.content_length || *head.content_length == total - stored);
      if (right && stored > 0) {
        const auto range = head.header("Content-Range");
        right = range && is_visible_ascii_or_tab(*range) &&
                *range == "bytes " + std::to_string(stored) + "-" + std::to_string(total - 1) + "/" +
                              std::to_string(total);
      }
      if (!right) {
        refusal = std::string(kWrongArchivePart);
        return fail(*refusal);
      }
      return net::HeadDecision::read_body;
    };
    sink.on_chunk = [&](std::string_view chunk) -> Status {
      if (chunk.size() > total - stored) {
        refusal = std::string(kArchiveTooLong);
        return fail(*refusal);
      }
      stored += chunk.size();
      if (!part.write_all(chunk)) {
        // The system's reason (a path, a device name) is not shown.
        refusal = std::string(kArchiveNotStored);
        return fail(*refusal);
      }
      progress.report(stored);
      return {};
    };

    auto exchange = http.send(request, sink);
    if (refusal) return fail(*refusal);
    if (server_failed) continue;
    // Whether the body ended or broke off, what counts is how much arrived.
    (void)exchange;
    if (stored == total) return total;
  }
  return fail(std::string(kThreeAttemptsFailed));
}

}  // namespace kvn::store
