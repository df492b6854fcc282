#include "exe/run_application.h"

#include <cstdio>
#include <string_view>

#include "app/catalog_cli.h"
#include "runner/managed_run.h"

#ifdef KVN_HAVE_SHELL
#include <chrono>
#include <optional>

#include "app/catalog_dispatcher.h"
#include "app/commands.h"
#include "app/library_start_sweep.h"
#include "app/running_installs.h"
#include "platform/environment.h"
#include "platform/loadable_module.h"
#include "platform/memory.h"
#include "platform/thread_stack.h"
#include "shell/shell_module.h"
#endif

namespace kvn {

#ifdef KVN_HAVE_SHELL
namespace {

constexpr std::size_t kStartUpStack = 8 * 1024 * 1024;
// How long a closed window's process waits for a running install to stop
// and remove its work folder; the next start's sweep removes what is left.
constexpr std::chrono::seconds kInstallStopBound{3};

struct StartUp {
  std::optional<Result<shell::ApplicationContext>> context;
};

// The window's module, from the executable's own folder. Loading it is the
// first step of building the shell, so a missing, broken or foreign module
// is a shell that could not be built.
Result<const shell::ShellModule*> load_shell_module() {
  KVN_ASSIGN_OR_RETURN(std::filesystem::path exe, platform::current_exe_path());
  const std::filesystem::path file = exe.parent_path() / KVN_SHELL_MODULE_FILE;
  KVN_ASSIGN_OR_RETURN(platform::LoadableModule module, platform::load_module(file));
  KVN_ASSIGN_OR_RETURN(void* entry, module.symbol(shell::kShellModuleEntryName));
  const shell::ShellModule* table = reinterpret_cast<shell::ShellModuleEntry>(entry)();
  if (table == nullptr || !shell::shell_module_matches(*table))
    return fail(file.string() + ": the window module belongs to another build of the launcher");
  return table;
}

// The application context is built in one step that needs more stack than
// the main thread may offer, so it runs on a thread of its own.
Result<shell::ApplicationContext> build_context_on_large_stack(const shell::ShellModule& module) {
  StartUp start_up;
  auto ran = platform::run_with_stack(kStartUpStack, [&] { start_up.context = module.generate_app_context(); });
  if (!ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", ran.error().c_str());
    return fail("");
  }
  if (!start_up.context || !*start_up.context) {
    std::fprintf(stderr, "%s\nthe generated application context failed during its creation\n",
                 start_up.context ? start_up.context->error().c_str() : "the start-up thread ended early");
    return fail("");
  }
  return std::move(**start_up.context);
}

int run_desktop() {
  // On a thread of its own: the window does not wait for it.
  app::start_library_sweep();
  auto module = load_shell_module();
  if (!module) {
    std::fprintf(stderr, "failed to run KORVANE Launcher: %s\n", module.error().c_str());
    return 101;
  }
  const shell::ShellModule& shell_module = **module;
  auto handler = [spawn = shell_module.spawn_blocking](shell::Invocation call) {
    app::CommandHost host;
    host.spawn_blocking = [spawn](std::function<void()> job) {
      spawn([job = std::move(job)] {
        job();
        // What the job freed in its worker's arena would stay resident
        // (a thread arena gives memory back only from its top).
        platform::release_free_memory();
      });
    };
    host.send_channel = call.send_channel;
    return app::dispatch_command({.name = std::move(call.name), .args = std::move(call.args), .answer = call.answer},
                                 host);
  };

  auto context = build_context_on_large_stack(shell_module);
  if (!context) return 101;

  shell::ShellOptions options;
  // The page's local storage lives beside the launcher's other data.
  if (auto data_dir = app::app_data_dir()) options.website_data_dir = *data_dir / "webview";
  else std::fprintf(stderr, "the page's storage is not kept: %s\n", data_dir.error().c_str());

  if (auto ran = shell_module.run_shell(*context, handler, options); !ran) {
    std::fprintf(stderr, "failed to run KORVANE Launcher: %s\n", ran.error().c_str());
    return 101;
  }
  // The window is gone; an install it started stops at its next chunk or
  // step and removes its work folder before the process ends.
  (void)app::running_installs().stop_and_wait(kInstallStopBound);
  return 0;
}

}  // namespace
#endif

int run_application(int argc, char** argv) {
  // Only an exact, whole first argument selects a command-line way.
  if (auto code = runner::run_managed_play_mode(runner::RunnerArgs(argv, argv + argc))) return *code;
  if (argc > 1 && std::string_view(argv[1]) == "catalog-cli") return app::run_catalog_cli_mode(argc, argv);
#ifdef KVN_HAVE_SHELL
  return run_desktop();
#else
  std::fputs("The window is not available in this build.\n", stderr);
  return 101;
#endif
}

}  // namespace kvn
