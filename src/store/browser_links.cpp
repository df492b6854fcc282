// Browser links. The address is parsed with the project's one URL reader;
// what is opened is that reader's normalised text, checked once more to
// begin with the trusted origin, so a browser reading it can only land on
// that host.
#include "store/browser_links.h"

#include <optional>

#include "core/text.h"
#include "net/web_address.h"
#include "platform/url_opener.h"

namespace kvn::store {

namespace {

using Json = nlohmann::json;

constexpr const char* kBadLink = "Неверная ссылка Patreon.";
constexpr const char* kUntrustedLink = "Недоверенная ссылка оплаты или входа.";
constexpr const char* kBrowserFailed = "Не удалось открыть браузер.";
constexpr const char* kUnknownChannel = "This channel is not available yet.";
constexpr const char* kSiteBrowserFailed = "Could not open your browser.";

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
  if (address.find('\0') != std::string_view::npos) return fail(kBadLink);
  auto parts = net::parse_address_parts(address);
  if (!parts) {
    // "javascript:..." or "mailto:..." are addresses too, just never trusted ones.
    const auto scheme = leading_scheme(address);
    return fail(scheme && *scheme != "https" ? kUntrustedLink : kBadLink);
  }
  if (parts->scheme != "https" || parts->host != trusted_host || parts->port != "443") return fail(kUntrustedLink);
  if ((parts->user && !parts->user->empty()) || parts->has_password) return fail(kUntrustedLink);

  auto text = net::normalised_address(address);
  if (!text) return fail(kBadLink);
  if (!text->starts_with("https://" + parts->host + "/")) return fail(kUntrustedLink);
  return std::move(*text);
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
