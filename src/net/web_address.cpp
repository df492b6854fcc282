// Web addresses through libcurl's URL API (CURLU).
#include "net/web_address.h"

#include <memory>

#include "core/text.h"
#include "net/http_client.h"
#include "net/libcurl.h"

namespace kvn::net {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { libcurl().url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlFree>;

struct CurlText {
  char* p = nullptr;
  ~CurlText() {
    if (p != nullptr) libcurl().free(p);
  }
};

// A part of the address; nothing when it has none.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  CurlText value;
  if (libcurl().url_get(url, which, &value.p, flags) != CURLUE_OK || value.p == nullptr) return std::nullopt;
  return std::string(value.p);
}

Result<UrlPtr> parse_handle(std::string_view text) {
  KVN_TRY(load_libcurl());
  if (text.find('\0') != std::string_view::npos) return fail(libcurl().url_strerror(CURLUE_MALFORMED_INPUT));
  UrlPtr url(libcurl().url());
  if (!url) return fail(libcurl().url_strerror(CURLUE_OUT_OF_MEMORY));
  CURLUcode rc = libcurl().url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(libcurl().url_strerror(rc));
  return url;
}

Result<AddressParts> parts_of(CURLU* url) {
  AddressParts p;
  auto scheme = part(url, CURLUPART_SCHEME);
  auto host = part(url, CURLUPART_HOST);
  auto text = part(url, CURLUPART_URL);
  if (!scheme || !host || !text) return fail(libcurl().url_strerror(CURLUE_NO_HOST));
  p.scheme = core::ascii_lower(*scheme);
  p.host = core::ascii_lower(*host);
  p.port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  p.path = part(url, CURLUPART_PATH).value_or("/");
  p.text = std::move(*text);
  p.user = part(url, CURLUPART_USER);
  p.has_password = part(url, CURLUPART_PASSWORD).has_value();
  // libcurl drops an empty query or fragment; the normalised text still
  // shows whether "?" or "#" was written. "#" always starts the fragment,
  // and a "?" before it always starts the query.
  const std::string& t = p.text;
  const std::size_t hash = t.find('#');
  const std::size_t question = t.find('?');
  p.has_fragment = part(url, CURLUPART_FRAGMENT).has_value() || hash != std::string::npos;
  p.has_query = part(url, CURLUPART_QUERY).has_value() || (question != std::string::npos && question < hash);
  return p;
}

}  // namespace

Result<AddressParts> parse_address_parts(std::string_view text) {
  KVN_ASSIGN_OR_RETURN(UrlPtr url, parse_handle(text));
  KVN_ASSIGN_OR_RETURN(AddressParts p, parts_of(url.get()));
  // The normalised text may have lost an empty "?" or "#"; the written text
  // decides then ("#" can only start a fragment in an absolute address).
  if (!p.has_fragment && text.find('#') != std::string_view::npos) p.has_fragment = true;
  if (!p.has_query) {
    const std::size_t question = text.find('?');
    if (question != std::string_view::npos && question < text.find('#')) p.has_query = true;
  }
  return p;
}

Result<WebAddress> parse_web_address(std::string_view text) {
  KVN_ASSIGN_OR_RETURN(AddressParts p, parse_address_parts(text));
  return WebAddress{.scheme = std::move(p.scheme), .host = std::move(p.host), .text = std::move(p.text)};
}

Result<std::string> normalised_address(std::string_view text) {
  KVN_ASSIGN_OR_RETURN(UrlPtr url, parse_handle(text));
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return fail(libcurl().url_strerror(CURLUE_NO_HOST));
  auto set = [&](CURLUPart which, const char* value) {
    return libcurl().url_set(url.get(), which, value, 0) == CURLUE_OK;
  };
  if (!set(CURLUPART_SCHEME, core::ascii_lower(*scheme).c_str()) || !set(CURLUPART_HOST, core::ascii_lower(*host).c_str()))
    return fail(libcurl().url_strerror(CURLUE_MALFORMED_INPUT));
  if (auto user = part(url.get(), CURLUPART_USER); user && user->empty() && !set(CURLUPART_USER, nullptr))
    return fail(libcurl().url_strerror(CURLUE_MALFORMED_INPUT));
  // A written port that is the scheme's default reads as none with CURLU_NO_DEFAULT_PORT.
  if (part(url.get(), CURLUPART_PORT) && !part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT) &&
      !set(CURLUPART_PORT, nullptr))
    return fail(libcurl().url_strerror(CURLUE_MALFORMED_INPUT));
  auto out = part(url.get(), CURLUPART_URL);
  if (!out) return fail(libcurl().url_strerror(CURLUE_MALFORMED_INPUT));
  return std::move(*out);
}

bool is_loopback_host(std::string_view host) { return host == "[::1]" || host == "127.0.0.1" || host == "localhost"; }

bool is_https_or_local_url(const WebAddress& address) {
  if (address.scheme == "https") return true;
  return address.scheme == "http" && is_loopback_host(address.host);
}

Result<AddressParts> resolve_address(std::string_view base, std::string_view reference) {
  KVN_ASSIGN_OR_RETURN(UrlPtr url, parse_handle(base));
  if (reference.find('\0') != std::string_view::npos) return fail(libcurl().url_strerror(CURLUE_MALFORMED_INPUT));
  CURLUcode rc = libcurl().url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(libcurl().url_strerror(rc));
  KVN_ASSIGN_OR_RETURN(AddressParts p, parts_of(url.get()));
  if (!p.has_fragment && reference.find('#') != std::string_view::npos) p.has_fragment = true;
  return p;
}

Result<std::string> encode_path_segment(std::string_view segment) {
  KVN_TRY(load_libcurl());
  CurlText escaped;
  escaped.p = libcurl().easy_escape(nullptr, segment.data(), static_cast<int>(segment.size()));
  if (!escaped.p) return fail("out of memory");
  return std::string(escaped.p);
}

std::string without_user_info(std::string_view address) {
  auto url = parse_handle(address);
  if (!url) return {};
  for (CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS})
    if (libcurl().url_set(url->get(), which, nullptr, 0) != CURLUE_OK) return {};
  return part(url->get(), CURLUPART_URL).value_or("");
}

std::string shown_address(std::string_view address) {
  if (address.size() <= kShownAddressBytes) return std::string(address);
  std::size_t end = kShownAddressBytes;
  // Back to the first byte of a character (a continuation byte is 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(address[end]) & 0xC0) == 0x80) --end;
  return std::string(address.substr(0, end)) + "…";
}

}  // namespace kvn::net
