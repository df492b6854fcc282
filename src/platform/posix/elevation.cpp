/*
 * Tells whether the process runs with root as its effective user.
 */
#include "platform/elevation.h"

#include <unistd.h>

namespace kvn::platform {

bool process_is_elevated() { return ::geteuid() == 0; }

}  // namespace kvn::platform
