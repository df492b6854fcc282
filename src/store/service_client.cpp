// The distribution service client over the one HTTP client. Every request
// goes through api_request, which refuses paths and methods that could leave
// the base origin before anything is sent, never follows a redirect, and
// reads a successful body into memory only up to 8 MiB; an error answer's
// body is never read.
#include "store/service_client.h"

#include <sodium.h>

#include <chrono>

#include "json/value_reader.h"
#include "json/writer.h"
#include "net/web_address.h"
#include "records/json_files.h"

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

bool is_success(long status) { return status >= 200 && status <= 299; }

// Zeroes a text's whole buffer and leaves it empty.
void wipe_buffer(std::string& text) {
  text.resize(text.capacity());
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

// At least the length of a value's compact text: every string byte may be
// written as a six-character escape. Reserving it keeps the writer from
// growing (and so freeing copies of) a body that holds a verifier.
std::size_t compact_text_bound(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return 6 * value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, member] : value.items()) n += 6 * key.size() + 4 + compact_text_bound(member);
      return n;
    }
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& member : value) n += 1 + compact_text_bound(member);
      return n;
    }
    default:
      return 64;
  }
}

// Zeroes the request's header values and body when the exchange is over.
struct RequestWipe {
  net::HttpRequest& request;
  ~RequestWipe() {
    for (auto& header : request.headers) wipe_buffer(header.second);
    if (request.body) wipe_buffer(*request.body);
  }
};

// Zeroes an answer's body when it has been read.
struct AnswerWipe {
  ApiAnswer& answer;
  ~AnswerWipe() { wipe_buffer(answer.body); }
};

ServiceOrigin origin_of(const net::AddressParts& address) {
  return ServiceOrigin{.scheme = address.scheme, .host = address.host, .port = address.port};
}

}  // namespace

ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

Result<ApiClient> open_api_client(std::string_view base_address) {
  ServiceConfig config;
  config.base_address = std::string(base_address);
  return open_api_client(config);
}

Result<ApiClient> open_api_client(const ServiceConfig& config) {
  auto address = net::parse_address_parts(config.base_address);
  if (!address) return fail(kBadAddress);
  const net::WebAddress web{.scheme = address->scheme, .host = address->host, .text = address->text};
  if (!net::is_https_or_local_url(web) || address->path != "/" || address->has_extras()) return fail(kInsecureAddress);
  ApiClient client;
  if (!client.http_.valid()) return fail(kNoClient);
  client.base_ = address->text;
  client.origin_ = origin_of(*address);
  client.config_ = config;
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
  auto value = json::parse_value(answer.body, builtin::kServiceReplyValues);
  // More values than any answer of the service holds is an answer too large
  // to read, whatever its bytes.
  if (!value) return fail(json::is_value_count_refusal(value.error()) ? kTooLarge : kNotJson);
  return std::move(*value);
}

Result<Json> api_request(ApiClient& client, std::string_view method, std::string_view path,
                         const std::optional<std::string>& bearer_token, const std::optional<Json>& body,
                         bool* no_answer) {
  if (no_answer) *no_answer = false;
  if (path.empty() || path.front() != '/' || path.starts_with("//") ||
      path.find_first_of("?#\\") != std::string_view::npos || path.find('\0') != std::string_view::npos)
    return fail(kBadPath);
  auto address = net::resolve_address(client.base_address(), path);
  if (!address) return fail(kBadPath);
  if (origin_of(*address) != client.origin()) return fail(kOtherServer);
  if (!is_http_method_token(method)) return fail(kBadMethod);

  const ServiceConfig& config = client.config();
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = address->text;
  request.protocols = "http,https";
  request.connect_timeout = std::chrono::seconds(config.connect_timeout_seconds);
  request.total_timeout = std::chrono::seconds(config.request_timeout_seconds);
  request.stall_time = config.stall_time;
  request.ca_file = config.ca_file;
  request.max_body_bytes = builtin::kServiceBodyCap;
  // Never a redirect: every request stays on the base origin.
  request.redirects = net::RedirectPolicy::none();
  // The headers and the body are built in buffers reserved whole, so no
  // outgrown copy of the token or the verifier is freed unzeroed.
  request.headers.reserve(2);
  RequestWipe request_wipe{request};
  if (bearer_token) {
    std::string value;
    value.reserve(7 + bearer_token->size());
    value.append("Bearer ").append(*bearer_token);
    request.headers.emplace_back("Authorization", std::move(value));
  }
  if (body) {
    std::string text;
    text.reserve(compact_text_bound(*body));
    json::TextWriter writer(text, json::Style::compact);
    writer.value(*body);
    request.body = std::move(text);
    request.headers.emplace_back("Content-Type", "application/json");
  }

  // An error answer's body is never read.
  auto reply = client.http().fetch(request);
  if (!reply) {
    const net::HttpError& error = reply.error();
    // Nothing usable arrived (no connection, a header value with a line
    // break refused before sending, no head in time); when the system's
    // proxy is the cause, its own text says so.
    if (error.status == 0) {
      if (no_answer) *no_answer = true;
      if (error.kind == net::HttpErrorKind::proxy_failed) return fail(error.detail);
      return fail(kUnreachable);
    }
    ApiAnswer answer;
    answer.status = error.status;
    answer.too_large = error.kind == net::HttpErrorKind::too_large;
    answer.read_failed = !answer.too_large;
    // A 2xx body that broke off is the connection's failure, not an answer.
    if (no_answer && answer.read_failed && is_success(answer.status)) *no_answer = true;
    return api_response_json(answer);
  }
  ApiAnswer answer;
  AnswerWipe answer_wipe{answer};
  answer.status = reply->head.status;
  answer.body = std::move(reply->body);
  return api_response_json(answer);
}

Result<std::string> trusted_download_url(const ApiClient& client, std::string_view address) {
  auto url = net::parse_address_parts(address);
  if (!url) return fail(kBadDownload);
  constexpr std::string_view kPrefix = "/download/";
  const std::string& path = url->path;
  const bool path_ok = path.size() == kPrefix.size() + 64 && path.starts_with(kPrefix) &&
                       path.substr(kPrefix.size()).find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  // Scheme and host compare without regard to letter case (both are read in
  // lower case); an empty query or fragment counts as one.
  if (origin_of(*url) != client.origin() || url->has_extras() || !path_ok) return fail(kUntrustedDownload);
  return url->text;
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
