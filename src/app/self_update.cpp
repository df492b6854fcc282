// The self-update: the manifest check over HTTPS (the one HTTP client), the trust rules
// for an announced installer, the download into memory with progress, the
// minisign check (libsodium) and the installer start.
#include "app/self_update.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/operation_lock.h"
#include "builtin/values.h"
#include "core/text.h"
#include "discovery/game_running.h"
#include "json/value_reader.h"
#include "net/http_client.h"
#include "net/web_address.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/process.h"
#include "platform/windows_program_host.h"

namespace kvn::app {

namespace fs = std::filesystem;
using core::ascii_lower;
using core::equals_ignore_ascii_case;
using core::unicode_trim;

namespace {

// The most a manifest's signature text may hold (a minisign signature file
// is a few hundred bytes).
constexpr std::size_t kMaxSignatureText = 16 * 1024;

// ---------------------------------------------------------------- HTTP

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// One GET request. Redirects are not followed: a download must come from
// the address that was checked. Only a successful answer's body is
// received; a redirect's or an error page's is not (the caller sees its
// status).
Result<HttpAnswer> http_get(const SelfUpdateConfig& config, const std::string& url, std::chrono::milliseconds timeout,
                            const char* accept, std::uint64_t max_bytes,
                            std::function<void(std::string_view, std::optional<std::uint64_t>)> on_chunk = {}) {
  net::HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", accept}};
  request.user_agent = "korvane-launcher-updater";
  request.protocols = config.protocols;
  request.total_timeout = timeout;
  request.ca_file = config.ca_file;
  request.max_body_bytes = max_bytes;
  request.redirects = net::RedirectPolicy::none();

  HttpAnswer answer;
  // Filled by on_head and read by on_chunk, so that each piece is reported together with the
  // length the server announced, if it announced one.
  std::optional<std::uint64_t> total;
  net::BodySink sink;
  sink.on_head = [&](const net::ReplyHead& head) -> Result<net::HeadDecision> {
    answer.status = head.status;
    total = head.content_length;
    const bool success = head.status >= 200 && head.status <= 299;
    return success ? net::HeadDecision::read_body : net::HeadDecision::skip_body;
  };
  sink.on_chunk = [&](std::string_view chunk) -> Status {
    if (on_chunk) on_chunk(chunk, total);
    answer.body.append(chunk);
    return {};
  };
  auto reply = net::http_send(request, sink);
  if (!reply) {
    if (reply.error().kind == net::HttpErrorKind::too_large)
      return fail(fmt::format("the answer of {} is larger than {} bytes", url, max_bytes));
    return fail(fmt::format("request to {} failed: {}", url, reply.error().detail));
  }
  // A redirect or an error page ends here too, as a value with an empty body, so callers must look
  // at the status and not only at success.
  return answer;
}

// ---------------------------------------------------------------- versions

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  // The identifiers between the dots: "1.2.0-rc.1" gives {"rc", "1"}.
  std::vector<std::string> pre;  // empty: a release
};

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Version> parse_version(std::string_view text) {
  // Cut before the dash is looked for, because build metadata may hold a dash itself: "1.0.0+a-b"
  // is the release 1.0.0 and not a pre-release "b".
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);  // build metadata
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    // "1.0.0-" announces a pre-release and names none; let through, it would count as the release.
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view part = text.substr(0, dot);
    // A lone "0" is a number, but "04" is refused.
    if (!is_digits(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    // Only digits get here, so the one failure left is a number that does not fit in 64 bits.
    if (ec != std::errc()) return std::nullopt;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  while (!pre.empty()) {
    auto dot = pre.find('.');
    std::string_view id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    v.pre.emplace_back(id);
    pre = dot == std::string_view::npos ? std::string_view() : pre.substr(dot + 1);
    // A trailing dot, as in "rc.", leaves pre empty and would end the loop as if the text were
    // complete, so it is refused here.
    if (dot != std::string_view::npos && pre.empty()) return std::nullopt;
  }
  return v;
}

// Semantic-version precedence: negative, zero or positive.
int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its own pre-releases: 1.2.0 is newer than 1.2.0-rc.1. At least one list
  // is empty here, so equal emptiness means that both are releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    bool an = is_digits(a.pre[i]), bn = is_digits(b.pre[i]);
    if (an && bn) {
      // Numbers are ranked by their count of digits first and by text only at equal length: "9"
      // comes before "10" although '9' > '1'. Nothing is converted, so a long identifier cannot
      // overflow.
      if (a.pre[i].size() != b.pre[i].size()) return a.pre[i].size() < b.pre[i].size() ? -1 : 1;
    } else if (an != bn) {
      // A numeric identifier ranks below one with letters: 1.0.0-1 is older than 1.0.0-rc.
      return an ? -1 : 1;
    }
    if (a.pre[i] != b.pre[i]) return a.pre[i] < b.pre[i] ? -1 : 1;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  // All shared identifiers are equal, so the shorter list is the older one: "rc" comes before
  // "rc.1".
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

// ---------------------------------------------------------------- manifest

const nlohmann::json* text_member(const nlohmann::json& object, const char* key) {
  // Absent and not a string are the same to the callers: null. The pointer given otherwise points
  // into the object and lives only as long as it does.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

// The manifest: {"version", "notes"?, "url", "signature"} at the top, or the
// installer under "platforms" -> "windows-x86_64".
Result<UpdateDescriptor> read_manifest(const std::string& body, const std::string& current_version) {
  KVN_ASSIGN_OR_RETURN(nlohmann::json manifest, json::parse_value(body));
  if (!manifest.is_object()) return fail("the update manifest is not an object");
  const nlohmann::json* version = text_member(manifest, "version");
  if (!version) return fail("the update manifest has no version");
  UpdateDescriptor d;
  d.current_version = current_version;
  // Kept exactly as announced, even with a leading "v". check_launcher_update drops that letter
  // only to compare versions; the file name in the address and the version given to
  // run_update_download must match this text.
  d.version = version->get<std::string>();
  if (const nlohmann::json* notes = text_member(manifest, "notes")) d.notes = notes->get<std::string>();
  const nlohmann::json* where = &manifest;
  // Once "platforms" is present it alone decides: an address and signature at the top level are no
  // fallback for a missing windows-x86_64 entry.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return fail("the update manifest's platforms are not an object");
    auto it = platforms->find("windows-x86_64");
    if (it == platforms->end() || !it->is_object()) return fail("the update manifest has no installer for windows-x86_64");
    where = &*it;
  }
  const nlohmann::json* url = text_member(*where, "url");
  const nlohmann::json* signature = text_member(*where, "signature");
  if (!url || !signature) return fail("the update manifest has no installer address or signature");
  d.download_url = url->get<std::string>();
  d.signature = signature->get<std::string>();
  // Moved last, because version, url, signature and where all point into the manifest.
  d.manifest = std::move(manifest);
  return d;
}

// ---------------------------------------------------------------- minisign

Result<std::string> base64_decode(std::string_view text, std::size_t max_bytes) {
  // Four characters carry three bytes, and the extra 3 covers a rounded-down group: 56 characters
  // get 45 bytes of room for the 42 of a public key.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // No ignored characters and no end pointer are passed, so the whole text must be base64 with its
  // padding. A single stray space or line break fails it, which is why callers trim the text or
  // split it into lines first.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length > max_bytes) {
    return fail("not valid base64");
  }
  out.resize(length);
  return out;
}

// The lines are views into `text`, which must outlive them. Empty lines in the middle are kept, so
// that line numbers stay true, while a final line break adds no line: "a\r\nb\n" gives "a" and
// "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return lines;
}

// Raw bytes, not text: the parts of the 42-byte minisign record after its 2-byte algorithm mark.
struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

// The text is base64 twice over: the outer layer wraps the whole key file, and the second line of
// that file is the base64 of the key record.
Result<PublicKey> parse_public_key(std::string_view text) {
  // libsodium must be initialised before its other functions are used. Further calls do no harm:
  // they answer 1, and only a negative result is a failure.
  if (sodium_init() < 0) return fail("the signature library cannot start");
  KVN_ASSIGN_OR_RETURN(std::string file, base64_decode(unicode_trim(text), 4096));
  auto lines = lines_of(file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail("the public key file is malformed");
  KVN_ASSIGN_OR_RETURN(std::string raw, base64_decode(lines[1], 64));
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The exact size is what lets the cuts
  // below go without checks of their own.
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) return fail("the public key is not an Ed25519 minisign key");
  return PublicKey{raw.substr(2, 8), raw.substr(10, 32)};
}

bool ed25519_ok(const std::string& signature, std::string_view message, const std::string& key) {
  // libsodium is told no length for the signature or the key: it reads 64 and 32 bytes. Callers
  // must have checked those sizes before they get here.
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// ---------------------------------------------------------------- URLs

bool default_game_running(const SelfUpdateConfig& config) {
  // A check set in the config replaces the real one entirely; it is not asked in addition.
  return config.game_running ? config.game_running() : discovery::is_game_running();
}

}  // namespace

// ---------------------------------------------------------------- public

SelfUpdateConfig shipped_self_update_config() {
  SelfUpdateConfig c;
  for (std::string_view e : builtin::kUpdateEndpoints) c.endpoints.emplace_back(e);
  c.public_key = std::string(builtin::kUpdatePublicKey);
  c.current_version = std::string(builtin::kAppVersion);
  c.trusted = TrustedUpdateHosts{.distribution_host = std::string(builtin::kUpdateDistributionHost),
                                 .site_host = std::string(builtin::kUpdateSiteHost),
                                 .former_site_host = std::string(builtin::kUpdateFormerSiteHost)};
  for (std::string_view s : builtin::kInstallerSwitches) c.installer_switches.emplace_back(s);
  return c;
}

nlohmann::ordered_json to_json(const LauncherUpdateInfo& info) {
  nlohmann::ordered_json j;
  j["currentVersion"] = info.current_version;
  j["version"] = info.version;
  j["notes"] = info.notes;
  j["unsigned"] = info.is_unsigned;
  return j;
}

nlohmann::ordered_json to_json(const UpdateDownloadProgress& progress) {
  nlohmann::ordered_json j;
  j["received"] = progress.received;
  // An unknown length is written as null, so the member is there in either case. Both branches are
  // made JSON values because the conditional needs one common type.
  j["total"] = progress.total ? nlohmann::ordered_json(*progress.total) : nlohmann::ordered_json(nullptr);
  return j;
}

std::optional<UpdateState::Guard> UpdateState::try_lock() {
  if (!mutex_.try_lock()) return std::nullopt;
  // Built in place inside the optional, with the mutex already held, so the guard need not be
  // movable.
  return std::optional<Guard>(std::in_place, *this);
}

UpdateState& update_state() {
  static UpdateState state;
  return state;
}

std::string cut_notes(std::string_view notes, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Every byte that does not continue a sequence starts a code point.
    if ((static_cast<unsigned char>(notes[i]) & 0xC0) != 0x80) {
      // The cut falls just before the first code point over the limit, never inside one: "héllo"
      // with a limit of 2 gives the three bytes of "hé". Notes of exactly `limit` code points come
      // back whole.
      if (count == limit) return std::string(notes.substr(0, i));
      ++count;
    }
  }
  return std::string(notes);
}

bool is_trusted_update_url(const TrustedUpdateHosts& trusted, std::string_view url, std::string_view version) {
  auto p = net::parse_address_parts(url);
  if (!p) return false;
  // The parsed port is text, so the trusted number is turned into text for the comparison.
  if (p->scheme != trusted.scheme || p->port != std::to_string(trusted.port)) return false;
  // Any user part (even an empty one), password, query or fragment (even "#").
  if (p->user || p->has_password || p->has_query || p->has_fragment) return false;
  for (std::string_view release : {"Vantrel-Launcher", "Korvane-Launcher"}) {
    // The announced version is built into the expected name, and host and path are compared whole.
    // With version 2.1.0 the path must end in "-2.1.0-win-x64-setup.exe", so an address that leads
    // to the installer of another version is refused.
    std::string file = fmt::format("{}-{}-win-x64-setup.exe", release, version);
    if (p->host == trusted.distribution_host && p->path == "/downloads/launcher/" + file) return true;
    // The two site hosts serve the file directly under "/downloads/"; the longer path above counts
    // only for the distribution host.
    if ((p->host == trusted.site_host || p->host == trusted.former_site_host) && p->path == "/downloads/" + file) {
      return true;
    }
  }
  return false;
}

namespace {

// The whole check; gives the trusted comment, which the signature covers.
Result<std::string> verified_trusted_comment(std::string_view public_key, std::string_view signature,
                                             std::string_view data) {
  // Comes first also because it initialises libsodium for everything below.
  KVN_ASSIGN_OR_RETURN(PublicKey key, parse_public_key(public_key));
  std::string trimmed = unicode_trim(signature);
  // Checked before decoding, so that the size of the decode buffer stays bounded.
  if (trimmed.size() > kMaxSignatureText) return fail("the signature is too long");
  KVN_ASSIGN_OR_RETURN(std::string file, base64_decode(trimmed, kMaxSignatureText));
  // The four lines are an untrusted comment, the signature, the trusted comment and the global
  // signature. They are views into `file`, so that string has to stay alive to the end.
  auto lines = lines_of(file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: ")) {
    return fail("the signature file is malformed");
  }
  KVN_ASSIGN_OR_RETURN(std::string sig_line, base64_decode(lines[1], 128));
  KVN_ASSIGN_OR_RETURN(std::string global, base64_decode(lines[3], 128));
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. With both sizes fixed here,
  // ed25519_ok can read its 64 bytes from either one.
  if (sig_line.size() != 74 || global.size() != crypto_sign_BYTES) return fail("the signature file is malformed");
  std::string algorithm = sig_line.substr(0, 2);
  std::string signature_bytes = sig_line.substr(10, 64);
  // The key id proves nothing by itself; it only gives a clearer refusal than the failed signature
  // would.
  if (sig_line.compare(2, 8, key.key_id) != 0) return fail("the signature was made with another key");
  // Only the prehashed form ("ED": the signature covers the BLAKE2b-512 of
  // the file); the legacy form signing the bytes themselves is refused.
  if (algorithm != "ED") return fail("the signature algorithm is unknown");
  // The largest output size, 64 bytes, is what makes this BLAKE2b-512; a shorter hash would be a
  // different value and not a prefix of this one.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  if (!ed25519_ok(signature_bytes, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash), key.key))
    return fail("the signature does not match the data");
  // The trusted comment is covered by the global signature.
  std::string comment = signature_bytes + std::string(lines[2].substr(17));
  // The signed message is the 64 raw signature bytes followed by the comment without its
  // 17-character prefix "trusted comment: ". This ties the comment to this one signature: a
  // genuine comment from another file does not fit.
  if (!ed25519_ok(global, comment, key.key)) return fail("the trusted comment's signature does not match");
  return std::string(lines[2].substr(17));
}

// The file name an installer address ends in.
std::string installer_file_name(std::string_view url) {
  auto parts = net::parse_address_parts(url);
  // An address that cannot be parsed gives an empty name, which trusted_comment_names_file
  // refuses.
  if (!parts) return {};
  const std::size_t slash = parts->path.rfind('/');
  return slash == std::string::npos ? parts->path : parts->path.substr(slash + 1);
}

}  // namespace

Status verify_minisign(std::string_view public_key, std::string_view signature, std::string_view data) {
  // Proves only that the key's owner signed these bytes, not which file or version they belong to;
  // verify_update_signature adds that.
  KVN_ASSIGN_OR_RETURN(std::string comment, verified_trusted_comment(public_key, signature, data));
  (void)comment;
  return {};
}

Status trusted_comment_names_file(std::string_view comment, std::string_view file_name) {
  if (file_name.empty()) return fail("no installer file name to compare");
  // minisign writes "timestamp:<n>\tfile:<name>[\thashed]"; fields are
  // separated by tabs (or spaces, in a comment written by hand).
  std::size_t start = 0;
  // The start may equal the size, where substr still gives an empty field. After the last field it
  // is size + 1, which ends the loop before substr could throw. In "timestamp:5\tfile:a.exe" the
  // first field ends at 11 and the second starts at 12.
  while (start <= comment.size()) {
    std::size_t end = comment.find_first_of("\t ", start);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(start, end - start);
    if (field.starts_with("file:") && field.substr(5) == file_name) return {};
    start = end + 1;
  }
  return fail("the signature was made for another file");
}

Status verify_update_signature(std::string_view public_key, const UpdateDescriptor& update, std::string_view data) {
  KVN_ASSIGN_OR_RETURN(std::string comment, verified_trusted_comment(public_key, update.signature, data));
  // The rollback guard: a genuine older installer with its genuine signature
  // names its own file, and so its own version, in the trusted comment.
  return trusted_comment_names_file(comment, installer_file_name(update.download_url));
}

Result<std::optional<UpdateDescriptor>> check_launcher_update(const SelfUpdateConfig& config) {
  // Building the checker: endpoints, a readable key and the running version.
  auto current = parse_version(config.current_version);
  // A broken setup is told before any request is sent, so that it is not mistaken for a server
  // that does not answer.
  if (config.endpoints.empty() || !current || !parse_public_key(config.public_key)) {
    return fail(std::string(kUpdateSetupFailed));
  }
  std::optional<UpdateDescriptor> found;
  bool answered = false;
  for (const std::string& endpoint : config.endpoints) {
    auto answer = http_get(config, endpoint, config.manifest_timeout, "application/json", config.max_manifest_bytes);
    // Endpoints are tried in their order. One that fails, answers with an unexpected status or
    // sends an unreadable manifest is passed over; the first usable answer ends the search.
    if (!answer) continue;
    // 204 is the server's way to say that there is no update: an answer, though without a
    // manifest.
    if (answer->status == 204) {
      answered = true;
      break;
    }
    if (answer->status != 200) continue;
    auto descriptor = read_manifest(answer->body, config.current_version);
    if (!descriptor) continue;
    std::string_view announced = descriptor->version;
    if (announced.starts_with('v')) announced.remove_prefix(1);
    auto version = parse_version(announced);
    if (!version) continue;
    answered = true;
    // An equal or older version still counts as an answer. The result is then "nothing new" and
    // not a failed check, and later endpoints are not asked.
    if (compare(*version, *current) > 0) found = std::move(*descriptor);
    break;
  }
  if (!answered) return fail(std::string(kUpdateCheckFailed));
  if (!found) return std::optional<UpdateDescriptor>();
  // Checked after the search: a newer version with an untrusted address or a blank signature fails
  // the whole check instead of passing on to the next endpoint.
  if (!is_trusted_update_url(config.trusted, found->download_url, found->version) ||
      unicode_trim(found->signature).empty()) {
    return fail(std::string(kUpdateUntrusted));
  }
  found->download_timeout = config.download_timeout;
  return found;
}

Result<std::optional<LauncherUpdateInfo>> run_update_check(const SelfUpdateConfig& config) {
  KVN_ASSIGN_OR_RETURN(std::optional<UpdateDescriptor> d, check_launcher_update(config));
  if (!d) return std::optional<LauncherUpdateInfo>();
  LauncherUpdateInfo info{.current_version = d->current_version, .version = d->version,
                          .notes = cut_notes(d->notes.value_or("")), .is_unsigned = true};
  // Only the exact text "signed" clears the mark; an absent member or any other value leaves it
  // set. This is the manifest's own statement, and neither the download nor the installation
  // relies on it.
  if (auto it = d->manifest.find("authenticode"); it != d->manifest.end() && it->is_string()) {
    info.is_unsigned = it->get_ref<const std::string&>() != "signed";
  }
  return std::optional<LauncherUpdateInfo>(std::move(info));
}

Status run_update_download(const SelfUpdateConfig& config, UpdateState& state, std::string_view version,
                           const std::function<void(const UpdateDownloadProgress&)>& on_progress) {
  // Held until the function returns, so a second download, or an installation started meanwhile,
  // is refused at once instead of meeting a half-filled slot.
  auto guard = state.try_lock();
  if (!guard) return fail(std::string(kUpdateDownloadBusy));
  guard->slot().reset();  // an earlier installer is discarded, whatever happens next
  // The manifest is fetched anew, so the address and signature come from this answer and not from
  // the check the player saw.
  KVN_ASSIGN_OR_RETURN(std::optional<UpdateDescriptor> d, check_launcher_update(config));
  if (!d) return fail(std::string(kUpdateNothingNew));
  // The release may have changed since that check; what gets downloaded must be the version that
  // was asked for.
  if (d->version != version) return fail(std::string(kUpdateReleaseChanged));
  UpdateDownloadProgress progress;
  auto answer = http_get(config, d->download_url, d->download_timeout.value_or(config.download_timeout),
                         "application/octet-stream", config.max_installer_bytes,
                         [&](std::string_view chunk, std::optional<std::uint64_t> total) {
                           progress.received += chunk.size();
                           progress.total = total;
                           if (!on_progress) return;
                           // A message that cannot be delivered is dropped; the download goes on.
                           try {
                             on_progress(progress);
                           } catch (const std::exception&) {
                           }
                         });
  // http_get reports other statuses as a value, and even other 2xx answers with a body are refused
  // here.
  if (!answer || answer->status != 200) return fail(std::string(kUpdateDownloadFailed));
  if (!verify_update_signature(config.public_key, *d, answer->body)) return fail(std::string(kUpdateDownloadFailed));
  // The slot is filled only after the signature holds; every failure above leaves it empty.
  guard->slot() = DownloadedUpdate{.descriptor = std::move(*d), .bytes = std::move(answer->body)};
  return {};
}

namespace {

// The caller must hold the operation lock. Declared here because install_downloaded_update uses it
// ahead of its definition.
Status install_under_lock(const SelfUpdateConfig& config, const DownloadedUpdate& update);

// The setup program is a Windows program: away from Windows it can only run
// through the Windows program host, so without one nothing is attempted.
bool installer_can_start() { return !platform::needs_windows_program_host() || platform::windows_program_host(); }

}  // namespace

Status install_downloaded_update(const SelfUpdateConfig& config, DownloadedUpdate update) {
  auto lock = operation_lock().try_lock();
  if (!lock) return fail(std::string(kUpdateWaitOperation));
  try {
    // An ordinary refusal comes back as a Status, and the lock is then released for later work;
    // only an exception poisons it.
    return install_under_lock(config, update);
  } catch (...) {
    // Abandoned half way, whatever was thrown: later takers are refused, as
    // after any internal fault under the lock. The caller reports it.
    lock->poison();
    throw;
  }
}

namespace {

Status install_under_lock(const SelfUpdateConfig& config, const DownloadedUpdate& update) {
  if (!installer_can_start()) return fail(std::string(kUpdateNeedsWindows));
  // Asked again although take_and_install has asked: the game may have started since, and
  // install_downloaded_update can be called directly.
  if (default_game_running(config)) return fail(std::string(kUpdateCloseGame));
  // The bytes verified when they were downloaded; check again right before
  // they become a program, so nothing unverified is ever started.
  if (!verify_update_signature(config.public_key, update.descriptor, update.bytes)) {
    return fail(std::string(kUpdateStartFailed));
  }
  std::error_code ec;
  // With a configured root the system is not asked, and ec stays clear.
  fs::path root = config.temp_root ? *config.temp_root : fs::temp_directory_path(ec);
  if (ec) return fail(std::string(kUpdateStartFailed));
  // A private folder of its own, so no one else can swap the file.
  auto made = platform::create_private_folder(root, "korvane-update-");
  if (!made) return fail(std::string(kUpdateStartFailed));
  fs::path folder = *made;
  fs::path installer = folder / "korvane-launcher-setup.exe";
  // Uses an error code of its own, so that tidying up neither throws nor disturbs ec.
  auto discard = [&]() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  };
  auto file = platform::OutputFile::create(installer, /*exclusive=*/true);
  // Closing is part of the check: a write error may show only then, and Windows does not start a
  // program whose file is still open for writing.
  if (!file || !file->write_all(update.bytes) || !file->close()) {
    discard();
    return fail(std::string(kUpdateStartFailed));
  }
  fs::permissions(installer, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                  fs::perm_options::replace, ec);
  if (ec) {
    discard();
    return fail(std::string(kUpdateStartFailed));
  }
  // Once the start succeeds the folder is left in place, because the installer runs from it.
  auto started = platform::start_detached(installer.string(), config.installer_switches);
  if (!started) {
    discard();
    return fail(std::string(kUpdateStartFailed));
  }
  if (config.end_process) {
    config.end_process(0);
  } else {
    // _Exit flushes no streams and runs no destructors or exit handlers, so buffered output has to
    // be written out first.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  // Reached only when a configured end_process returns.
  return {};
}

}  // namespace

namespace {

Status take_and_install(const SelfUpdateConfig& config, UpdateState& state) {
  if (default_game_running(config)) return fail(std::string(kUpdateCloseGame));
  std::optional<DownloadedUpdate> taken;
  {
    // The inner block releases the state before the installation begins, so the two locks are not
    // held together.
    auto guard = state.try_lock();
    if (!guard) return fail(std::string(kUpdateWaitDownload));
    // Refused before the download is taken, so it stays for a later attempt.
    if (guard->slot() && !installer_can_start()) return fail(std::string(kUpdateNeedsWindows));
    // An exchange and not a plain move: a moved-from optional still counts as filled. From here on
    // the slot is empty, and a later refusal does not put the download back.
    taken = std::exchange(guard->slot(), std::nullopt);
  }
  if (!taken) return fail(std::string(kUpdateNotDownloaded));
  return install_downloaded_update(config, std::move(*taken));
}

}  // namespace

Status run_update_install(const SelfUpdateConfig& config, UpdateState& state, bool confirmed) {
  // Without confirmation nothing is touched, and a finished download stays in its slot.
  if (!confirmed) return fail(std::string(kUpdateConfirm));
  // The whole task, the game check included: nothing thrown, of any type,
  // leaves the command; it answers that the installation was abandoned.
  try {
    return take_and_install(config, state);
  } catch (const std::exception&) {
    return fail(std::string(kUpdateInstallAborted));
  } catch (...) {
    return fail(std::string(kUpdateInstallAborted));
  }
}

}  // namespace kvn::app
