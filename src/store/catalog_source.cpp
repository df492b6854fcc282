// Catalog sources: a folder read through stdio, or a web address fetched
// with libcurl. Redirects are followed here, one hop at a time, so that
// every hop (not only the last) must be https or this machine.
#include "store/catalog_source.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/os_error.h"
#include "core/text.h"
#include "platform/environment.h"
#include "store/package_check.h"
#include "store/path_guards.h"

namespace kvn::store {

namespace {

constexpr std::size_t kChunkBytes = 131072;
constexpr std::string_view kBadName = "Неверный адрес файла каталога.";
constexpr std::string_view kBadResponse = "Недопустимый ответ сервера каталога.";
constexpr std::string_view kOverLimit = "Размер загрузки превышает заявленный.";
constexpr std::string_view kDownloadFailed = "Не удалось скачать файл: ";

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlFree>;
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlString {
  char* p = nullptr;
  ~CurlString() { curl_free(p); }
};

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<std::string> url_part(CURLU* url, CURLUPart part) {
  CurlString value;
  CURLUcode rc = curl_url_get(url, part, &value.p, 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return std::string(value.p);
}

Result<UrlPtr> parse_url_handle(std::string_view text) {
  init_curl();
  UrlPtr url(curl_url());
  if (!url) return fail("out of memory");
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return url;
}

Result<WebAddress> address_of(CURLU* url) {
  WebAddress address;
  KVN_ASSIGN_OR_RETURN(address.scheme, url_part(url, CURLUPART_SCHEME));
  KVN_ASSIGN_OR_RETURN(address.host, url_part(url, CURLUPART_HOST));
  KVN_ASSIGN_OR_RETURN(address.text, url_part(url, CURLUPART_URL));
  address.scheme = core::ascii_lower(address.scheme);
  address.host = core::ascii_lower(address.host);
  return address;
}

Result<std::uint64_t> fetch_folder(std::string_view source, std::string_view name, const ByteSink& sink,
                                   std::uint64_t limit, const FetchProgress& progress) {
  fs::path folder(source);
  if (!folder.is_absolute()) return fail("Укажите полный путь или HTTPS-адрес каталога.");
  fs::path file_path = folder / fs::path(name);
  KVN_TRY(reject_links_in_path(file_path));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(file_path.c_str(), "rb"), &std::fclose);
  if (!file) return fail("Каталог недоступен: " + core::os_error_text(errno));
  auto buffer = std::make_unique_for_overwrite<char[]>(kChunkBytes);
  std::uint64_t total = 0;
  for (;;) {
    std::size_t n = std::fread(buffer.get(), 1, kChunkBytes, file.get());
    if (n == 0) {
      if (std::ferror(file.get())) return fail(core::os_error_text(errno));
      return total;
    }
    total += n;
    if (total > limit) return fail(std::string(kOverLimit));
    KVN_TRY(sink(std::string_view(buffer.get(), n)));
    if (progress) progress(total);
  }
}

// The state of one HTTP exchange, shared with libcurl's callbacks.
struct Exchange {
  const ByteSink* sink = nullptr;
  const FetchProgress* progress = nullptr;
  std::uint64_t limit = 0;
  std::string url;
  CURL* curl = nullptr;

  long status = 0;
  bool head_done = false;   // the final response's head has been judged
  bool redirect = false;    // this response is a redirect; its body is dropped
  std::optional<std::uint64_t> content_length;
  std::uint64_t total = 0;
  std::optional<std::string> failure;  // our own message, when we stopped libcurl
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    x.content_length.reset();
    x.redirect = false;
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &x.status);
    if (x.status < 200) return line.size();  // an interim response; the real one follows
    if (x.status >= 400) {
      x.failure = fmt::format("HTTP status {} for url ({})", x.status, x.url);
      return 0;
    }
    if (x.status >= 300 && x.status < 400) {
      x.redirect = true;
      return line.size();
    }
    x.head_done = true;
    if (x.content_length && *x.content_length > x.limit) {
      x.failure = std::string(kBadResponse);
      return 0;
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && core::equals_ignore_ascii_case(line.substr(0, colon), "content-length")) {
    std::string value = core::unicode_trim(line.substr(colon + 1));
    std::uint64_t length = 0;
    bool digits = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9' || length > (UINT64_MAX - 9) / 10) {
        digits = false;
        break;
      }
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // An unreadable length is treated as too large: it cannot be trusted.
    x.content_length = digits ? length : UINT64_MAX;
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  if (x.redirect) return n;
  x.total += n;
  if (x.total > x.limit) {
    x.failure = std::string(kOverLimit);
    return 0;
  }
  if (auto written = (*x.sink)(std::string_view(data, n)); !written) {
    x.failure = written.error();
    return 0;
  }
  if (*x.progress) (*x.progress)(x.total);
  return n;
}

Result<std::uint64_t> fetch_web(std::string_view source, std::string_view name, const ByteSink& sink,
                                std::uint64_t limit, const FetchProgress& progress, const SourceFetchConfig& config) {
  std::string base(source);
  while (!base.empty() && base.back() == '/') base.pop_back();
  base.push_back('/');
  KVN_ASSIGN_OR_RETURN(UrlPtr base_url, parse_url_handle(base));
  KVN_ASSIGN_OR_RETURN(WebAddress base_address, address_of(base_url.get()));
  if (!is_https_or_local_url(base_address)) return fail("Для удалённого каталога требуется HTTPS.");

  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) return fail("failed to create HTTP client");
  KVN_ASSIGN_OR_RETURN(std::string url, join_source_address(base_address.text, name));

  char error_buffer[CURL_ERROR_SIZE];
  Exchange x;
  x.sink = &sink;
  x.progress = &progress;
  x.limit = limit;
  x.curl = curl.get();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, config.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, config.request_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkBytes));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  if (config.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file->c_str());

  for (int hop = 0;; ++hop) {
    x.url = url;
    x.status = 0;
    x.redirect = false;
    x.content_length.reset();
    error_buffer[0] = '\0';
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    CURLcode rc = curl_easy_perform(c);
    if (x.failure) return fail(*x.failure);
    if (rc != CURLE_OK) {
      std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
      // Once the answer's head was accepted, a failure is a read failure.
      if (x.head_done) return fail(text);
      return fail(std::string(kDownloadFailed) + text);
    }
    if (!x.redirect) break;
    if (hop >= config.max_redirects)
      return fail(std::string(kDownloadFailed) + curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (!location) return fail(std::string(kBadResponse));
    auto next = parse_web_address(location);
    if (!next || !is_https_or_local_url(*next)) return fail(std::string(kBadResponse));
    url = next->text;
  }
  return x.total;
}

}  // namespace

Result<WebAddress> parse_web_address(std::string_view text) {
  KVN_ASSIGN_OR_RETURN(UrlPtr url, parse_url_handle(text));
  return address_of(url.get());
}

bool is_https_or_local_url(const WebAddress& address) {
  if (address.scheme == "https") return true;
  return address.scheme == "http" &&
         (address.host == "[::1]" || address.host == "127.0.0.1" || address.host == "localhost");
}

Result<std::string> join_source_address(const std::string& base, std::string_view name) {
  std::string relative;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('/', start);
    std::string_view segment = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    CurlString escaped;
    escaped.p = curl_easy_escape(nullptr, segment.data(), static_cast<int>(segment.size()));
    if (!escaped.p) return fail("out of memory");
    relative += escaped.p;
    if (end == std::string_view::npos) break;
    relative.push_back('/');
    start = end + 1;
  }
  KVN_ASSIGN_OR_RETURN(UrlPtr url, parse_url_handle(base));
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  KVN_ASSIGN_OR_RETURN(std::string joined, url_part(url.get(), CURLUPART_URL));
  // Every segment was escaped, so the joined address stays below the base.
  if (!joined.starts_with(base)) return fail(std::string(kBadName));
  return joined;
}

Result<std::uint64_t> fetch_catalog_source(std::string_view source, std::string_view name, const ByteSink& sink,
                                           std::uint64_t limit, const FetchProgress& progress,
                                           const SourceFetchConfig& config) {
  if (!is_safe_relative_path(name)) return fail(std::string(kBadName));
  if (source.starts_with("https://") || source.starts_with("http://"))
    return fetch_web(source, name, sink, limit, progress, config);
  return fetch_folder(source, name, sink, limit, progress);
}

ByteSink append_to(std::string& out) {
  return [&out](std::string_view chunk) -> Status {
    out.append(chunk);
    return {};
  };
}

Result<fs::path> default_catalog_dir() {
  auto base = platform::local_app_data_dir();
  if (!base || !core::is_valid_utf8(base->string())) return fail("Не найдена папка локальных данных.");
  return *base / "Vantrel" / "launcher-catalog";
}

}  // namespace kvn::store
