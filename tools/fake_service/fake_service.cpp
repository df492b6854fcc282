// The stand-in distribution service: cpp-httplib routes over a release list
// guarded by one mutex. Archive answers are written by hand (status,
// Content-Length, Content-Range, body) so that a fault can bend any of them;
// cpp-httplib's own Range handling is switched off for those answers.
#include "fake_service.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sodium.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "support/server_connections.h"

namespace kvn::fake {

namespace {

using Json = nlohmann::json;

// Two digits for each byte, high half first: 0x3C becomes "3c".
std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return bytes_sha256_hex(bytes); }

// Package/manifest.json of a release archive; empty when it has none.
std::string manifest_of_archive(const fs::path& archive) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (!zip) return {};
  std::string out;
  zip_stat_t stat;
  // The valid bits say which fields libzip filled in; without ZIP_STAT_SIZE the size could not be
  // used for the buffer.
  if (zip_stat(zip, "Package/manifest.json", 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
    if (zip_file_t* file = zip_fopen(zip, "Package/manifest.json", 0)) {
      out.resize(stat.size);
      zip_int64_t n = zip_fread(file, out.data(), out.size());
      // A failed or short read counts as no manifest, so that a partial text is never hashed.
      if (n < 0 || static_cast<zip_uint64_t>(n) != stat.size) out.clear();
      zip_fclose(file);
    }
  }
  // Closes the archive without writing, which suits a file that was only read.
  zip_discard(zip);
  return out;
}

// Wall-clock time rather than a steady clock, because the value leaves the process as a ticket's
// expiresAt.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "bytes=N-" or "bytes=N-M"; nullopt for anything else.
struct Range {
  std::uint64_t first = 0;
  // Inclusive, as in the header; nullopt means up to the end of the file.
  std::optional<std::uint64_t> last;
};
// "bytes=100-199" gives first 100 and last 199. A suffix such as "bytes=-500" is refused because
// the dash comes first, and a list such as "bytes=0-1,5-6" because "1,5-6" is not a whole number.
// The caller answers 416 for each of these.
std::optional<Range> parse_range(const std::string& value) {
  if (!value.starts_with("bytes=")) return std::nullopt;
  std::string rest = value.substr(6);
  auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  Range range;
  // stoull throws when there are no digits or the number is too large; both end as nullopt.
  try {
    std::size_t used = 0;
    range.first = std::stoull(rest.substr(0, dash), &used);
    // stoull stops quietly at the first character that is no digit: for "12x" it uses 2 of 3,
    // which this check catches.
    if (used != dash) return std::nullopt;
    std::string tail = rest.substr(dash + 1);
    if (!tail.empty()) {
      range.last = std::stoull(tail, &used);
      if (used != tail.size() || *range.last < range.first) return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return range;
}

// Keeps a missing header (nullopt) apart from one sent with an empty value.
std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

// Writes [first, first + count) of the file to the sink in pieces; false
// when the file cannot be read or the peer went away.
bool write_file_range(std::ifstream& in, std::uint64_t first, std::uint64_t count, std::size_t chunk,
                      httplib::DataSink& sink) {
  std::string buffer;
  // An earlier read may have left the stream in a failed state, in which seekg would do nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(first));
  while (count > 0) {
    // The last piece is cut to what is left: 10 bytes with a chunk of 4 go out as 4, 4 and 2.
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, count)));
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A short read means the file ended early, so the answer is broken off instead of being
    // padded.
    if (in.gcount() != static_cast<std::streamsize>(buffer.size())) return false;
    if (!sink.write(buffer.data(), buffer.size())) return false;
    count -= buffer.size();
  }
  return true;
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") of seconds since 1970.
std::string http_date(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  // gmtime_r fills this local struct; gmtime would use one that all threads share.
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// A stalled answer: silent until the service stops, bounded so a forgotten
// stop never keeps a process alive.
void hold_silent(const std::atomic<bool>& stopping) {
  // 3000 waits of 100 ms are five minutes at most, and a stop is noticed within about one wait.
  for (int i = 0; i < 3000 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Settles the answer in steps: a fault status, a missing file, the range, the validators with
// If-Range, then status and headers. The body is sent later by a content provider, after this
// function has returned, so the provider must own copies of all it uses.
void serve_archive(const httplib::Request& req, httplib::Response& res, const fs::path& file,
                   const std::optional<ArchiveFault>& fault, std::size_t chunk,
                   std::shared_ptr<std::atomic<bool>> stopping) {
  // The route decides about ranges itself; cpp-httplib would otherwise
  // rewrite (or refuse with 416) the answer built here.
  const_cast<httplib::Request&>(req).ranges.clear();
  // Without a fault a default one stands in, so the code below has a single path.
  const ArchiveFault f = fault.value_or(ArchiveFault{});
  // Comes before the file is looked at, so this fault works even when the archive is missing.
  if (f.status) {
    res.status = *f.status;
    res.set_content("fault", "text/plain");
    return;
  }
  std::error_code ec;
  const std::uint64_t total = fs::file_size(file, ec);
  if (ec) {
    res.status = 404;
    res.set_content("missing archive", "text/plain");
    return;
  }
  std::optional<Range> range;
  if (auto value = header(req, "Range")) {
    range = parse_range(*value);
    // Offsets count from 0, so in a file of 1000 bytes 999 is the last valid start and 1000 gets
    // 416. This holds even when the fault says to ignore ranges, since that is looked at only
    // further down.
    if (!range || range->first >= total) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(total));
      res.set_content("bad range", "text/plain");
      return;
    }
  }
  // Validators as a web server makes them: the ETag from the file's time and
  // size, Last-Modified from its time. A range whose If-Range names another
  // validator is answered with the whole file, as the standard asks.
  const auto modified = fs::last_write_time(file, ec);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count();
  const std::string etag = f.etag.value_or("\"" + std::to_string(seconds) + "-" + std::to_string(total) + "\"");
  const std::string last_modified = f.last_modified.value_or(http_date(seconds));
  // An empty text in the fault leaves the header out altogether; the same goes for Last-Modified.
  if (!etag.empty()) res.set_header("ETag", etag);
  if (!last_modified.empty()) res.set_header("Last-Modified", last_modified);
  if (auto if_range = header(req, "If-Range"); if_range && range && !f.ignore_if_range) {
    // If-Range calls for a strong comparison, so a weak tag ("W/...") does not match even when the
    // texts are equal.
    const bool same = (!etag.empty() && *if_range == etag && !etag.starts_with("W/")) ||
                      (!last_modified.empty() && *if_range == last_modified);
    // Without a range the code below builds the full 200 answer.
    if (!same) range.reset();
  }
  // The status and the bytes are decided separately, so a fault can make them disagree:
  // partial_without_range sends the whole file as 206, and ignore_range sends it as 200.
  const bool partial = (range && !f.ignore_range) || f.partial_without_range;
  std::uint64_t first = 0, last = total - 1;
  if (range && !f.ignore_range) {
    first = range->first;
    // An end past the file is cut back: for 1000 bytes, "bytes=900-5000" gives last 999 and a
    // length of 100.
    if (range->last) last = std::min(*range->last, total - 1);
  }
  const std::uint64_t length = last - first + 1;
  res.status = partial ? 206 : 200;
  res.set_header("Accept-Ranges", "bytes");
  std::string content_range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
  // An empty override makes a 206 without Content-Range; any other text is also sent with a 200,
  // two lines below.
  if (f.content_range) content_range = *f.content_range;
  if (partial && !content_range.empty()) res.set_header("Content-Range", content_range);
  if (f.content_range && !partial && !f.content_range->empty()) res.set_header("Content-Range", *f.content_range);

  // Shared because the provider is stored as a copyable function and a stream cannot be copied.
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  // The largest value stands for "no drop", so the std::min calls below need no special case.
  const std::uint64_t drop_after = f.drop_after.value_or(UINT64_MAX);

  // This branch returns before the declared length and the stall are considered, so those two
  // faults have no effect together with extra_bytes.
  if (f.extra_bytes > 0) {
    // No declared length, so the body may run on past the archive's end.
    const std::uint64_t extra = f.extra_bytes;
    res.set_chunked_content_provider("application/zip", [=](std::size_t, httplib::DataSink& sink) {
      // The archive's own bytes go first, cut at the drop point. When that point lies within them,
      // the next line returns false without done(), and the client sees a body that breaks off.
      if (!write_file_range(*stream, first, std::min(length, drop_after), chunk, sink)) return false;
      if (drop_after <= length) return false;
      std::string zeros(static_cast<std::size_t>(std::min<std::uint64_t>(extra, drop_after - length)), '\0');
      if (!sink.write(zeros.data(), zeros.size())) return false;
      sink.done();
      return true;
    });
    return;
  }
  // What is declared and what is sent may differ. With 1000 real bytes, declaring 1200 sends 1000
  // and then breaks the connection, while declaring 800 sends just 800.
  const std::uint64_t declared = f.content_length.value_or(length);
  const std::uint64_t available = std::min(declared, length);
  res.set_content_provider(
      static_cast<std::size_t>(declared), "application/zip",
      [=](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
        const std::uint64_t stall_after = f.stall_after.value_or(UINT64_MAX);
        const std::uint64_t limit = std::min({available, drop_after, stall_after});
        // Must be tested before the limit: the limit is never above stall_after, so the next check
        // would drop the connection instead of holding it.
        if (offset >= stall_after) {
          hold_silent(*stopping);
          return false;
        }
        if (offset >= limit) {  // the connection is dropped here
          // on_drop is called only at the exact drop point, not when the body ends because more
          // was declared than the file holds.
          if (offset == drop_after && f.on_drop) f.on_drop();
          return false;
        }
        // Capping at limit - offset makes a piece end exactly on the drop or stall point, so the
        // next call arrives with that very offset. Offsets count from the start of the body: with
        // first 900, offset 50 is byte 950 of the file.
        const std::uint64_t count = std::min<std::uint64_t>({wanted, chunk, limit - offset});
        return write_file_range(*stream, first + offset, count, chunk, sink);
      });
}

}  // namespace

// The buffer fits the largest digest OpenSSL has; SHA-256 fills 32 bytes of it, which gives 64
// characters.
std::string bytes_sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return to_hex(digest, length);
}

// Reads in pieces of 1 MiB, so a large archive is not held in memory. A file that cannot be opened
// gives an empty string.
std::string file_sha256_hex(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::string buffer(1 << 20, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually hits the end and fails, yet gcount still tells how many bytes arrived,
    // so they are hashed before the loop tests the stream.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  return to_hex(digest, size);
}

// Absent keys keep their defaults, and a value that is no object gives a fault with no changes. A
// member of the wrong type throws, which the /_fake/faults route turns into 400.
ArchiveFault archive_fault_from_json(const Json& value) {
  ArchiveFault f;
  if (!value.is_object()) return f;
  if (value.contains("status")) f.status = value["status"].get<int>();
  if (value.contains("dropAfter")) f.drop_after = value["dropAfter"].get<std::uint64_t>();
  if (value.contains("ignoreRange")) f.ignore_range = value["ignoreRange"].get<bool>();
  if (value.contains("partialWithoutRange")) f.partial_without_range = value["partialWithoutRange"].get<bool>();
  if (value.contains("contentLength")) f.content_length = value["contentLength"].get<std::uint64_t>();
  if (value.contains("contentRange")) f.content_range = value["contentRange"].get<std::string>();
  if (value.contains("extraBytes")) f.extra_bytes = value["extraBytes"].get<std::uint64_t>();
  if (value.contains("stallAfter")) f.stall_after = value["stallAfter"].get<std::uint64_t>();
  if (value.contains("etag")) f.etag = value["etag"].get<std::string>();
  if (value.contains("lastModified")) f.last_modified = value["lastModified"].get<std::string>();
  if (value.contains("ignoreIfRange")) f.ignore_if_range = value["ignoreIfRange"].get<bool>();
  return f;
}

TicketFault ticket_fault_from_json(const Json& value) {
  TicketFault f;
  if (!value.is_object()) return f;
  if (value.contains("status")) f.status = value["status"].get<int>();
  // The two JSON types differ in how they store objects, so the patch is converted by way of its
  // text.
  if (value.contains("patch") && value["patch"].is_object()) f.patch = OrderedJson::parse(value["patch"].dump());
  if (value.contains("remove")) f.remove = value["remove"].get<std::vector<std::string>>();
  return f;
}

FakeService::FakeService(ServiceOptions options) : options_(std::move(options)) {
  // Must come before the other libsodium calls. A positive result only means that it was
  // initialised already.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  // Each service makes its own key pair, so a client has to be given this instance's
  // public_key_hex to verify its catalogs.
  crypto_sign_keypair(public_key_, secret_key_);
  // TLS needs both files; with only one of them the service speaks plain HTTP.
  if (options_.cert_file && options_.key_file) {
    server_ = std::make_unique<httplib::SSLServer>(options_.cert_file->c_str(), options_.key_file->c_str());
    scheme_ = "https";
    if (!server_->is_valid()) throw std::runtime_error("the certificate or key cannot be loaded");
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
}

// Stops first, so that no request is still signing when the key is wiped.
FakeService::~FakeService() {
  stop();
  sodium_memzero(secret_key_, sizeof secret_key_);
}

std::string FakeService::public_key_hex() const { return to_hex(public_key_, sizeof public_key_); }

// A detached Ed25519 signature of 64 bytes, written as 128 hex characters.
std::string FakeService::sign_hex(std::string_view message) const {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key_);
  return to_hex(signature, sizeof signature);
}

// Fills in only the values the caller left out, so a test can list a wrong size or hash on
// purpose. The archive is read and hashed before the lock is taken, so requests do not wait for
// it. The result includes the values filled in.
OrderedJson FakeService::add_release(OrderedJson metadata, const fs::path& archive_file, OrderedJson store_entry) {
  std::error_code ec;
  if (!metadata.contains("archiveBytes")) {
    auto size = fs::file_size(archive_file, ec);
    if (ec) throw std::runtime_error("cannot read " + archive_file.string());
    metadata["archiveBytes"] = size;
  }
  if (!metadata.contains("sha256")) metadata["sha256"] = file_sha256_hex(archive_file);
  if (!metadata.contains("manifestSha256")) metadata["manifestSha256"] = sha256_hex(manifest_of_archive(archive_file));
  std::lock_guard lock(mutex_);
  releases_.push_back({metadata, std::move(store_entry), archive_file});
  return metadata;
}

std::vector<OrderedJson> FakeService::releases() const {
  std::lock_guard lock(mutex_);
  std::vector<OrderedJson> out;
  for (const auto& r : releases_) out.push_back(r.metadata);
  return out;
}

bool FakeService::token_accepted(const std::string& token) const {
  std::lock_guard lock(mutex_);
  // While no token is listed, any non-empty one passes; the first accept_token narrows this to the
  // listed ones.
  return !token.empty() && (tokens_.empty() || tokens_.contains(token));
}

// Returns text rather than JSON because the signature covers exactly these bytes.
std::string FakeService::catalog_payload() const {
  std::lock_guard lock(mutex_);
  OrderedJson releases = OrderedJson::array();
  for (const auto& r : releases_) releases.push_back(r.metadata);
  OrderedJson catalog = {{"schemaVersion", 1}, {"releases", releases}};
  return catalog.dump();
}

// The payload travels as a string inside the JSON, since writing it out again as an object could
// change the signed bytes.
OrderedJson FakeService::sign_catalog(const std::string& payload) const {
  return {{"payload", payload}, {"signature", sign_hex(payload)}};
}

// Takes mutex_ through catalog_payload, so it must be called without that lock held.
OrderedJson FakeService::signed_catalog() const { return sign_catalog(catalog_payload()); }

void FakeService::accept_token(std::string token) {
  std::lock_guard lock(mutex_);
  tokens_.insert(std::move(token));
}

void FakeService::revoke_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.erase(token);
}

// Faults form a queue: each archive request that finds its release takes one from the front.
void FakeService::push_archive_fault(ArchiveFault fault) {
  std::lock_guard lock(mutex_);
  archive_faults_.push_back(std::move(fault));
}

void FakeService::push_ticket_fault(TicketFault fault) {
  std::lock_guard lock(mutex_);
  ticket_faults_.push_back(std::move(fault));
}

void FakeService::clear_faults() {
  std::lock_guard lock(mutex_);
  archive_faults_.clear();
  ticket_faults_.clear();
}

// Returns a copy, so a test can look through it while further requests are being added.
std::vector<ArchiveRequest> FakeService::archive_requests() const {
  std::lock_guard lock(mutex_);
  return archive_requests_;
}

std::vector<TicketRequest> FakeService::ticket_requests() const {
  std::lock_guard lock(mutex_);
  return ticket_requests_;
}

std::vector<SeenRequest> FakeService::seen_requests() const {
  std::lock_guard lock(mutex_);
  return seen_requests_;
}

// Has an effect only before bind, which runs the installers once through install_routes.
void FakeService::add_routes(RouteInstaller installer) { installers_.push_back(std::move(installer)); }

// The caller must hold mutex_ for as long as it uses the pointer, which leads into releases_. With
// duplicate ids the first release added wins.
const FakeService::Release* FakeService::find_release(const std::string& id) const {
  for (const auto& r : releases_)
    if (r.metadata.value("id", std::string()) == id) return &r;
  return nullptr;
}

const FakeService::Release* FakeService::find_release_by_archive(const std::string& name) const {
  for (const auto& r : releases_)
    if (r.metadata.value("archive", std::string()) == name) return &r;
  return nullptr;
}

void FakeService::install_routes() {
  // cpp-httplib tries handlers in the order they were added, so a test's own route wins over one
  // below with the same path.
  for (const auto& installer : installers_) installer(*server_);
  httplib::Server& s = *server_;
  s.set_keep_alive_max_count(options_.keep_alive_max_count);
  // An answer's head and body leave at once, as a real service's do; with
  // Nagle's rule the body would wait for the client's delayed ACK.
  s.set_tcp_nodelay(true);
  // Called once the answer is written, so in order for one client at a time.
  s.set_logger([this](const httplib::Request& req, const httplib::Response&) {
    SeenRequest seen{req.method, req.target, {}, req.body, req.remote_port, false};
    for (const auto& [name, value] : req.headers) seen.headers.emplace_back(name, value);
    if (req.ssl) seen.tls_resumed = SSL_session_reused(req.ssl) == 1;
    std::lock_guard lock(mutex_);
    seen_requests_.push_back(std::move(seen));
  });

  s.Get("/v1/store", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    OrderedJson entries = OrderedJson::array();
    for (const auto& r : releases_) {
      OrderedJson entry = {{"id", r.metadata.value("id", std::string())}, {"metadata", r.metadata}};
      // Written after id and metadata, so a store entry with one of those keys replaces it.
      for (const auto& [key, value] : r.store_entry.items()) entry[key] = value;
      entries.push_back(entry);
    }
    res.set_content(OrderedJson{{"releases", entries}}.dump(), "application/json");
  });

  s.Post(R"(/v1/releases/([^/]+)/download-ticket)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    std::optional<TicketFault> fault;
    std::string payload;
    {
      std::lock_guard lock(mutex_);
      // Recorded before any fault or check, so refused requests are listed as well.
      ticket_requests_.push_back({id, header(req, "Authorization"), !req.body.empty()});
      if (!ticket_faults_.empty()) {
        // The fault is used up here, even if the request then fails with 401 or 404.
        fault = ticket_faults_.front();
        ticket_faults_.erase(ticket_faults_.begin());
      }
    }
    // Answers before the token is examined, so this status also reaches clients that sent none.
    if (fault && fault->status) {
      res.status = *fault->status;
      res.set_content(R"({"error":"fault"})", "application/json");
      return;
    }
    const std::string authorization = req.get_header_value("Authorization");
    // "Bearer " is 7 characters long: "Bearer abc" gives "abc", and any other scheme counts as no
    // token.
    const std::string token = authorization.starts_with("Bearer ") ? authorization.substr(7) : std::string();
    unsigned char key_bytes[32];
    // 32 random bytes become 64 hex digits, the exact form the /download/ route accepts.
    randombytes_buf(key_bytes, sizeof key_bytes);
    const std::string key = to_hex(key_bytes, sizeof key_bytes);
    OrderedJson ticket;
    {
      std::lock_guard lock(mutex_);
      // The same rule as token_accepted, spelled out because that method would lock mutex_ a
      // second time.
      if (token.empty() || (!tokens_.empty() && !tokens_.contains(token))) {
        res.status = 401;
        res.set_content(R"({"error":"unauthorized"})", "application/json");
        return;
      }
      const Release* release = find_release(id);
      if (!release) {
        res.status = 404;
        res.set_content(R"({"error":"not found"})", "application/json");
        return;
      }
      // The key leads to the release by its id. Serving a download does not remove it, so a client
      // can resume from the same address.
      downloads_.emplace_back(key, id);
      ticket["releaseId"] = id;
      ticket["sha256"] = release->metadata["sha256"];
      ticket["archiveBytes"] = release->metadata["archiveBytes"];
      ticket["expiresAt"] = now_seconds() + options_.ticket_lifetime_seconds;
      // Called with mutex_ held, which works because download_address locks only address_mutex_.
      // Code that holds address_mutex_ must not take mutex_ in turn.
      ticket["downloadUrl"] = download_address(key);
    }
    // Stays outside the block above because signed_catalog locks mutex_ itself.
    ticket["signedCatalog"] = signed_catalog();
    if (fault) {
      // Patches go in before removals, so a key named in both ends up absent. The catalog is
      // signed by then, and a patch to it is not signed again.
      for (const auto& [k, v] : fault->patch.items()) ticket[k] = v;
      for (const auto& k : fault->remove) ticket.erase(k);
    }
    res.set_content(ticket.dump(), "application/json");
  });

  // Serves both addresses of an archive: by_key looks up a ticket's random key, otherwise the name
  // is matched with the metadata's "archive". Everything needed is copied under the lock, so
  // sending a long body does not block other requests.
  auto archive_route = [this](const httplib::Request& req, httplib::Response& res, bool by_key) {
    const std::string name = req.matches[1];
    fs::path file;
    std::optional<ArchiveFault> fault;
    {
      std::lock_guard lock(mutex_);
      archive_requests_.push_back({req.path, header(req, "Range"), header(req, "Accept-Encoding"),
                                   req.has_header("Authorization"), header(req, "If-Range")});
      const Release* release = nullptr;
      if (by_key) {
        for (const auto& [key, id] : downloads_)
          if (key == name) release = find_release(id);
      } else {
        release = find_release_by_archive(name);
      }
      if (release) {
        file = release->archive_file;
        // Only a request that found its release takes a fault, so a 404 leaves the queue as it
        // was.
        if (!archive_faults_.empty()) {
          fault = archive_faults_.front();
          archive_faults_.erase(archive_faults_.begin());
        }
      }
    }
    if (file.empty()) {
      // Keeps cpp-httplib from applying the client's Range header to this short 404 text.
      const_cast<httplib::Request&>(req).ranges.clear();
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    serve_archive(req, res, file, fault, options_.write_chunk, stopping_);
  };
  s.Get(R"(/download/([0-9A-Fa-f]{64}))",
        [archive_route](const httplib::Request& req, httplib::Response& res) { archive_route(req, res, true); });
  // Must be added before the pattern below, which matches this path too and would look for an
  // archive named "catalog.json".
  s.Get("/catalog/catalog.json", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(signed_catalog().dump(2), "application/json");
  });
  s.Get(R"(/catalog/(.+))",
        [archive_route](const httplib::Request& req, httplib::Response& res) { archive_route(req, res, false); });

  s.Post("/_fake/faults", [this](const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
      res.status = 400;
      return;
    }
    try {
      // Entries take effect one by one. If a later one has the wrong type the answer is 400, but
      // those before it stay queued.
      for (const auto& f : body.value("archive", Json::array())) push_archive_fault(archive_fault_from_json(f));
      for (const auto& f : body.value("ticket", Json::array())) push_ticket_fault(ticket_fault_from_json(f));
      for (const auto& t : body.value("acceptTokens", Json::array())) accept_token(t.get<std::string>());
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(e.what(), "text/plain");
      return;
    }
    res.set_content("{}", "application/json");
  });
}

// Adds the routes each time it runs, so it is meant to run once for each service, through either
// start or listen.
bool FakeService::bind() {
  install_routes();
  if (options_.port > 0) {
    if (!server_->bind_to_port("127.0.0.1", options_.port)) return false;
    port_ = options_.port;
  } else {
    // A port of 0 or less asks the system for a free one. A failure comes back as a negative
    // number, which the last line turns into false.
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  return port_ > 0;
}

// Serves on a thread of its own. True means that the port is bound, and base_address is valid from
// then on.
bool FakeService::start() {
  if (!bind()) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to 1000 times 2 ms, about two seconds, so that a stop right after start meets a
  // server that is already running.
  for (int i = 0; i < 1000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return true;
}

// Serves on the calling thread and returns only when the server has stopped; thread_ stays unused.
bool FakeService::listen() {
  if (!bind()) return false;
  return server_->listen_after_bind();
}

// The order matters. The flag goes first so that stalled answers end, then the server stops
// accepting, and only then is the thread joined, since it waits for requests still being handled.
// A second call finds nothing to join, so the destructor can follow an explicit stop.
void FakeService::stop() {
  *stopping_ = true;
  if (server_) server_->stop();
  if (server_ && thread_.joinable()) kvn::test::shut_accepted_connections(port_);
  if (thread_.joinable()) thread_.join();
}

// The port is known only after bind, so an address asked for earlier is of no use.
std::string FakeService::base_address() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

std::string FakeService::download_address(const std::string& key) const {
  std::lock_guard lock(address_mutex_);
  return (public_address_.empty() ? base_address() : public_address_) + "/download/" + key;
}

// Affects tickets issued from now on; an empty text goes back to the local address.
void FakeService::set_public_address(std::string base) {
  std::lock_guard lock(address_mutex_);
  public_address_ = std::move(base);
}

}  // namespace kvn::fake
