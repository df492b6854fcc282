// The store subsystem's built-in settings, in one place: the distribution
// service's origin and the key that signs the service's catalogs. The
// shipped program uses these values; tests hand the service client and the
// store listing a configuration object with their own instead (never an
// environment variable).
#pragma once

#include <cstddef>
#include <string_view>

namespace kvn::store::builtin {

// The distribution service's origin (https, no path).
inline constexpr std::string_view kServiceBaseAddress = "https://api.korvane.app";

// The Ed25519 public key (64 hexadecimal characters) that signs the
// catalogs the service hands out with download tickets.
inline constexpr std::string_view kCatalogPublisherKey =
    "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";

// Time-outs of the service client, in seconds.
inline constexpr long kServiceConnectTimeoutSeconds = 15;
inline constexpr long kServiceClientTimeoutSeconds = 1200;
inline constexpr long kServiceRequestTimeoutSeconds = 35;

// A successful service answer is read into memory up to this size.
inline constexpr std::size_t kServiceBodyCap = 8 * 1024 * 1024;

// Releases of one listing.
inline constexpr std::size_t kMaxListingReleases = 1000;

}  // namespace kvn::store::builtin

namespace kvn::store::builtin {

// The membership service's sign-in host, in lower case: sign-in and
// checkout pages handed out by the service are opened only on this host.
inline constexpr std::string_view kMembershipSignInHost = "www.patreon.com";
// The product web site's root, and the membership page on the membership
// service's host: the two community links.
inline constexpr std::string_view kProductWebSite = "https://korvane.app";
inline constexpr std::string_view kMembershipPage = "https://www.patreon.com/c/KORVANE/membership";

}  // namespace kvn::store::builtin
