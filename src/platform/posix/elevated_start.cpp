// No elevation prompt exists here: nothing is started elevated and no token
// counts as limited.
#include "platform/elevated_start.h"

namespace kvn::platform {

ElevatedStart start_elevated(const std::filesystem::path&, const std::string&, const std::filesystem::path&, bool,
                             bool) {
  return {.started = false, .pid = 0, .windows_error = kWindowsErrorNotSupported};
}

bool token_is_limited() { return false; }

}  // namespace kvn::platform
