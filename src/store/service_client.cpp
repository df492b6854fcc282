// The distribution service client over libcurl. Every request goes through
// api_request, which refuses paths and methods that could leave the base
// origin before anything is sent, never follows a redirect, and reads a
// successful body into memory only up to 8 MiB + 1 byte; an error answer's
// body is never read.
#include "store/service_client.h"

#include <curl/curl.h>
#include <sodium.h>

#include <mutex>

#include "json/value_reader.h"
#include "records/json_files.h"
#include "store/catalog_source.h"

namespace kvn::store {

namespace {

using Json = nlohmann::json;

constexpr const char* kBadAddress = "Неверный адрес API.";
constexpr const char* kInsecureAddress = "API должен использовать HTTPS без параметров и пароля.";
constexpr const char* kNoClient = "Не удалось создать подключение к API.";
constexpr const char* kBadPath = "Неверный путь API.";
constexpr const char* kOtherServer = "Неверный сервер API.";
constexpr const char* kBadMethod = "Неверный метод API.";
constexpr const char* kUnreachable = "Сервер недоступен. Проверьте подключение к интернету.";
constexpr const char* kUnreadable = "Не удалось прочитать ответ API.";
constexpr const char* kTooLarge = "Ответ API слишком большой.";
constexpr const char* kNotJson = "Некорректный ответ API.";
constexpr const char* kBadDownload = "Неверный адрес скачивания.";
constexpr const char* kUntrustedDownload = "Ссылка скачивания не принадлежит доверенному API.";
constexpr const char* kBadCatalog = "Некорректный каталог API.";
constexpr const char* kCatalogTooLarge = "Каталог слишком большой.";
constexpr const char* kBadRelease = "Неверный выпуск API.";
constexpr const char* kNoRandom = "Не удалось создать безопасный код входа.";

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlFree>;

struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// A part of the URL, nullopt when the URL has none.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  CurlText value;
  if (curl_url_get(url, which, &value.p, flags) != CURLUE_OK || value.p == nullptr) return std::nullopt;
  return std::string(value.p);
}

UrlPtr parse_absolute(std::string_view text) {
  init_curl();
  UrlPtr url(curl_url());
  if (!url) return nullptr;
  if (text.find('\0') != std::string_view::npos) return nullptr;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return nullptr;
  return url;
}

ServiceOrigin origin_of(CURLU* url) {
  ServiceOrigin origin;
  origin.scheme = part(url, CURLUPART_SCHEME).value_or("");
  origin.host = part(url, CURLUPART_HOST).value_or("");
  origin.port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  return origin;
}

// No user name (an empty one is allowed), password, query or fragment.
bool has_extras(CURLU* url) {
  if (auto user = part(url, CURLUPART_USER); user && !user->empty()) return true;
  return part(url, CURLUPART_PASSWORD).has_value() || part(url, CURLUPART_QUERY).has_value() ||
         part(url, CURLUPART_FRAGMENT).has_value();
}

// The state of one exchange, shared with libcurl's callbacks.
struct Exchange {
  CURL* curl = nullptr;
  bool head_done = false;
  long status = 0;
  std::string body;
  bool too_large = false;
  bool refused_body = false;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &code);
    // An interim 1xx head is followed by the real one.
    if (code >= 200) {
      x.head_done = true;
      x.status = code;
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!x.head_done) {
    long code = 0;
    curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &code);
    x.head_done = true;
    x.status = code;
  }
  if (!is_success(x.status)) {
    x.refused_body = true;
    return 0;  // an error body is never read
  }
  if (x.body.size() + n > builtin::kServiceBodyCap) {
    x.too_large = true;
    return 0;
  }
  x.body.append(data, n);
  return n;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

ApiClient::ApiClient(ApiClient&& other) noexcept
    : base_(std::move(other.base_)), origin_(std::move(other.origin_)), config_(std::move(other.config_)),
      handle_(other.handle_) {
  other.handle_ = nullptr;
}

ApiClient& ApiClient::operator=(ApiClient&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
    base_ = std::move(other.base_);
    origin_ = std::move(other.origin_);
    config_ = std::move(other.config_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

ApiClient::~ApiClient() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Result<ApiClient> open_api_client(std::string_view base_address) {
  ServiceConfig config;
  config.base_address = std::string(base_address);
  return open_api_client(config);
}

Result<ApiClient> open_api_client(const ServiceConfig& config) {
  UrlPtr url = parse_absolute(config.base_address);
  if (!url) return fail(kBadAddress);
  auto address = parse_web_address(config.base_address);
  if (!address) return fail(kBadAddress);
  if (!is_secure_or_local_url(*address) || part(url.get(), CURLUPART_PATH).value_or("") != "/" ||
      has_extras(url.get()))
    return fail(kInsecureAddress);
  ApiClient client;
  client.base_ = part(url.get(), CURLUPART_URL).value_or("");
  client.origin_ = origin_of(url.get());
  client.config_ = config;
  CURL* c = curl_easy_init();
  if (!c) return fail(kNoClient);
  client.handle_ = c;
  return client;
}

bool is_http_method_token(std::string_view method) {
  if (method.empty()) return false;
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  for (char ch : method) {
    const auto u = static_cast<unsigned char>(ch);
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (!alnum && kExtra.find(ch) == std::string_view::npos) return false;
  }
  return true;
}

std::string api_status_message(long status) {
  std::string_view text;
  switch (status) {
    case 401: text = "Войдите в Patreon заново: сессия завершена или отозвана."; break;
    case 403: text = "Нет оплаченного доступа к этому моду. Установленные моды остаются в библиотеке."; break;
    case 429: text = "Слишком много запросов. Повторите через минуту."; break;
    case 503: text = "Вход или проверка Patreon пока недоступны. Повторите позже."; break;
    default: text = "Сервер не смог выполнить запрос. Обновите каталог и повторите."; break;
  }
  return std::string(text) + " (HTTP " + std::to_string(status) + ")";
}

Result<Json> api_response_json(const ApiAnswer& answer) {
  if (!is_success(answer.status)) return fail(api_status_message(answer.status));
  if (answer.too_large || answer.body.size() > builtin::kServiceBodyCap) return fail(kTooLarge);
  if (answer.read_failed) return fail(kUnreadable);
  auto value = json::parse_value(answer.body);
  if (!value) return fail(kNotJson);
  return std::move(*value);
}

Result<Json> api_request(ApiClient& client, std::string_view method, std::string_view path,
                         const std::optional<std::string>& bearer_token, const std::optional<Json>& body) {
  if (path.empty() || path.front() != '/' || path.starts_with("//") ||
      path.find_first_of("?#\\") != std::string_view::npos || path.find('\0') != std::string_view::npos)
    return fail(kBadPath);
  UrlPtr url = parse_absolute(client.base_address());
  if (!url) return fail(kBadPath);
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(path).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail(kBadPath);
  if (origin_of(url.get()) != client.origin()) return fail(kOtherServer);
  if (!is_http_method_token(method)) return fail(kBadMethod);
  const std::string address = part(url.get(), CURLUPART_URL).value_or("");

  CURL* c = static_cast<CURL*>(client.handle());
  curl_easy_reset(c);
  const ServiceConfig& config = client.config();
  HeaderList headers;
  std::string payload;
  bool headers_ok = true;
  if (bearer_token) headers_ok = headers.add("Authorization: Bearer " + *bearer_token);
  if (body) {
    payload = records::to_compact_json(*body);
    headers_ok = headers_ok && headers.add("Content-Type: application/json");
  }
  // A header value with a line break would split the request.
  if (!headers_ok || (bearer_token && bearer_token->find_first_of("\r\n") != std::string::npos))
    return fail(kUnreachable);

  Exchange x;
  x.curl = c;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, config.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, config.request_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  if (config.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  const std::string method_text(method);
  if (body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    if (method_text != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  } else if (method_text == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else if (method_text == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method_text != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }
  if (headers.list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);

  const CURLcode rc = curl_easy_perform(c);
  if (!x.head_done) {
    // Some answers end without the blank line reaching the callback (HEAD).
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (rc != CURLE_OK || code < 200) return fail(kUnreachable);
    x.head_done = true;
    x.status = code;
  }
  ApiAnswer answer;
  answer.status = x.status;
  answer.too_large = x.too_large;
  answer.read_failed = rc != CURLE_OK && !x.refused_body;
  answer.body = std::move(x.body);
  return api_response_json(answer);
}

Result<std::string> trusted_download_url(const ApiClient& client, std::string_view address) {
  UrlPtr url = parse_absolute(address);
  if (!url) return fail(kBadDownload);
  const std::string path = part(url.get(), CURLUPART_PATH).value_or("");
  constexpr std::string_view kPrefix = "/download/";
  const bool path_ok = path.size() == kPrefix.size() + 64 && path.starts_with(kPrefix) &&
                       path.substr(kPrefix.size()).find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (origin_of(url.get()) != client.origin() || has_extras(url.get()) || !path_ok) return fail(kUntrustedDownload);
  return part(url.get(), CURLUPART_URL).value_or(std::string(address));
}

Result<distribution::Release> release_from_store_entry(const Json& entry) {
  Json metadata = nullptr;
  if (entry.is_object()) {
    if (auto it = entry.find("metadata"); it != entry.end()) metadata = *it;
  }
  auto release = distribution::release_from_json_value(metadata);
  if (!release) return fail(kBadRelease);
  return std::move(*release);
}

Result<std::vector<distribution::Release>> fetch_api_catalog(ApiClient& client,
                                                            const std::optional<std::string>& bearer_token) {
  KVN_ASSIGN_OR_RETURN(Json reply, api_request(client, "GET", "/v1/catalog", bearer_token, std::nullopt));
  if (!reply.is_object()) return fail(kBadCatalog);
  auto it = reply.find("releases");
  if (it == reply.end() || !it->is_array()) return fail(kBadCatalog);
  if (it->size() > builtin::kMaxListingReleases) return fail(kCatalogTooLarge);
  std::vector<distribution::Release> releases;
  releases.reserve(it->size());
  for (const Json& entry : *it) {
    KVN_ASSIGN_OR_RETURN(distribution::Release release, release_from_store_entry(entry));
    releases.push_back(std::move(release));
  }
  return releases;
}

void encode_lower_hex(std::string_view bytes, std::string& out) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (char ch : bytes) {
    const auto u = static_cast<unsigned char>(ch);
    out.push_back(kDigits[u >> 4]);
    out.push_back(kDigits[u & 0x0f]);
  }
}

Result<std::string> new_login_verifier() {
  if (sodium_init() < 0) return fail(kNoRandom);
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  std::string out;
  encode_lower_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), out);
  sodium_memzero(bytes, sizeof bytes);
  return out;
}

std::string login_challenge(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  std::string out;
  encode_lower_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), out);
  return out;
}

}  // namespace kvn::store
