// The one reader of web addresses (libcurl's URL parser) for every caller:
// the parts of an absolute address, the "https, or http to this machine"
// rule, references resolved against a base, and path segments encoded.
//
//   KVN_ASSIGN_OR_RETURN(net::AddressParts p, net::parse_address_parts(text));
//   if (p.has_query || p.has_fragment) return fail("...");
//
// Scheme and host come out lower-cased, so comparing them is comparing
// without regard to letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kvn::net {

// A parsed absolute address: lower-case scheme, lower-case host as written
// in the address (IPv6 in brackets), and the normalised address text.
struct WebAddress {
  std::string scheme;
  std::string host;
  std::string text;
};

// Every part of an absolute address.
struct AddressParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 in brackets
  std::string port;    // the scheme's default filled in
  std::string path;    // "/" at least
  std::string text;    // the normalised address
  std::optional<std::string> user;  // present, possibly empty ("https://@host/")
  bool has_password = false;
  // Present even when empty: "…?" has a query and "…#" has a fragment.
  bool has_query = false;
  bool has_fragment = false;

  // A user name that is not empty, a password, a query or a fragment.
  [[nodiscard]] bool has_extras() const {
    return (user && !user->empty()) || has_password || has_query || has_fragment;
  }
};

// The URL reader's description of the fault for text that is not an
// absolute address (a NUL byte is never one).
[[nodiscard]] Result<AddressParts> parse_address_parts(std::string_view text);
[[nodiscard]] Result<WebAddress> parse_web_address(std::string_view text);

// Whether `host` (lower case) is this machine: "[::1]", "127.0.0.1" or "localhost".
[[nodiscard]] bool is_loopback_host(std::string_view host);
// https anywhere; http only with a loopback host.
[[nodiscard]] bool is_https_or_local_url(const WebAddress& address);

// The address as a browser should be handed it: lower-case scheme and host,
// an empty user name dropped, the scheme's default port left out.
[[nodiscard]] Result<std::string> normalised_address(std::string_view text);

// `reference` (absolute, or relative such as "/v1/x" or "a/b") resolved
// against the absolute address `base`, normalised ("." and ".." removed).
[[nodiscard]] Result<AddressParts> resolve_address(std::string_view base, std::string_view reference);

// One path segment percent-encoded (everything but unreserved characters),
// so "/", "?", "#" and "%2e%2e" stay inside the segment.
[[nodiscard]] Result<std::string> encode_path_segment(std::string_view segment);

// The address with no user name, password or login options, for showing:
// "https://user:secret@host/a" becomes "https://host/a". Text that is not
// an address comes back empty (it cannot be told what to leave out).
[[nodiscard]] std::string without_user_info(std::string_view address);

// How long an address shown in a message may be; a server-chosen one can
// be of any length.
inline constexpr std::size_t kShownAddressBytes = 200;

// The address as a message shows it: whole when short, else its first
// kShownAddressBytes bytes (never splitting a character) and "…".
[[nodiscard]] std::string shown_address(std::string_view address);

}  // namespace kvn::net
