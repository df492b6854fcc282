// The page's memory in the real window under repeated use, under a virtual
// display: after warm-up rounds of language switches (there and back) and
// page switches (home, library, home), as many rounds again must not grow
// the web process beyond a bound. A leak of the size once measured (every
// font of the page made anew at each language switch and never freed, some
// 0.7 MB a switch) grows it by tens of megabytes over these rounds; the
// bound leaves room for what the engine holds for a while without a leak.
// Counts of actions, not time: each step waits for what it brings.
//
//   window_memory <output folder>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "shell/window_harness.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using kvn::test::check;

constexpr int kWarmUpRounds = 40;
constexpr int kRounds = 40;
// The growth allowed over kRounds after the warm-up, in kB. With the leak
// once measured it was some 56 MB; without it, within 10 MB either way.
constexpr long kBoundKb = 24 * 1024;

// ROUNDS rounds of a language switch there and back and a visit of the
// library; answers the texts seen, to show each step took effect.
const char* kRoundScript = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, ok) => {
    for (let i = 0; i < 800; i++) { if (ok()) return; await sleep(25); }
    throw new Error(`no ${what}`);
  };
  const heading = () => document.querySelector('h1.page-title')?.textContent ?? '';
  const nav = (i) => document.querySelectorAll('.sb-nav-item')[i].click();
  await until('the home page', () => heading() === 'Главная' && document.querySelector('.sb-nav-item'));
  const seen = new Set();
  for (let round = 0; round < ROUNDS; round++) {
    document.querySelector('.language-switch button[aria-label="English"]').click();
    await until('the English heading', () => heading() === 'Home');
    seen.add(`${heading()} ${document.body.lang || document.documentElement.lang}`);
    nav(1);
    await until('the library', () => heading() === 'Library');
    document.querySelector('.language-switch button[aria-label="Русский"]').click();
    await until('the Russian heading', () => heading() === 'Библиотека');
    seen.add(`${heading()} ${document.body.lang || document.documentElement.lang}`);
    nav(0);
    await until('the home page again', () => heading() === 'Главная');
  }
  return [...seen].sort();
)JS";

long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return 0;
}

// The web processes among this process's own children (from its threads'
// children lists): no other process of the machine is looked at.
long web_process_kb() {
  long total = 0;
  const fs::path tasks = "/proc/" + std::to_string(getpid()) + "/task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind("WebKitWebProces", 0) == 0) total += status_kb(child, "VmRSS");
    }
  }
  return total;
}

std::string rounds_script(int rounds) { return "const ROUNDS = " + std::to_string(rounds) + ";\n" + kRoundScript; }

struct Run {
  kvn::shell::ShellWindow* window = nullptr;
  long warm_kb = 0;
};

// The smallest of a few readings half a second apart, the page at rest: a
// reading taken just before the script engine collects is higher by what
// it has not collected yet.
void settled_kb(std::function<void(long)> done) {
  struct Sampling {
    std::function<void(long)> done;
    long least = 0;
    int left = 8;
  };
  g_timeout_add(500, [](gpointer data) -> gboolean {
    auto* s = static_cast<Sampling*>(data);
    const long now = web_process_kb();
    if (s->least == 0 || (now > 0 && now < s->least)) s->least = now;
    if (--s->left > 0) return G_SOURCE_CONTINUE;
    s->done(s->least);
    delete s;
    return G_SOURCE_REMOVE;
  }, new Sampling{std::move(done)});
}

// After the measured rounds: their texts, then the memory at rest.
void finish(Run& run, const kvn::Result<std::string>& used) {
  check(used.has_value(), "the measured rounds ran" + (used ? std::string() : ": " + used.error()));
  if (!used) return run.window->close();
  check(json::parse(*used) == json::parse(R"(["Home en","Библиотека ru"])"), "each switch showed its language: " + *used);
  settled_kb([&run](long now_kb) {
    std::printf("web process %ld kB after the warm-up, %ld kB after %d more rounds (%+ld kB)\n", run.warm_kb, now_kb,
                kRounds, now_kb - run.warm_kb);
    check(run.warm_kb > 0, "the web process was found");
    check(now_kb - run.warm_kb <= kBoundKb, "the web process stays within " + std::to_string(kBoundKb / 1024) +
                                                " MB of its size after the warm-up over " + std::to_string(kRounds) +
                                                " more rounds");
    run.window->close();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_memory <output folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::remove_all(out);
  const fs::path data_dir = kvn::test::write_offline_data(out);

  kvn::test::time_out_after(220);

  auto context = kvn::test::make_app_context("FAIL ");
  if (!context) return 1;
  const auto handler = kvn::test::command_handler(kvn::test::command_host(data_dir));

  Run run;
  kvn::shell::ShellOptions options;
  options.website_data_dir = out / "webview";
  options.on_page_loaded = [&run](kvn::shell::ShellWindow& window) {
    run.window = &window;
    window.run_script(rounds_script(kWarmUpRounds), [&run](kvn::Result<std::string> warm) {
      check(warm.has_value(), "the warm-up rounds ran" + (warm ? std::string() : ": " + warm.error()));
      if (!warm) return run.window->close();
      settled_kb([&run](long warm_kb) {
        run.warm_kb = warm_kb;
        run.window->run_script(rounds_script(kRounds), [&run](kvn::Result<std::string> used) { finish(run, used); });
      });
    });
  };
  kvn::test::run_window(*context, handler, options);
  std::printf("%d failed\n", kvn::test::failures());
  return kvn::test::failures() == 0 ? 0 : 1;
}
