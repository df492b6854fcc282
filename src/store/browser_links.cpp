// Browser links. The address is parsed with libcurl's URL reader; what is
// opened is that reader's serialization, checked once more to begin with
// the trusted origin, so a browser reading it can only land on that host.
#include "store/browser_links.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "core/text.h"
#include "platform/url_opener.h"

namespace kvn::store {

namespace {

using Json = nlohmann::json;

constexpr const char* kBadLink = "Неверная ссылка Patreon.";
constexpr const char* kUntrustedLink = "Недоверенная ссылка оплаты или входа.";
constexpr const char* kBrowserFailed = "Не удалось открыть браузер.";
constexpr const char* kUnknownChannel = "This channel is not available yet.";
constexpr const char* kSiteBrowserFailed = "Could not open your browser.";

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlFree>;

struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  CurlText value;
  if (curl_url_get(url, which, &value.p, flags) != CURLUE_OK || value.p == nullptr) return std::nullopt;
  return std::string(value.p);
}

// The scheme an address begins with ("mailto" of "mailto:x"), lower-cased.
std::optional<std::string> leading_scheme(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = address.substr(0, colon);
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return core::ascii_lower(scheme);
}

Status open_with(const LinkConfig& config, const std::string& address) {
  if (config.open) return config.open(address);
  return platform::open_url_in_browser(address);
}

}  // namespace

Result<std::string> trusted_link_address(std::string_view address, std::string_view trusted_host) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  UrlPtr url(curl_url());
  if (!url || address.find('\0') != std::string_view::npos) return fail(kBadLink);
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    // "javascript:..." or "mailto:..." are addresses too, just never trusted ones.
    const auto scheme = leading_scheme(address);
    return fail(scheme && *scheme != "https" ? kUntrustedLink : kBadLink);
  }
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  const auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return fail(kBadLink);

  const std::string lower_host = core::ascii_lower(*host);
  if (core::ascii_lower(*scheme) != "https" || lower_host != trusted_host) return fail(kUntrustedLink);
  if (part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("") != "443") return fail(kUntrustedLink);
  if (auto user = part(url.get(), CURLUPART_USER); user && !user->empty()) return fail(kUntrustedLink);
  if (part(url.get(), CURLUPART_PASSWORD)) return fail(kUntrustedLink);

  // The normalised form: lower-case scheme and host, no empty user name,
  // the default port left out.
  if (curl_url_set(url.get(), CURLUPART_SCHEME, "https", 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, lower_host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PORT, nullptr, 0) != CURLUE_OK)
    return fail(kBadLink);
  auto text = part(url.get(), CURLUPART_URL);
  if (!text) return fail(kBadLink);
  if (!text->starts_with("https://" + lower_host + "/")) return fail(kUntrustedLink);
  return *text;
}

Status open_trusted_link(std::string_view address, const LinkConfig& config) {
  KVN_ASSIGN_OR_RETURN(std::string checked, trusted_link_address(address, config.trusted_host));
  if (!open_with(config, checked)) return fail(kBrowserFailed);
  return {};
}

Result<Json> open_site_link(const Json& request, const LinkConfig& config) {
  const Json id = request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
  std::string address;
  if (id == "website") {
    address = config.site;
  } else if (id == "patreon") {
    address = config.membership_page;
  } else {
    return fail(kUnknownChannel);
  }
  if (!open_with(config, address)) return fail(kSiteBrowserFailed);
  return Json{{"opened", true}};
}

}  // namespace kvn::store
