// The self-updater's built-in settings now live with every other
// compiled-in value in builtin/values.h (the version in builtin/version.h);
// this header only forwards to them.
#pragma once

#include "builtin/values.h"

namespace kvn::app {

// The running launcher's version, compared with the announced one.
inline constexpr std::string_view kLauncherVersion = builtin::kAppVersion;
using builtin::kInstallerSwitches;
using builtin::kUpdateDistributionHost;
using builtin::kUpdateEndpoints;
using builtin::kUpdateFormerSiteHost;
using builtin::kUpdatePublicKey;
using builtin::kUpdateSiteHost;

}  // namespace kvn::app
