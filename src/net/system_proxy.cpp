// The proxy variables read the way libcurl 7.88 reads them (detect_proxy
// and Curl_check_noproxy), and the player's texts for a proxy's faults.
#include "net/system_proxy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/text.h"
#include "net/libcurl.h"
#include "net/environment_value.h"
#include "net/web_address.h"

namespace kvn::net {

namespace {

// Every variable that may hold a proxy: scrubbed from texts whichever applies.
constexpr std::array<const char*, 8> kProxyVariables = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                        "all_proxy",  "ALL_PROXY",  "socks_proxy", "SOCKS_PROXY"};

std::optional<std::uint32_t> ipv4(std::string_view text) {
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned octet = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), octet);
    if (ec != std::errc() || end == text.data() || octet > 255) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    out = (out << 8) | octet;
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

// One NO_PROXY entry against a host name (lower case, no brackets).
bool entry_matches(std::string_view host, std::string_view entry) {
  // The host arrives without a port, so a colon in it can only mean IPv6. Addresses must not reach
  // the name branch, where a suffix match on dotted digits would be meaningless.
  const bool is_ip = ipv4(host).has_value() || host.find(':') != std::string_view::npos;
  if (!is_ip) {
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (host.ends_with('.')) host.remove_suffix(1);
    if (entry.empty()) return false;
    const std::string lower = core::ascii_lower(entry);
    if (lower.size() == host.size()) return lower == host;
    return lower.size() < host.size() && host.ends_with(lower) && host[host.size() - lower.size() - 1] == '.';
  }
  std::string_view address = entry;
  // -1 stands for an entry without a prefix length, which is then compared as a full 32-bit
  // address.
  int bits = -1;
  if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    address = entry.substr(0, slash);
    const std::string_view count = entry.substr(slash + 1);
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), bits);
    if (ec != std::errc()) bits = 0;
  }
  if (address.starts_with('[') && address.ends_with(']')) address = address.substr(1, address.size() - 2);
  const auto ours = ipv4(host);
  const auto theirs = ipv4(address);
  if (ours && theirs) {
    if (bits < 0 || bits > 32) bits = 32;
    if (bits == 0) return true;
    const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
    return (*ours & mask) == (*theirs & mask);
  }
  return core::ascii_lower(address) == host;
}

// Walks a list separated by spaces, tabs or commas in any mix and stops at the first match. A "*"
// means every host only when it is the entire list.
bool listed(std::string_view host, std::string_view list) {
  if (list == "*") return true;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == ',')) ++i;
    std::size_t end = i;
    while (end < list.size() && list[end] != ' ' && list[end] != '\t' && list[end] != ',') ++end;
    // A trailing separator leaves end equal to i; the check keeps that empty entry from being
    // matched.
    if (end > i && entry_matches(host, list.substr(i, end - i))) return true;
    i = end;
  }
  return false;
}

// Lets unique_ptr release the URL handle on each early return of read_proxy_address.
struct ProxyUrlFree {
  void operator()(CURLU* u) const { libcurl().url_cleanup(u); }
};

// libcurl allocates the part it returns, so it is copied and handed back to libcurl's own free. A
// part the address lacks, such as a port that was not written, comes back as nothing rather than
// as an error.
std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (libcurl().url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  libcurl().free(value);
  return out;
}

// Decodes only a "%" followed by two hex digits ("%40" becomes "@"); anything else, including a
// cut-off "%4", is kept as written.
std::string percent_decoded(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2])));
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// What a value may hold of a user name and password, read from its text
// alone (an unreadable value cannot be split as an address): everything
// between the scheme and the last "@", and its halves either side of the
// first ":", as written and decoded.
std::vector<std::string> secrets_of(std::string_view value) {
  std::vector<std::string> out;
  const std::size_t scheme_end = value.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // The last "@" is used so that one left unencoded in a password stays within the user
  // information. An "@" before the scheme's end is ignored, which also keeps at - start from
  // wrapping below zero.
  const std::size_t at = value.rfind('@');
  if (at == std::string_view::npos || at < start) return out;
  const std::string_view userinfo = value.substr(start, at - start);
  const std::size_t colon = userinfo.find(':');
  for (std::string_view piece : {userinfo, userinfo.substr(0, colon),
                                 colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1)}) {
    if (piece.empty()) continue;
    out.emplace_back(piece);
    std::string decoded = percent_decoded(piece);
    if (!decoded.empty() && decoded != piece) out.push_back(std::move(decoded));
  }
  return out;
}

void replace_every(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // cannot loop forever.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

// Tries the variables in order while `name` follows along, so the result names the variable that
// really supplied the value and the player's message points at the right setting.
std::optional<ProxySetting> system_proxy_for(std::string_view url) {
  auto address = parse_address_parts(url);
  if (!address) return std::nullopt;
  std::string name = address->scheme + "_proxy";
  std::optional<std::string> value = environment_value(name);
  // http_proxy has no upper-case fallback: in CGI programs HTTP_PROXY can be filled from a
  // request's Proxy header, so libcurl ignores it.
  if (!value && name != "http_proxy") {
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    value = environment_value(name);
  }
  if (!value) {
    name = "all_proxy";
    value = environment_value(name);
    if (!value) {
      name = "ALL_PROXY";
      value = environment_value(name);
    }
  }
  // The fallbacks above test for unset, not for empty. An empty https_proxy therefore ends the
  // search and means no proxy, even when ALL_PROXY is set.
  if (!value || value->empty()) return std::nullopt;
  std::string host = address->host;
  // NO_PROXY matching works on bare addresses, so "[::1]" becomes "::1" here.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  std::optional<std::string> no_proxy = environment_value("no_proxy");
  if (!no_proxy) no_proxy = environment_value("NO_PROXY");
  if (no_proxy && listed(host, *no_proxy)) return std::nullopt;
  return ProxySetting{.variable = std::move(name), .value = std::move(*value)};
}

std::optional<ProxyAddress> read_proxy_address(std::string_view value) {
  // The load must succeed before libcurl() is used. A NUL is refused because c_str() would make
  // libcurl read only the part before it.
  if (!load_libcurl() || value.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, ProxyUrlFree> url(libcurl().url());
  if (!url) return std::nullopt;
  // The flags libcurl reads a proxy setting with: a value without a scheme
  // is taken as http.
  if (libcurl().url_set(url.get(), CURLUPART_URL, std::string(value).c_str(),
                        CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  const std::string lower = core::ascii_lower(*scheme);
  // The flag for unsupported schemes, needed for the socks ones, lets other schemes parse as well,
  // so the proxy schemes are picked out here.
  constexpr std::array<std::string_view, 7> kSchemes = {"http", "https", "socks", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(kSchemes.begin(), kSchemes.end(), lower) == kSchemes.end()) return std::nullopt;
  ProxyAddress out;
  out.shown = lower + "://" + *host;
  if (auto port = url_part(url.get(), CURLUPART_PORT)) out.shown += ":" + *port;
  out.has_credentials = url_part(url.get(), CURLUPART_USER).has_value() || url_part(url.get(), CURLUPART_PASSWORD).has_value();
  return out;
}

std::string without_proxy_secrets(std::string text, std::string_view fallback) {
  for (const char* name : kProxyVariables) {
    auto value = environment_value(name);
    if (!value || value->empty()) continue;
    if (text.find(*value) != std::string::npos) {
      auto address = read_proxy_address(*value);
      // Whole values are replaced before the search for secrets. A quoted setting then keeps its
      // address and the rest of the message survives; an unreadable one becomes its variable's
      // name in brackets.
      replace_every(text, *value, address ? address->shown : std::string("(") + name + ")");
    }
    for (const std::string& secret : secrets_of(*value))
      if (text.find(secret) != std::string::npos) return std::string(fallback);
  }
  return text;
}

// Takes no ProxyAddress, since the value could not be read as one; only the variable's name is
// quoted.
std::string proxy_unreadable_text(std::string_view variable) {
  return "Настройка прокси " + std::string(variable) +
         " записана неверно. Проверьте её адрес: он начинается с http://, https://, socks4://, socks4a://, "
         "socks5:// или socks5h://, а знаки @ и % в имени пользователя и пароле записываются как %40 и %25.";
}

std::string proxy_unreachable_text(const ProxyAddress& proxy, std::string_view variable) {
  return "Прокси-сервер " + proxy.shown + " не отвечает. Проверьте адрес прокси в настройке " + std::string(variable) +
         " и запущен ли прокси.";
}

std::string proxy_unresolved_text(const ProxyAddress& proxy, std::string_view variable) {
  return "Не найден прокси-сервер " + proxy.shown + ". Проверьте адрес прокси в настройке " + std::string(variable) + ".";
}

std::string proxy_credentials_text(const ProxyAddress& proxy, std::string_view variable) {
  // The two wordings part here: without credentials in the setting the player is asked to add
  // them, otherwise to check the ones given.
  if (!proxy.has_credentials)
    return "Прокси-сервер " + proxy.shown + " требует имя пользователя и пароль. Укажите их в настройке " +
           std::string(variable) + ".";
  return "Прокси-сервер " + proxy.shown + " не принял имя пользователя и пароль. Проверьте их в настройке " +
         std::string(variable) + ".";
}

std::string proxy_refused_site_text(const ProxyAddress& proxy, std::string_view site, long status) {
  std::string text = "Прокси-сервер " + proxy.shown + " не пропустил соединение с " + std::string(site);
  // A zero status means there was no CONNECT answer to quote, so the bracketed part is left out.
  if (status != 0) text += " (ответ " + std::to_string(status) + ")";
  return text + ". Проверьте, разрешает ли прокси доступ к этому сайту.";
}

std::string proxy_site_unreachable_text(const ProxyAddress& proxy, std::string_view site, long status) {
  std::string text = "Прокси-сервер " + proxy.shown + " не смог соединиться с " + std::string(site);
  if (status != 0) text += " (ответ " + std::to_string(status) + ")";
  return text + ". Проверьте подключение к интернету и разрешает ли прокси доступ к этому сайту.";
}

std::string proxy_failed_text(const ProxyAddress& proxy, std::string_view variable) {
  return "Прокси-сервер " + proxy.shown + " ответил ошибкой. Проверьте адрес прокси в настройке " + std::string(variable) +
         ".";
}

}  // namespace kvn::net
