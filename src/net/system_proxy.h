// The system's proxy as libcurl finds it (the proxy variables, NO_PROXY
// honoured), read again here so that a failure can be told to the player as
// the proxy's and no text ever carries what the setting holds beyond its
// address: a proxy's user name and password stay out of every message.
//
//   if (auto setting = net::system_proxy_for("https://example.test/x")) {
//     auto address = net::read_proxy_address(setting->value);
//     if (!address) return fail(net::proxy_unreadable_text(setting->variable));
//   }
//   log(net::without_proxy_secrets(curl_text, "Couldn't connect to server"));
//
// libcurl still decides which proxy an exchange uses; this reading only
// names it. Where the two could differ (an unusual NO_PROXY entry), the
// worst outcome is a message that blames the proxy wrongly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvn::net {

// The proxy variable that applies to an address, and its value as set.
struct ProxySetting {
  std::string variable;  // "HTTPS_PROXY", "https_proxy", "ALL_PROXY", ...
  std::string value;
};

// The proxy libcurl uses for `url`: "<scheme>_proxy" (then upper case,
// except for http), else all_proxy / ALL_PROXY; nothing when none is set,
// the value is empty, or no_proxy / NO_PROXY lists the host.
[[nodiscard]] std::optional<ProxySetting> system_proxy_for(std::string_view url);

// A proxy setting as libcurl reads it, shown without its user information.
struct ProxyAddress {
  std::string shown;  // "http://127.0.0.1:3128", "socks5h://[::1]:1080"
  bool has_credentials = false;
};

// Nothing when libcurl cannot use the value: it does not parse as an
// address (a "@" or "/" left unencoded in the password) or its scheme is
// not a proxy's (http, https, socks, socks4, socks4a, socks5, socks5h).
[[nodiscard]] std::optional<ProxyAddress> read_proxy_address(std::string_view value);

// `text` with every quoted proxy setting shown as its address only; when a
// proxy's user name or password would still be in it, `fallback` instead.
[[nodiscard]] std::string without_proxy_secrets(std::string text, std::string_view fallback);

// The player's texts for the proxy's faults. `variable` names the setting
// to check, never its value.
[[nodiscard]] std::string proxy_unreadable_text(std::string_view variable);
[[nodiscard]] std::string proxy_unreachable_text(const ProxyAddress& proxy, std::string_view variable);
[[nodiscard]] std::string proxy_unresolved_text(const ProxyAddress& proxy, std::string_view variable);
[[nodiscard]] std::string proxy_credentials_text(const ProxyAddress& proxy, std::string_view variable);
// The proxy would not let the exchange through to `site` ("сайтом host:port"),
// or could not reach it; `status`: its answer to CONNECT, 0 for SOCKS.
[[nodiscard]] std::string proxy_refused_site_text(const ProxyAddress& proxy, std::string_view site, long status);
[[nodiscard]] std::string proxy_site_unreachable_text(const ProxyAddress& proxy, std::string_view site, long status);
[[nodiscard]] std::string proxy_failed_text(const ProxyAddress& proxy, std::string_view variable);

}  // namespace kvn::net
