/*
 * Runs the launcher's real window for a test program and counts what went wrong. A visit puts a
 * page-loaded callback on a copy of the shell's options, opens the window and blocks in its loop;
 * the callback runs a script, hands the JSON answer to the caller's check and closes the window,
 * which lets the visit return. Meanwhile the page's calls pass through a handler to the
 * application's commands, whose blocking jobs go to a pool. That pool and the failure count are
 * shared by the whole program.
 */
#include "shell/window_harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <glib.h>

namespace kvn::test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int failure_count = 0;
shell::WorkerPool pool;

}  // namespace

void check(bool ok, const std::string& what, const std::string& detail) {
  std::printf("%s %s%s\n", ok ? "ok  " : "FAIL", what.c_str(), ok || detail.empty() ? "" : (": " + detail).c_str());
  if (!ok) ++failure_count;
}

int failures() { return failure_count; }

fs::path write_offline_data(const fs::path& out) {
  const fs::path data_dir = out / "data" / "com.vantrel.launcher";
  fs::create_directories(data_dir);
  // Both streams are temporaries that close at the end of their statements, so the files are
  // complete before the folder is handed back.
  std::ofstream(data_dir / "cloud-catalog.json") << "false";
  std::ofstream(data_dir / "launcher-settings.json")
      << json{{"schemaVersion", 1},
              {"modsLibraryPath", (out / "Mods").string()},
              {"zaro26InstallPath", (out / "ZARO 26").string()},
              {"zaro27InstallPath", (out / "ZARO 27").string()}}
             .dump();
  return data_dir;
}

void time_out_after(unsigned seconds) {
  g_timeout_add_seconds(seconds, [](gpointer) -> gboolean {
    std::fprintf(stderr, "FAIL the window test timed out\n");
    // _Exit runs no destructors or exit handlers, so a thread that hangs cannot hold up the end.
    std::_Exit(1);
  }, nullptr);
}

Result<shell::ApplicationContext> make_app_context(const char* failure_prefix) {
  auto context = shell::generate_app_context(shell::frontend_assets());
  if (!context) std::fprintf(stderr, "%scontext: %s\n", failure_prefix, context.error().c_str());
  return context;
}

shell::WorkerPool& worker_pool() { return pool; }

app::CommandHost command_host(std::optional<fs::path> data_dir, std::function<void()> after_job) {
  app::CommandHost host;
  if (after_job)
    host.spawn_blocking = [after_job](std::function<void()> job) {
      // The job and after_job run one after the other on the same pool thread, so after_job finds
      // the job's work done; a job that throws skips it.
      pool.spawn([job = std::move(job), after_job] {
        job();
        after_job();
      });
    };
  else
    host.spawn_blocking = [](std::function<void()> job) { pool.spawn(std::move(job)); };
  if (data_dir) host.data_dir = [dir = *data_dir]() -> Result<fs::path> { return dir; };
  return host;
}

bool dispatch(const app::CommandHost& host, shell::Invocation call) {
  // A copy for this call: the channel belongs to it, and setting it in the shared host would mix
  // it up with other calls.
  app::CommandHost h = host;
  h.send_channel = call.send_channel;
  return app::dispatch_command({.name = std::move(call.name), .args = std::move(call.args), .answer = call.answer}, h);
}

shell::CommandHandler command_handler(app::CommandHost host) {
  return [host = std::move(host)](shell::Invocation call) { return dispatch(host, std::move(call)); };
}

void run_window(const shell::ApplicationContext& context, const shell::CommandHandler& handler,
                const shell::ShellOptions& options) {
  auto ran = shell::run_shell(context, handler, options);
  check(ran.has_value(), "the window opened and closed" + (ran ? std::string() : ": " + ran.error()));
}

void run_step(shell::ShellWindow& window, const char* script, std::function<void(const json&)> verify,
              const fs::path& screenshot) {
  window.run_script(script, [&window, verify, screenshot](Result<std::string> result) {
    // A failed script is counted and verify is skipped, but the window still closes below;
    // otherwise run_window would go on waiting.
    if (!result) check(false, "the page's script ran: " + result.error());
    else verify(json::parse(*result));
    if (screenshot.empty()) return window.close();
    window.save_snapshot(screenshot, [&window, screenshot](Status saved) {
      check(saved.has_value() && fs::file_size(screenshot) > 1000, "a screenshot was saved to " + screenshot.string());
      window.close();
    });
  });
}

void run_visit(const shell::ApplicationContext& context, const shell::ShellOptions& base,
               const shell::CommandHandler& handler, const char* script, std::function<void(const json&)> verify,
               const fs::path& screenshot) {
  shell::ShellOptions options = base;
  options.on_page_loaded = [script, verify, screenshot](shell::ShellWindow& window) {
    run_step(window, script, verify, screenshot);
  };
  run_window(context, handler, options);
}

std::optional<nlohmann::json> write_stand_in(const std::string& tool, const char* scenario, const fs::path& folder) {
  std::string program = tool;
  std::string where = folder.string();
  std::string name = scenario;
  char* argv[] = {program.data(), name.data(), where.data(), nullptr};
  gchar* printed = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // The first call fails when the program cannot be started, the second when it ended with an
  // error status.
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &printed, nullptr, &status, &error) ||
      !g_spawn_check_wait_status(status, &error)) {
    std::fprintf(stderr, "FAIL kvn-preview-data: %s\n", error ? error->message : "failed");
    if (error) g_error_free(error);
    g_free(printed);
    return std::nullopt;
  }
  nlohmann::json data = nlohmann::json::parse(printed);
  g_free(printed);
  g_setenv("LOCALAPPDATA", data.at("localAppData").get<std::string>().c_str(), TRUE);
  return data;
}

// page_waits(10000, 50) gives `ms = 10000` and `sleep(50)`. The time is compared after test() has
// run, so the test gets one try even with ms = 0.
std::string page_waits(int wait_ms, int poll_ms) {
  return R"JS(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const until = async (test, what, ms = )JS" +
         std::to_string(wait_ms) + R"JS() => {
      const end = performance.now() + ms;
      for (;;) {
        const v = await test();
        if (v) return v;
        if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep()JS" +
         std::to_string(poll_ms) + R"JS();
      }
    };
    const area = () => document.querySelector('.launcher-scroll');
)JS";
}

}  // namespace kvn::test
