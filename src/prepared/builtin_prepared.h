// The built-in values of prepared launches, in one place: the digest of the
// one accepted prepared mod loader, and the fingerprint and descriptor of
// the one earlier v2 release whose recorded fingerprint cannot match any
// installation it really runs on.
#pragma once

#include <string_view>

namespace kvn::prepared {

// SHA-256 of the accepted CryptBase.dll, 64 lower-case hexadecimal
// characters. A descriptor's loaderSha256 must equal it, and a
// CryptBase.dll beside the game is "ours" exactly when its digest does.
inline constexpr std::string_view kExpectedLoaderSha256 =
    "31356351ef5bc31cc26e8ce63e113881ed482f95a0b2b676849b45908b939052";

// The read-only fingerprint of the installation the legacy v2 release runs on.
inline constexpr std::string_view kLegacyInstallationFingerprint =
    "3734a1c9b1a9fd38be6953bc604b60bbe917e772c2a85420f42d2eefc79fbc13";

// The legacy release's descriptor, compared as a JSON value (2,065 bytes).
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

}  // namespace kvn::prepared
