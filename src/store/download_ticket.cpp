// Download tickets and the start of a cloud install.
#include "store/download_ticket.h"

#include <sodium.h>

#include "store/release_install.h"
#include "store/signed_catalog.h"
#include "json/value_reader.h"

namespace kvn::store {

namespace {

using Json = nlohmann::json;

using kvn::json::member;

}  // namespace

// The token is overwritten before the string frees its memory; sodium_memzero is used because a
// plain memset just before release may be optimised away. Copying is deleted, so a context cannot
// leave a second token behind.
DownloadContext::~DownloadContext() {
  if (!session_token.empty()) sodium_memzero(session_token.data(), session_token.size());
}

// The JSON library keeps signed and unsigned integers apart, and its integer test is true for
// both, so the unsigned case is taken first. Fractions such as 5.0 and other types give false.
bool is_unsigned_equal(const Json& value, std::uint64_t expected) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == expected;
  if (value.is_number_integer()) {
    const std::int64_t v = value.get<std::int64_t>();
    // The sign is tested before the cast; otherwise -1 would turn into 18446744073709551615 and
    // could equal a huge `expected`.
    return v >= 0 && static_cast<std::uint64_t>(v) == expected;
  }
  return false;
}

bool is_text_member(const Json& object, const char* key, std::string_view expected) {
  const Json& value = member(object, key);
  // The type test comes first because get_ref throws on a value that is not a string.
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

Result<std::int64_t> whole_seconds_since_epoch(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  // Has to precede the cast below, which rounds toward zero: half a second before 1970 would
  // become 0 and pass as a valid time.
  if (since < std::chrono::system_clock::duration::zero()) return fail(std::string(kCheckClock));
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

Result<Json> request_download_ticket(ApiClient& client, std::string_view release_id, const std::string& session_token,
                                     bool* no_answer) {
  // The id is placed in the path unescaped, so it must be checked beforehand, as
  // start_cloud_install does with check_uuid_text.
  const std::string path = "/v1/releases/" + std::string(release_id) + "/download-ticket";
  // The request takes the token as an optional; that copy is zeroed too.
  std::optional<std::string> bearer(session_token);
  // The result is held in a variable rather than returned directly, so the token's copy is wiped
  // after success and failure alike.
  auto answer = api_request(client, "POST", path, bearer, std::nullopt, no_answer);
  if (!bearer->empty()) sodium_memzero(bearer->data(), bearer->size());
  return answer;
}

namespace {

// expiresAt: a non-negative integer above the current second.
bool expires_after(const Json& value, std::int64_t now_seconds) {
  // The cast holds because `now_seconds` comes from whole_seconds_since_epoch, which fails rather
  // than give a negative number. The comparison is strict: at second 1000 an expiry of 1000 has
  // passed and 1001 has not.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > static_cast<std::uint64_t>(now_seconds);
  if (value.is_number_integer()) return value.get<std::int64_t>() > now_seconds;
  return false;
}

}  // namespace

// Works from the signature outward: the catalog is verified against the publisher's key first, and
// the ticket's own fields are then compared with the release found in it. The hash and size
// therefore come from signed data, and the ticket can only agree with them.
Result<CheckedTicket> check_download_ticket(const ApiClient& client, const Json& ticket, std::string_view release_id,
                                            std::string_view publisher_key, std::chrono::system_clock::time_point now) {
  auto envelope = distribution::signed_catalog_from_json_value(member(ticket, "signedCatalog"));
  if (!envelope) return fail(std::string(kNoTicketSignature));
  KVN_ASSIGN_OR_RETURN(distribution::Catalog catalog, verify_signed_catalog(*envelope, publisher_key));

  // Points into `catalog`, which lives only in this function, so the result takes a copy of the
  // release.
  const distribution::Release* release = nullptr;
  for (const auto& candidate : catalog.releases) {
    if (candidate.id == release_id) {
      release = &candidate;
      break;
    }
  }
  if (!release) return fail(std::string(kNotInSignedCatalog));

  KVN_ASSIGN_OR_RETURN(std::int64_t now_seconds, whole_seconds_since_epoch(now));
  // A wrong id, hash, size or expiry all give the same message.
  if (!is_text_member(ticket, "releaseId", release_id) || !is_text_member(ticket, "sha256", release->sha256) ||
      !is_unsigned_equal(member(ticket, "archiveBytes"), release->archive_bytes) ||
      !expires_after(member(ticket, "expiresAt"), now_seconds))
    return fail(std::string(kTicketMismatch));

  const Json& url = member(ticket, "downloadUrl");
  if (!url.is_string()) return fail(std::string(kNoDownloadLink));
  KVN_ASSIGN_OR_RETURN(std::string accepted, trusted_download_url(client, url.get_ref<const std::string&>()));
  // The envelope is moved out only here, after verification has finished with it.
  return CheckedTicket{std::move(*envelope), *release, std::move(accepted)};
}

Result<distribution::Installed> start_cloud_install(ApiClient& client, const fs::path& library_dir,
                                                    std::string_view publisher_key, const std::string& session_token,
                                                    std::string_view release_id, const fs::path& data_dir,
                                                    const InstallConfig& config) {
  // Comes before the first request, since the id becomes part of its path.
  if (!check_uuid_text(release_id)) return fail(std::string(kBadReleaseId));
  KVN_ASSIGN_OR_RETURN(Json ticket, request_download_ticket(client, release_id, session_token));
  KVN_ASSIGN_OR_RETURN(CheckedTicket checked, check_download_ticket(client, ticket, release_id, publisher_key, config.now()));

  DownloadContext context;
  // The context borrows the client, which must stay alive until the install returns. The context
  // itself ends with this function, and its token is wiped then, whether the install succeeded or
  // not.
  context.client = &client;
  context.release_id = std::string(release_id);
  context.session_token = session_token;
  context.publisher_key = std::string(publisher_key);
  // `checked` gives up its address here but keeps its signed catalog, which the next call still
  // needs.
  context.archive_address = std::move(checked.download_url);
  return install_cloud_release(library_dir, publisher_key, checked.signed_catalog, release_id, context, data_dir, config);
}

}  // namespace kvn::store
