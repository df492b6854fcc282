// The two Tarsa Mod Manager modes; the game launches live in their own files.
#include "runner/runner_modes.h"

#include "runner/mod_manager_modes.h"

namespace kvn::runner {

Status launch_with_packaged_mod_manager(const RunnerContext& context) {
  return launch_with_packaged_mod_manager(context.args, context.package, context.exe, context.product,
                                          context.live_editor, context.manifest, context.profile);
}

Status launch_with_own_mod_manager(const RunnerContext& context) {
  return run_own_mod_manager_mode(context.package, context.product, context.live_editor, context.manifest);
}

}  // namespace kvn::runner
