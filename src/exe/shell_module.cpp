// The window module's one export: the shell, the embedded page and the
// window's worker pool behind the table the launcher checks and calls.
#include "shell/app_context.h"
#include "shell/shell.h"
#include "shell/shell_module.h"
#include "shell/worker_pool.h"

namespace {

using namespace kvn;

Result<shell::ApplicationContext> generate_context() { return shell::generate_app_context(shell::frontend_assets()); }

Status run(const shell::ApplicationContext& context, shell::CommandHandler handler, const shell::ShellOptions& options) {
  return shell::run_shell(context, std::move(handler), options);
}

// Blocking command bodies run on this pool; its threads outlive no one who
// needs them (the process ends with the window).
void spawn_blocking(std::function<void()> job) {
  static shell::WorkerPool pool;
  pool.spawn(std::move(job));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const kvn::shell::ShellModule* kvn_shell_module() {
  static const kvn::shell::ShellModule module{
      .generate_app_context = &generate_context,
      .run_shell = &run,
      .spawn_blocking = &spawn_blocking,
  };
  return &module;
}
