#include "runner/zaro27_flow.h"

namespace kvn::runner {

Status launch_zaro27_package(const RunnerContext&) { return fail(std::string(kLaunchModeMissing)); }

}  // namespace kvn::runner
