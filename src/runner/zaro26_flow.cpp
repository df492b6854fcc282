// The launch of a ZARO 26 package (ZARO 27 packages are handed on first).
#include "runner/runner_modes.h"
#include "runner/zaro27_flow.h"

namespace kvn::runner {

Status launch_zaro26_package(const RunnerContext& c) {
  if (c.manifest.is_object() && c.manifest.value("game", nlohmann::json()) == "ZARO27") return launch_zaro27_package(c);
  return fail(std::string(kLaunchModeMissing));
}

}  // namespace kvn::runner
