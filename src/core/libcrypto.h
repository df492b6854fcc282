// The process's one handle on libcrypto, opened on first use: the file the
// build found beside the OpenSSL headers, so its ABI is what callers' tables
// expect.
#pragma once

#include "core/system_library.h"

namespace kvn::core {

SystemLibrary& libcrypto();

}  // namespace kvn::core
