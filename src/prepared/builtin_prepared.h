// The built-in values of prepared launches now live with every other
// compiled-in value in builtin/values.h; this header only forwards to them.
#pragma once

#include "builtin/values.h"

namespace kvn::prepared {

using builtin::kExpectedLoaderSha256;
using builtin::kLegacyDescriptorText;
using builtin::kLegacyInstallationFingerprint;

}  // namespace kvn::prepared
