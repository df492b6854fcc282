// The self-updater's built-in settings: where the update manifests are asked
// for, which hosts may serve an installer, and the minisign public key that
// every downloaded installer must verify against. The window shell's
// configuration publishes the same values to the page's updater entry.
#pragma once

#include <string_view>

namespace kvn::app {

// The running launcher's version, compared with the announced one.
inline constexpr std::string_view kLauncherVersion = "0.1.33";

// The distribution service, then the product web site under its former name.
inline constexpr std::string_view kUpdateEndpoints[] = {
    "https://api.korvane.app/v1/launcher/update",
    "https://vantrel.app/api/launcher/update",
};

// Hosts that may serve an installer, compared whole: the distribution
// service (under "/downloads/launcher/"), and the product web site under its
// current and former names (under "/downloads/").
inline constexpr std::string_view kUpdateDistributionHost = "api.korvane.app";
inline constexpr std::string_view kUpdateSiteHost = "korvane.app";
inline constexpr std::string_view kUpdateFormerSiteHost = "vantrel.app";

// The minisign public key (base64 of the two-line public-key file). Its
// secret half is held by whoever signs releases, never by this source tree.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMEZFM0IwOTRBQkQzNjMwMQpSV1FCWTlPcmxMRGpEeWJkSUNDZG4zTWNpb0JpbjRPZ0VuZmRD"
    "SjFyV0tRQXROQWN3cWRTczkwVAo=";

// Switches of the passive install mode: progress shown, no questions.
inline constexpr std::string_view kInstallerSwitches[] = {"/P", "/UPDATE"};

}  // namespace kvn::app
