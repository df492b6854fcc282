// The launch of a ZARO 27 package: the editor's configuration and launch
// parameters, the loader, and the watch until the game ends.
#pragma once

#include "core/result.h"
#include "runner/runner_modes.h"

namespace kvn::runner {

[[nodiscard]] Status launch_zaro27_package(const RunnerContext& context);

}  // namespace kvn::runner
