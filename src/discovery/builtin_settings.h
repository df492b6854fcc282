// The discovery subsystem's built-in settings, in one place. The shipped
// program uses these values; tests hand the Title Update feed a
// configuration object with their own addresses instead (never an
// environment variable).
#pragma once

#include <cstdint>
#include <string_view>

namespace kvn::discovery::builtin {

// Live Editor's public version files, one per edition that has a feed.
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

// The launcher data folder's name under LOCALAPPDATA.
inline constexpr std::string_view kLauncherDataFolderName = "com.vantrel.launcher";

// Caps of the files read inside a game folder (installerdata.xml, the Steam
// application manifest, steam_appid.txt).
inline constexpr std::uint64_t kGameFileCap = 2 * 1024 * 1024;
// Cap of every other outside file discovery reads (Steam's library list,
// Epic manifests).
inline constexpr std::uint64_t kOutsideFileCap = 8 * 1024 * 1024;

}  // namespace kvn::discovery::builtin
