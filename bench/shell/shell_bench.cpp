// How long the window takes from its creation until the page's first frame
// is painted, for the launcher's shell (embedded assets, bridge, policy) and,
// in the same run, for a bare WebKitGTK window loading a one-line page.
// "Painted" is the same test in both: two animation frames after the load.
// On a machine without a GPU the shell draws on the CPU, so the bare window
// is measured a second time drawing on the CPU too: that pair shows what
// the page itself costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_context.h"
#include "shell/shell.h"

namespace {

constexpr const char* kAfterPaint =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;";

void BM_ShellFirstPaint(benchmark::State& state) {
  auto context = kvn::shell::generate_app_context(kvn::shell::frontend_assets());
  if (!context) return state.SkipWithError(context.error().c_str());
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    kvn::shell::ShellOptions options;
    options.on_page_loaded = [&](kvn::shell::ShellWindow& window) {
      window.run_script(kAfterPaint, [&](kvn::Result<std::string>) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        window.close();
      });
    };
    auto ran = kvn::shell::run_shell(*context, [](kvn::shell::Invocation) { return false; }, options);
    if (!ran) return state.SkipWithError(ran.error().c_str());
    state.SetIterationTime(seconds);
  }
}

struct Bare {
  GtkWidget* window = nullptr;
  std::chrono::steady_clock::time_point start;
  double seconds = 0;
};

void bare_first_paint(benchmark::State& state, bool on_cpu) {
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  for (auto _ : state) {
    Bare bare;
    bare.start = std::chrono::steady_clock::now();
    bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(bare.window), 1200, 760);
    WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
    WebKitSettings* settings = webkit_settings_new();
    if (on_cpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(web_context);
    gtk_container_add(GTK_CONTAINER(bare.window), view);
    g_signal_connect(bare.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       webkit_web_view_call_async_javascript_function(
                           v, kAfterPaint, -1, nullptr, nullptr, nullptr, nullptr,
                           [](GObject* source, GAsyncResult* result, gpointer data) {
                             auto* b = static_cast<Bare*>(data);
                             JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                                 WEBKIT_WEB_VIEW(source), result, nullptr);
                             if (value != nullptr) g_object_unref(value);
                             b->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - b->start).count();
                             gtk_widget_destroy(b->window);
                           },
                           data);
                     }),
                     &bare);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>KORVANE</p>", "http://localhost/");
    gtk_widget_show_all(bare.window);
    gtk_main();
    state.SetIterationTime(bare.seconds);
  }
}

void BM_BareWebKitFirstPaint(benchmark::State& state) { bare_first_paint(state, false); }
void BM_BareWebKitFirstPaintOnCpu(benchmark::State& state) { bare_first_paint(state, true); }

}  // namespace

BENCHMARK(BM_BareWebKitFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWebKitFirstPaintOnCpu)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
