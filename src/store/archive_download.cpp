// The archive transfer over the project's HTTP client: one exchange per
// attempt, the answer's head judged before the first body byte, each chunk
// appended to download.part as it arrives.
#include "store/archive_download.h"

#include <chrono>
#include <optional>
#include <thread>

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

// What the first answer said about its file, so that a resumed answer of
// another file is refused rather than spliced onto the bytes stored. A weak
// ETag cannot ask for a range (If-Range wants a strong one), but its change
// still tells of another file.
struct FileValidators {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;

  static FileValidators of(const net::ReplyHead& head) {
    FileValidators out;
    if (auto etag = head.header("ETag"); etag && !etag->empty() && is_visible_ascii_or_tab(*etag)) out.etag = etag;
    if (auto date = head.header("Last-Modified"); date && !date->empty() && is_visible_ascii_or_tab(*date))
      out.last_modified = date;
    return out;
  }
  // The If-Range value of a resumed request: the strong ETag, else the date.
  std::optional<std::string> if_range() const {
    if (etag && !etag->starts_with("W/")) return etag;
    return last_modified;
  }
  // A resumed answer that names other validators is of another file; one
  // that names none is taken as it is (not every server sends them again).
  bool same_file(const net::ReplyHead& head) const {
    const FileValidators now = of(head);
    if (etag && now.etag && *etag != *now.etag) return false;
    if (last_modified && now.last_modified && *last_modified != *now.last_modified) return false;
    return true;
  }
};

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
  std::optional<FileValidators> first_answer;

  // The message of a fresh-ticket request that got no answer, when that was
  // how the last attempt ended.
  std::optional<std::string> unanswered_ticket;
  for (int attempt = 1; attempt <= kArchiveAttempts; ++attempt) {
    if (attempt > 1) {
      // A connection that broke (a proxy restarting, a line dropping) is
      // given a moment to come back before the service is asked again.
      if (service.retry_pause.count() > 0) {
        if (service.pause) service.pause(service.retry_pause);
        else std::this_thread::sleep_for(service.retry_pause);
      }
      bool no_answer = false;
      auto ticket = request_download_ticket(*context.client, context.release_id, context.session_token, &no_answer);
      if (!ticket) {
        // No answer at all is this attempt's failure, as a broken archive
        // request is; the service's own refusal ends the transfer.
        if (!no_answer) return fail(ticket.error());
        unanswered_ticket = ticket.error();
        continue;
      }
      unanswered_ticket.reset();
      KVN_ASSIGN_OR_RETURN(context.archive_address, check_fresh_ticket(*context.client, *ticket, release,
                                                                       context.release_id, context.publisher_key));
    }

    net::HttpRequest request;
    request.method = "GET";
    request.url = context.archive_address;
    request.headers.emplace_back("Accept-Encoding", "identity");
    if (stored > 0) {
      request.headers.emplace_back("Range", "bytes=" + std::to_string(stored) + "-");
      // A server whose file changed since then answers with the whole new
      // file (200), which is refused below, instead of a part of it.
      if (first_answer)
        if (auto validator = first_answer->if_range()) request.headers.emplace_back("If-Range", *validator);
    }
    // The client's own time-outs, not the 35 s of a service request: a
    // large archive may take many minutes.
    request.connect_timeout = std::chrono::seconds(service.connect_timeout_seconds);
    request.total_timeout = std::chrono::seconds(service.client_timeout_seconds);
    // A stalled attempt is a failed one: the next resumes from what was stored.
    request.stall_time = service.stall_time;
    request.ca_file = service.ca_file;
    request.redirects = net::RedirectPolicy::none();
    request.chunk_bytes = kArchiveReadBytes;

    std::optional<std::string> refusal;
    bool server_failed = false;
    bool accepted = false;  // the answer's head passed every check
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
      if (right && stored > 0 && first_answer) right = first_answer->same_file(head);
      if (!right) {
        refusal = std::string(kWrongArchivePart);
        return fail(*refusal);
      }
      if (!first_answer) first_answer = FileValidators::of(head);
      accepted = true;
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
      if (context.stop_requested && context.stop_requested()) {
        refusal = std::string(kInstallStopped);
        return fail(*refusal);
      }
      return {};
    };

    auto exchange = http.send(request, sink);
    if (refusal) return fail(*refusal);
    if (server_failed) continue;
    // An exchange that failed before an answer was judged had no answer at
    // all: nothing of it was stored, and the next attempt starts.
    if (!exchange && !accepted) continue;
    // Once the answer was judged, whether its body ended or broke off, what
    // counts is how much of it arrived.
    if (stored == total) return total;
  }
  // Still no service to ask: its message (the proxy's, or no connection)
  // says more than the count of attempts.
  if (unanswered_ticket) return fail(*unanswered_ticket);
  return fail(std::string(kThreeAttemptsFailed));
}

}  // namespace kvn::store
