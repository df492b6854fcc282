// The real window in use and then at rest: the launcher's shell with the
// embedded page and the application commands over the data folder that
// LOCALAPPDATA names, as the launcher's window way builds them. Once the
// page has its cards, a script clicks through rounds of the actions a user
// repeats (a language switch there and back, the home page to the library
// and back, a search typed and cleared, the changes dialog opened and
// closed); after each round the resident memory of the web process is read
// from /proc/<pid>/status (VmRSS and RssAnon) with the launcher's own
// beside it, then again after a time at rest. Prints one line per reading:
//
//   <phase> <actions so far> <web VmRSS kB> <web RssAnon kB> <launcher VmRSS kB>
//
//   window_use <warm-up rounds> <rounds> <rest seconds> [<actions>]
//
// <actions> is a comma-separated choice of language, pages, search, dialog
// (all four when left out). Needs a display (bench/window/window_use.sh
// runs it under a virtual one).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <unistd.h>

#include "app/catalog_dispatcher.h"
#include "platform/memory.h"
#include "shell/window_harness.h"

namespace {

// The page's side of one round: each chosen action once, each step waiting
// for what it brings. A failure names the step.
const char* kRound = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, ok) => {
    for (let i = 0; i < 600; i++) { if (ok()) return; await sleep(25); }
    throw new Error(`no ${what}`);
  };
  const heading = () => document.querySelector('h1.page-title')?.textContent ?? '';
  const cards = () => document.querySelectorAll('.catalog-sections .mod-card, .inner-page .mod-card').length > 0;
  const nav = (i) => document.querySelectorAll('.sb-nav-item')[i].click();
  const steps = {
    async language() {
      document.querySelector('.language-switch button[aria-label="English"]').click();
      await until('English heading', () => heading() === 'Home');
      document.querySelector('.language-switch button[aria-label="Русский"]').click();
      await until('Russian heading', () => heading() === 'Главная');
    },
    async pages() {
      nav(1);
      await until('library', () => heading() === 'Библиотека' && document.querySelector('.inner-page .mod-card'));
      nav(0);
      await until('home page', () => heading() === 'Главная' && document.querySelector('.catalog-sections .mod-card'));
    },
    async search() {
      const box = document.querySelector('.mod-search input');
      const type = (text) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, text);
        box.dispatchEvent(new Event('input', { bubbles: true }));
      };
      const shown = () => document.querySelectorAll('.catalog-sections .mod-card').length;
      const all = shown();
      type('zzzz-nothing');
      await until('an empty search', () => shown() === 0);
      type('');
      await until('every card again', () => shown() === all);
    },
    async dialog() {
      document.querySelector('.mod-changes-link').click();
      await until('the changes dialog', () => document.querySelector('dialog[open]'));
      document.querySelector('dialog[open]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      await until('the dialog closed', () => !document.querySelector('dialog[open]'));
    },
  };
  await until('the home page with its cards', () => heading() === 'Главная' && cards());
  for (const name of ACTIONS) await steps[name]();
  return ACTIONS.length;
)JS";

struct Readings {
  long web_rss = 0;
  long web_anon = 0;
  long own_rss = 0;
};

long status_field(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return 0;
}

std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// This process's own children (from its threads' children lists), and
// theirs: no other process of the machine is looked at.
void descendants(pid_t pid, std::vector<pid_t>& out) {
  GDir* tasks = g_dir_open(("/proc/" + std::to_string(pid) + "/task").c_str(), 0, nullptr);
  if (tasks == nullptr) return;
  while (const char* task = g_dir_read_name(tasks)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + task + "/children");
    pid_t child = 0;
    while (in >> child) {
      out.push_back(child);
      descendants(child, out);
    }
  }
  g_dir_close(tasks);
}

Readings read_memory() {
  Readings r;
  r.own_rss = status_field(getpid(), "VmRSS");
  std::vector<pid_t> kids;
  descendants(getpid(), kids);
  for (pid_t pid : kids)
    if (comm_of(pid).rfind("WebKitWebProces", 0) == 0) {
      r.web_rss += status_field(pid, "VmRSS");
      r.web_anon += status_field(pid, "RssAnon");

    }
  return r;
}

void print(const char* phase, int actions, const Readings& r) {
  std::printf("%s %d %ld %ld %ld\n", phase, actions, r.web_rss, r.web_anon, r.own_rss);
  std::fflush(stdout);
}

struct Run {
  int warm_up = 0;
  int rounds = 0;
  int rest_seconds = 0;
  std::string script;
  int per_round = 0;
  int done = 0;
  int failed = 0;
  kvn::shell::ShellWindow* window = nullptr;
};

void next_round(Run& run);

void rest_then_close(Run& run) {
  struct Rest {
    Run* run;
    int left;
  };
  // One reading every ten seconds at rest, the last at the end.
  auto* rest = new Rest{&run, run.rest_seconds};
  g_timeout_add_seconds(1, [](gpointer data) -> gboolean {
    auto* r = static_cast<Rest*>(data);
    --r->left;
    if (r->left % 10 != 0 && r->left > 0) return G_SOURCE_CONTINUE;
    print("rest", r->run->done * r->run->per_round, read_memory());
    if (r->left > 0) return G_SOURCE_CONTINUE;
    r->run->window->close();
    delete r;
    return G_SOURCE_REMOVE;
  }, rest);
}

void next_round(Run& run) {
  if (run.done == run.warm_up + run.rounds) return rest_then_close(run);
  run.window->run_script(run.script, [&run](kvn::Result<std::string> result) {
    if (!result) {
      std::fprintf(stderr, "round %d failed: %s\n", run.done + 1, result.error().c_str());
      run.failed = 1;
      return run.window->close();
    }
    ++run.done;
    const int actions = run.done * run.per_round;
    if (run.done == run.warm_up) print("warm", actions, read_memory());
    else if (run.done > run.warm_up && (run.done - run.warm_up) % 10 == 0) print("use", actions, read_memory());
    next_round(run);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: window_use <warm-up rounds> <rounds> <rest seconds> [language,pages,search,dialog]\n");
    return 2;
  }
  Run run;
  run.warm_up = std::atoi(argv[1]);
  run.rounds = std::atoi(argv[2]);
  run.rest_seconds = std::max(1, std::atoi(argv[3]));
  std::string chosen = argc > 4 ? argv[4] : "language,pages,search,dialog";
  std::string list;
  std::stringstream names(chosen);
  for (std::string name; std::getline(names, name, ',');) {
    if (name != "language" && name != "pages" && name != "search" && name != "dialog") {
      std::fprintf(stderr, "unknown action \"%s\"\n", name.c_str());
      return 2;
    }
    list += (list.empty() ? "'" : ",'") + name + "'";
    ++run.per_round;
  }
  run.script = "const ACTIONS = [" + list + "];\n" + kRound;

  auto context = kvn::test::make_app_context("");
  if (!context) return 1;
  // As the launcher's window way: each command's job on a worker, its
  // arena's free pages handed back when it ends.
  const auto handler =
      kvn::test::command_handler(kvn::test::command_host(std::nullopt, kvn::platform::release_free_memory));
  kvn::shell::ShellOptions options;
  if (auto data_dir = kvn::app::app_data_dir()) options.website_data_dir = *data_dir / "webview";
  options.on_page_loaded = [&run](kvn::shell::ShellWindow& window) {
    run.window = &window;
    print("start", 0, read_memory());
    next_round(run);
  };
  auto ran = kvn::shell::run_shell(*context, handler, options);
  if (!ran) {
    std::fprintf(stderr, "the window: %s\n", ran.error().c_str());
    return 1;
  }
  return run.failed;
}
