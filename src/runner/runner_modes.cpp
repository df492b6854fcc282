// The modes this build does not carry yet answer with a clear refusal
// before changing anything.
#include "runner/runner_modes.h"

namespace kvn::runner {

Status launch_zaro26_package(const RunnerContext&) { return fail(std::string(kLaunchModeMissing)); }

Status launch_with_packaged_mod_manager(const RunnerContext&) {
  return fail(std::string(kPackagedManagerModeMissing));
}

Status launch_with_own_mod_manager(const RunnerContext&) { return fail(std::string(kOwnManagerModeMissing)); }

}  // namespace kvn::runner
