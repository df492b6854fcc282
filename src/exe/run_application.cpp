#include "exe/run_application.h"

#include <cstdio>
#include <string_view>

#include "app/catalog_cli.h"
#include "runner/managed_run.h"

#ifdef KVN_HAVE_SHELL
#include <optional>

#include "app/catalog_dispatcher.h"
#include "app/commands.h"
#include "platform/thread_stack.h"
#include "shell/app_context.h"
#include "shell/shell.h"
#include "shell/worker_pool.h"
#endif

namespace kvn {

#ifdef KVN_HAVE_SHELL
namespace {

constexpr std::size_t kStartUpStack = 8 * 1024 * 1024;

struct StartUp {
  std::optional<Result<shell::ApplicationContext>> context;
};

// The application context is built in one step that needs more stack than
// the main thread may offer, so it runs on a thread of its own.
Result<shell::ApplicationContext> build_context_on_large_stack() {
  StartUp start_up;
  auto ran = platform::run_with_stack(
      kStartUpStack, [&] { start_up.context = shell::generate_app_context(shell::frontend_assets()); });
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
  // Blocking command bodies run on this pool; its threads outlive no one
  // who needs them (the process ends with the window).
  static shell::WorkerPool pool;
  auto handler = [](shell::Invocation call) {
    app::CommandHost host;
    host.spawn_blocking = [](std::function<void()> job) { pool.spawn(std::move(job)); };
    host.send_channel = call.send_channel;
    return app::dispatch_command({.name = std::move(call.name), .args = std::move(call.args), .answer = call.answer},
                                 host);
  };

  auto context = build_context_on_large_stack();
  if (!context) return 101;

  shell::ShellOptions options;
  // The page's local storage lives beside the launcher's other data.
  if (auto data_dir = app::app_data_dir()) options.website_data_dir = *data_dir / "webview";
  else std::fprintf(stderr, "the page's storage is not kept: %s\n", data_dir.error().c_str());

  if (auto ran = shell::run_shell(*context, handler, options); !ran) {
    std::fprintf(stderr, "failed to run KORVANE Launcher: %s\n", ran.error().c_str());
    return 101;
  }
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
