// Every value compiled into the launcher, in one place: its identity, the
// distribution service, the self-updater, the Title Update feeds, the Steam
// application ids, the prepared loader, and the caps and time-outs that go
// with them. The version itself comes from CMake (builtin/version.h).
//
// The shipped program uses these; tests hand each subsystem a configuration
// object with values of their own (never an environment variable).
//
// PLACEHOLDER marks a value that stands in until the product's real one is
// known: the program works with it, but it names no real server or key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "builtin/version.h"

namespace kvn::builtin {

// ---- Identity ----------------------------------------------------------------

inline constexpr std::string_view kProductName = "KORVANE Launcher";
// The application's identifier, also the launcher data folder's name under
// LOCALAPPDATA.
inline constexpr std::string_view kAppIdentifier = "com.vantrel.launcher";
inline constexpr std::string_view kLauncherDataFolderName = kAppIdentifier;

// ---- The distribution service ----------------------------------------------

// PLACEHOLDER: the service's origin (https, no path).
inline constexpr std::string_view kServiceBaseAddress = "https://api.korvane.app";

// PLACEHOLDER: the Ed25519 public key (64 hexadecimal characters) that signs
// the catalogs the service hands out with download tickets.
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

// JSON values a successful service answer may hold. The largest answer is a
// listing of 1000 releases: an entry's ten keys, its metadata's nineteen and
// a changes summary of some two hundred values each. A value costs up to
// about 160 bytes of memory however few bytes of text it takes ({} as an
// object's member), so the count keeps any answer under some 40 MB parsed,
// where 8 MiB of small values would otherwise cost half a gigabyte.
inline constexpr std::size_t kServiceReplyValues = 250'000;

// ---- The self-updater --------------------------------------------------------

// PLACEHOLDER hosts: the manifests, asked in this order: the distribution
// service, then the product web site under its former name.
inline constexpr std::string_view kUpdateEndpoints[] = {
    "https://api.korvane.app/v1/launcher/update",
    "https://vantrel.app/api/launcher/update",
};

// PLACEHOLDER hosts that may serve an installer, compared whole: the
// distribution service (under "/downloads/launcher/"), and the product web
// site under its current and former names (under "/downloads/").
inline constexpr std::string_view kUpdateDistributionHost = "api.korvane.app";
inline constexpr std::string_view kUpdateSiteHost = "korvane.app";
inline constexpr std::string_view kUpdateFormerSiteHost = "vantrel.app";

// PLACEHOLDER: the minisign public key (base64 of the two-line public-key
// file). It was made for this source tree and its secret half was not kept;
// the release key goes here. No secret of any key is ever in the source.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMEZFM0IwOTRBQkQzNjMwMQpSV1FCWTlPcmxMRGpEeWJkSUNDZG4zTWNpb0JpbjRPZ0VuZmRD"
    "SjFyV0tRQXROQWN3cWRTczkwVAo=";

// Switches of the installer's passive mode: progress shown, no questions.
inline constexpr std::string_view kInstallerSwitches[] = {"/P", "/UPDATE"};

// ---- The Title Update feeds ---------------------------------------------------

// PLACEHOLDER: Live Editor's public version files, one per edition that has a feed.
inline constexpr std::string_view kZaro26FeedAddress = "https://liveeditor.tarsa.app/zaro26/version.json";
inline constexpr std::string_view kZaro27FeedAddress = "https://liveeditor.tarsa.app/zaro27/version.json";

inline constexpr std::string_view kFeedUserAgent = "KORVANE-Launcher";
inline constexpr std::uint64_t kFeedBodyCap = 524288;  // 512 KiB
inline constexpr long kFeedTimeoutMs = 8000;

// A refresh is due when the table is older than this...
inline constexpr std::uint64_t kFeedFreshSeconds = 21600;  // 6 hours
// ...and is started at most once per edition in this span.
inline constexpr std::uint64_t kFeedRetrySeconds = 1800;  // 30 minutes
// A cached table whose fetch time lies further ahead than this is treated
// as stale: a clock set back must not keep a table fresh for years.
inline constexpr std::uint64_t kFeedFutureToleranceSeconds = 86400;

// Members of a feed or cache object looked at.
inline constexpr std::size_t kFeedMemberLimit = 500;

// ---- Game folders and other outside files ---------------------------------------

// Caps of the files read inside a game folder (installerdata.xml, the Steam
// application manifest, steam_appid.txt).
inline constexpr std::uint64_t kGameFileCap = 2 * 1024 * 1024;
// Cap of every other outside file discovery reads (Steam's library list,
// Epic manifests).
inline constexpr std::uint64_t kOutsideFileCap = 8 * 1024 * 1024;

// PLACEHOLDER: the decimal Steam application ids of the editions Steam sells
// (ZARO 27 is not published on Steam and has none).
inline constexpr std::string_view kZaro24SteamAppId = "3104240";
inline constexpr std::string_view kZaro25SteamAppId = "3104250";
inline constexpr std::string_view kZaro26SteamAppId = "3104260";

// ---- Prepared launches --------------------------------------------------------

// PLACEHOLDER (the digest of a stand-in, not of a real CryptBase.dll):
// SHA-256 of the accepted mod loader, 64 lower-case hexadecimal characters.
// A descriptor's loaderSha256 must equal it, and a CryptBase.dll beside the
// game is "ours" exactly when its digest does.
inline constexpr std::string_view kExpectedLoaderSha256 =
    "31356351ef5bc31cc26e8ce63e113881ed482f95a0b2b676849b45908b939052";

// PLACEHOLDER: the read-only fingerprint of the installation the one earlier
// v2 release runs on, whose recorded fingerprint cannot match it.
inline constexpr std::string_view kLegacyInstallationFingerprint =
    "3734a1c9b1a9fd38be6953bc604b60bbe917e772c2a85420f42d2eefc79fbc13";

// PLACEHOLDER: that legacy release's descriptor, compared as a JSON value
// (2,065 bytes).
inline constexpr std::string_view kLegacyDescriptorText = R"json({
  "schema": "kvn.prepared-zaro26.v2",
  "gameFingerprint": "61ec7c8f039abf368b6c7f227022fc68f1ee16a7d34699245183aeb2adfbfb89",
  "modSha256": "2e12f872c0373d11fb0eb2d36dd85d715b2e84d345bfa228d2d0c5794ab07fd1",
  "files": [
    {"path": "Data/Win32/globals.toc", "bytes": 1482113, "sha256": "84328abc60ce0cf4d47196b609146605b5c52913a3896b31720f39eeac20ff67"},
    {"path": "Data/Win32/superbundlelayout/zaro_installpackage_00/cas_01.cas", "bytes": 268435456, "sha256": "4b3f19d0e60148a6c6ef900ba3540a2b199088a82130e0997d9ba0bab0f2710e"},
    {"path": "Data/Win32/superbundlelayout/zaro_installpackage_00/cas_02.cas", "bytes": 73400320, "sha256": "ed257ea54760abcd03e10a03d2274a808eee56ee5a7ce4c080aa4fdc2e2b7ce8"},
    {"path": "Patch/Win32/globals.toc", "bytes": 214786, "sha256": "1da681fdf342726c2deaa4098860155ef431eea95426c12941e9090d63bf0959"},
    {"path": "Patch/Win32/superbundlelayout/zaro_installpackage_00/cas_01.cas", "bytes": 125829120, "sha256": "d296a19ebf97d8d0dc16ad655f3cf86cc4fc9446a8d13272c0791f11d66aacad"},
    {"path": "Patch/Win32/superbundlelayout/zaro_installpackage_00/cas_02.cas", "bytes": 31457280, "sha256": "fda0b1b1bde01801d0b690f732285f77910ce7152e9abe8192b0ba039068e029"}
  ],
  "baselineSupport": [
    {"path": "Data/chunkmanifest", "bytes": 18944, "sha256": "0ebe95d89ee14a7e5210e7a69af0c770ee4a09fb1d02df4582bb201a94b196ca"},
    {"path": "Data/initfs_Win32", "bytes": 524711, "sha256": "1818b3136c59c1bd6a020e9f3771087eefabda14c0502792aa30def985731346"},
    {"path": "Data/locale.ini", "bytes": 113, "sha256": "b0f7102e8f3ef1ba50857448dc4d6fe6ce24f7327a56a72cd8019df4cef0b90c"},
    {"path": "Patch/initfs_win32", "bytes": 529330, "sha256": "055d693ec4ffb8bf35a34cd992dba606ffc96696d90d9c24a4aca29192f555af"}
  ],
  "legacyFiles": 6,
  "loaderSha256": "31356351ef5bc31cc26e8ce63e113881ed482f95a0b2b676849b45908b939052",
  "compiler": "kvn-prepare 0.9.2-rc.1 (hoarfell runtime 3.1.0, Title Update 4); six archives compiled from the mod file against the Steam build of this release, long before portable baselines existed."
})json";

// The membership service's sign-in host, in lower case: sign-in and
// checkout pages handed out by the service are opened only on this host.
inline constexpr std::string_view kMembershipSignInHost = "www.patreon.com";
// The product web site's root, and the membership page on the membership
// service's host: the two community links.
inline constexpr std::string_view kProductWebSite = "https://korvane.app";
inline constexpr std::string_view kMembershipPage = "https://www.patreon.com/c/KORVANE/membership";

}  // namespace kvn::builtin
