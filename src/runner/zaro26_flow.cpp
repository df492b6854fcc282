// The launch of a ZARO 26 package (ZARO 27 packages are handed on first).
#include "runner/runner_modes.h"
#include "runner/zaro27_flow.h"

namespace kvn::runner {

Status launch_zaro26_package(const RunnerContext&) { return fail(std::string(kLaunchModeMissing)); }

}  // namespace kvn::runner
