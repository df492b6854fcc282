// The store's built-in settings now live with every other compiled-in value
// in builtin/values.h; this header only forwards to them.
#pragma once

#include "builtin/values.h"

namespace kvn::store::builtin {
using namespace kvn::builtin;
}  // namespace kvn::store::builtin
