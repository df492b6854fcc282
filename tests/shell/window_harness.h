// What the programs that drive the launcher's real window under a virtual
// display share: counted checks, an offline data folder, a time-out, the
// shell's context, the application commands with their worker pool, and a
// visit of the page (a script, its answer checked, a screenshot, the window
// closed).
//
//   kvn::test::time_out_after(90);
//   auto context = kvn::test::make_app_context("FAIL ");
//   if (!context) return 1;
//   auto handler = kvn::test::command_handler(kvn::test::command_host(data_dir));
//   kvn::test::run_visit(*context, options, handler, kScript, verify, out / "window.png");
//   std::printf("%d failed\n", kvn::test::failures());
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "core/result.h"
#include "shell/app_context.h"
#include "shell/shell.h"
#include "shell/worker_pool.h"

namespace kvn::test {

// Prints "ok  " or "FAIL" and what was checked, with `detail` after a
// failure when there is one; failures are counted.
void check(bool ok, const std::string& what, const std::string& detail = {});
int failures();

// An offline data folder under <out>/data: the cloud catalog off and both
// game folders saved (in `out`), so the "state" reply reaches no service and
// runs no drive scan. Answers the launcher's own folder in it.
std::filesystem::path write_offline_data(const std::filesystem::path& out);

// Writes the stand-in `scenario` of kvn-preview-data (`tool`) into `folder`
// and points LOCALAPPDATA at its data; answers what the tool printed (its
// paths and releases), or nothing after printing the failure.
std::optional<nlohmann::json> write_stand_in(const std::string& tool, const char* scenario,
                                             const std::filesystem::path& folder);

// Nothing may keep the program waiting for ever: once `seconds` have passed
// on the main loop it ends with a failure.
void time_out_after(unsigned seconds);

// The shell's context with the embedded page; a failure is also printed to
// standard error as "<failure_prefix>context: <text>".
Result<shell::ApplicationContext> make_app_context(const char* failure_prefix);

// The pool the commands' blocking jobs run on, one for the program.
shell::WorkerPool& worker_pool();

// The application commands over `data_dir` (the launcher's own folder when
// nullopt), each blocking job on the worker pool and followed there by
// `after_job` when it is given.
app::CommandHost command_host(std::optional<std::filesystem::path> data_dir, std::function<void()> after_job = {});

// One call of the page to the application commands of `host`, their channel
// messages going to the call's channel.
bool dispatch(const app::CommandHost& host, shell::Invocation call);
shell::CommandHandler command_handler(app::CommandHost host);

// Opens the window and runs its loop until it is closed; checks that it did.
void run_window(const shell::ApplicationContext& context, const shell::CommandHandler& handler,
                const shell::ShellOptions& options);

// Runs `script` in the page, hands its answer to `verify`, saves a
// screenshot to `screenshot` (none when empty), then closes the window.
void run_step(shell::ShellWindow& window, const char* script, std::function<void(const nlohmann::json&)> verify,
              const std::filesystem::path& screenshot);

// A window of its own for one step, run once the page has loaded.
void run_visit(const shell::ApplicationContext& context, const shell::ShellOptions& base,
               const shell::CommandHandler& handler, const char* script,
               std::function<void(const nlohmann::json&)> verify, const std::filesystem::path& screenshot);

// The waits a program's page helpers start with, as script text to put at
// the top of their block: sleep(ms), frame() (the next frame), until(test,
// what, ms = wait_ms) (awaits test() every poll_ms until it gives a true
// value, which it returns, or throws after ms naming `what`) and area()
// (the page's scroll area).
std::string page_waits(int wait_ms, int poll_ms);

}  // namespace kvn::test
