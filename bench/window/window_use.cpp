// The real window in use and then at rest: the launcher's shell with the
// embedded page and the application commands over the data folder that
// LOCALAPPDATA names, as the launcher's window way builds them. Once the
// page has its cards, a script clicks through rounds of the actions a user
// repeats (a language switch there and back, the home page to the library
// and back, a search typed and cleared, the changes dialog opened and
// closed, a release installed through its card and removed through the
// library's, the long list scrolled to its end and back); with "underneath"
// the launcher's "catalog-cli" changes the same data folder between rounds
// (an install, a verify and a removal of another release, the library
// moved to a second folder and back) and the page's refresh picks it up.
// After each round the resident memory of the web process is read from
// /proc/<pid>/status (VmRSS and RssAnon) with the launcher's own beside
// it, then again after a time at rest. Prints one line per reading:
//
//   <phase> <actions so far> <web VmRSS kB> <web RssAnon kB> <launcher VmRSS kB>
//     <launcher RssAnon kB> <launcher RssShmem kB> <elements in the page>
//
//   window_use <warm-up rounds> <rounds> <rest seconds> [<actions>]
//
// <actions> is a comma-separated choice of language, pages, search, dialog,
// install, scroll, underneath (the first four when left out). install,
// scroll and underneath read the stand-in's description (what
// kvn-preview-data printed) from the file KVN_USE_STAND_IN names;
// underneath runs the launcher KVN_USE_LAUNCHER names. Needs a display
// (bench/window/window_use.sh runs it under a virtual one).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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
    for (let i = 0; i < 2400; i++) { if (ok()) return; await sleep(25); }
    throw new Error(`no ${typeof what === 'function' ? what() : what}`);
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
    async install() {
      // A release of the stand-in installed through its card on the home
      // page, then removed through its card in the library.
      nav(0);
      await until('home page', () => heading() === 'Главная' && document.querySelector('.catalog-sections .mod-card'));
      const card = () => document.querySelector(`.catalog-sections .mod-card[data-release="${INSTALL_ID}"]`);
      const label = () => card()?.querySelector('.release-action')?.textContent ?? '';
      await until('the card to install', () => label() === 'Скачать и установить');
      card().querySelector('.release-action').click();
      await until(() => `installed card: "${label()}", ${document.querySelector('.app-notice, [role=alert]')?.textContent ?? ''}`, () => label() === 'Играть' && !document.querySelector('.mod-card .install-progress'));
      nav(1);
      const mine = () => document.querySelector(`.inner-page .mod-card[data-release="${INSTALL_ID}"]`);
      await until('the library card', () => heading() === 'Библиотека' && mine()?.querySelector('.mod-remove:not([disabled])'));
      mine().querySelector('.mod-remove').click();
      await until('the remove dialog', () => document.querySelector('dialog.remove-mod-dialog[open]'));
      document.querySelector('dialog.remove-mod-dialog[open] .button-danger').click();
      await until(() => `release removed: ${document.querySelector('dialog[open] [role=alert], .app-notice')?.textContent ?? 'no notice'}`, () => !mine() && !document.querySelector('dialog.remove-mod-dialog[open]'));
      nav(0);
      await until('home page', () => heading() === 'Главная' && document.querySelector('.catalog-sections .mod-card'));
    },
    async scroll() {
      // The long list to its end and back, in eight jumps or more, each
      // step waiting for the view to get there.
      const area = document.querySelector('.launcher-scroll');
      const moved = async (top) => {
        area.scrollTop = top;
        await until('the view moved', () => Math.abs(area.scrollTop - Math.min(top, area.scrollHeight - area.clientHeight)) < 2);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      };
      const end = area.scrollHeight - area.clientHeight;
      const step = Math.max(area.clientHeight * 3, end / 8);
      for (let top = 0; top < end; top += step) await moved(top);
      await moved(end);
      await until('cards at the end', () => document.querySelector('.catalog-sections .mod-card'));
      await moved(0);
    },
    async underneath() {
      // What catalog-cli changed is taken in by the page's refresh.
      document.querySelector('button[aria-label="Обновить каталог"]').click();
      await until('the refreshed catalog', () => !document.querySelector('button[aria-label="Обновить каталог"]').disabled &&
        document.querySelector('.catalog-sections .mod-card'));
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
  return document.getElementsByTagName('*').length;
)JS";

struct Readings {
  long web_rss = 0;
  long web_anon = 0;
  long own_rss = 0;
  long own_anon = 0;
  long own_shmem = 0;
  long nodes = 0;  // elements in the page after the round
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
  r.own_anon = status_field(getpid(), "RssAnon");
  r.own_shmem = status_field(getpid(), "RssShmem");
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
  std::printf("%s %d %ld %ld %ld %ld %ld %ld\n", phase, actions, r.web_rss, r.web_anon, r.own_rss, r.own_anon, r.own_shmem,
              r.nodes);
  std::fflush(stdout);
}

// The stand-in's description, as kvn-preview-data printed it.
nlohmann::json read_stand_in() {
  const char* file = std::getenv("KVN_USE_STAND_IN");
  if (file == nullptr) return nullptr;
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// One "catalog-cli" action of the launcher over the same data folder (the
// environment is this program's); its reply, or null.
nlohmann::json cli(const std::string& launcher, const std::filesystem::path& work, const std::string& action,
                   const nlohmann::json& request) {
  const std::filesystem::path file = work / "request.json";
  std::ofstream(file) << request.dump();
  std::string file_text = file.string();
  std::vector<char*> argv = {const_cast<char*>(launcher.c_str()), const_cast<char*>("catalog-cli"),
                             const_cast<char*>(action.c_str()), file_text.data(), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out,
                                nullptr, &status, &error);
  if (!ran) {
    std::fprintf(stderr, "catalog-cli %s: %s\n", action.c_str(), error->message);
    g_error_free(error);
    return nullptr;
  }
  auto reply = nlohmann::json::parse(out ? out : "", nullptr, /*allow_exceptions=*/false);
  g_free(out);
  if (reply.is_discarded()) return nullptr;
  if (reply.is_object() && reply.contains("error") && reply["error"].is_string())
    std::fprintf(stderr, "catalog-cli %s: %s\n", action.c_str(), reply["error"].get<std::string>().c_str());
  return reply;
}

// What a second window would do to the data folder between two rounds: an
// install, a verify and a removal of another release, then the library
// moved to the other of two folders. Failures are printed, not fatal: the
// page is what is measured.
void change_underneath(const nlohmann::json& stand_in, const std::string& launcher, int round) {
  const std::filesystem::path data = stand_in["dataDir"].get<std::string>();
  const std::filesystem::path work = data.parent_path().parent_path() / "underneath";
  std::filesystem::create_directories(work);
  const std::string id = stand_in["releases"][0].get<std::string>();
  const nlohmann::json state = cli(launcher, work, "install", {{"id", id}});
  std::string build;
  if (state.is_object() && state.contains("installed"))
    for (const auto& item : state["installed"])
      if (item["release"]["id"] == id) build = item["release"]["buildId"].get<std::string>();
  (void)cli(launcher, work, "verify", {{"id", id}});
  (void)cli(launcher, work, "uninstall", {{"id", id}, {"buildId", build}, {"confirmed", true}});
  std::ifstream in(data / "launcher-settings.json");
  nlohmann::json settings = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!settings.is_object()) return;
  const std::string library = stand_in["library"].get<std::string>();
  std::filesystem::create_directories(library + "-2");
  settings["modsLibraryPath"] = round % 2 == 0 ? library : library + "-2";
  settings.erase("schemaVersion");
  (void)cli(launcher, work, "settings-save", {{"settings", settings}});
}

struct Run {
  nlohmann::json stand_in;
  std::string launcher;
  bool underneath = false;
  int warm_up = 0;
  int rounds = 0;
  int every = 10;  // rounds between two readings in use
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

void page_round(Run& run);

void next_round(Run& run) {
  if (run.done == run.warm_up + run.rounds) return rest_then_close(run);
  if (!run.underneath) return page_round(run);
  // On a thread of its own, so the window's loop goes on meanwhile.
  std::thread([&run] {
    change_underneath(run.stand_in, run.launcher, run.done);
    g_idle_add([](gpointer data) -> gboolean {
      page_round(*static_cast<Run*>(data));
      return G_SOURCE_REMOVE;
    }, &run);
  }).detach();
}

void page_round(Run& run) {
  run.window->run_script(run.script, [&run](kvn::Result<std::string> result) {
    if (!result) {
      std::fprintf(stderr, "round %d failed: %s\n", run.done + 1, result.error().c_str());
      run.failed = 1;
      return run.window->close();
    }
    ++run.done;
    const int actions = run.done * run.per_round;
    const char* phase = run.done == run.warm_up ? "warm"
                        : run.done > run.warm_up && (run.done - run.warm_up) % run.every == 0 ? "use"
                                                                                             : nullptr;
    if (phase == nullptr) return next_round(run);
    const long nodes = std::strtol(result->c_str(), nullptr, 10);
    Readings r = read_memory();
    r.nodes = nodes;
    print(phase, actions, r);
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
  if (const char* every = std::getenv("KVN_USE_EVERY")) run.every = std::max(1, std::atoi(every));
  std::string chosen = argc > 4 ? argv[4] : "language,pages,search,dialog";
  std::string list;
  std::stringstream names(chosen);
  const std::vector<std::string> known = {"language", "pages", "search", "dialog", "install", "scroll", "underneath"};
  bool needs_stand_in = false;
  for (std::string name; std::getline(names, name, ',');) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      std::fprintf(stderr, "unknown action \"%s\"\n", name.c_str());
      return 2;
    }
    needs_stand_in = needs_stand_in || name == "install" || name == "scroll" || name == "underneath";
    run.underneath = run.underneath || name == "underneath";
    list += (list.empty() ? "'" : ",'") + name + "'";
    ++run.per_round;
  }
  std::string install_id;
  if (needs_stand_in) {
    run.stand_in = read_stand_in();
    if (!run.stand_in.is_object() || !run.stand_in.contains("releases") || run.stand_in["releases"].size() < 5) {
      std::fprintf(stderr, "install, scroll and underneath need the stand-in's description in KVN_USE_STAND_IN\n");
      return 2;
    }
    install_id = run.stand_in["releases"][4].get<std::string>();
  }
  if (run.underneath) {
    const char* launcher = std::getenv("KVN_USE_LAUNCHER");
    if (launcher == nullptr) {
      std::fprintf(stderr, "underneath needs the launcher in KVN_USE_LAUNCHER\n");
      return 2;
    }
    run.launcher = launcher;
  }
  run.script = "const ACTIONS = [" + list + "];\nconst INSTALL_ID = " + nlohmann::json(install_id).dump() + ";\n" + kRound;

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
