// How a screen reader meets the home page's long list in the real window
// (WebKitGTK under a virtual display, over the "catalog-1000" stand-in),
// read from the accessibility bus of a D-Bus session of the test's own
// (started by dbus-run-session around the program) and from the page:
//   - Tabs through the cards (real key presses through the display's test
//     extension) re-create no card or row that stays in view, and the bus
//     is told of no more cards than were drawn anew;
//   - the cards' Title Update lines drawn by Tabs and by a slow scroll are
//     inserted as no alert, and the focused card is, on the bus, a list item
//     with its place and the list's size, in a list named with the count,
//     beside a heading whose name carries the count;
//   - once the ZARO 27 game folder holds another build and the catalog is
//     refreshed, the lines that became a mismatch are inserted as alerts,
//     and the bus is told of them.
// The bus is read by a child process (a reader inside the window's process
// would wait on itself for its own objects' answers), one line of JSON per
// question over two pipes.
//
//   window_list_reading <kvn-preview-data> <output folder>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <atspi/atspi.h>
#include <glib.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include "shell/window_harness.h"

// Last: the X headers define words such as Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using kvn::test::check;

constexpr int kTabs = 40;
constexpr guint kTabMilliseconds = 500;

// ---- The reader, in its own process --------------------------------------

struct Heard {
  int added = 0;
  int removed = 0;
  std::map<std::string, int> added_roles;
  AtspiAccessible* focused = nullptr;
  pid_t window = 0;
};
Heard heard;

std::string text_of(gchar* owned) {
  std::string out = owned ? owned : "";
  g_free(owned);
  return out;
}

bool from_window(AtspiAccessible* a) {
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(a, &error);
  if (error) g_error_free(error);
  return pid == static_cast<guint>(heard.window);
}

void on_event(AtspiEvent* event, void*) {
  const std::string type = event->type ? event->type : "";
  // The window's own GTK objects are not the page's.
  if (!event->source || from_window(event->source)) return g_boxed_free(ATSPI_TYPE_EVENT, event);
  if (type.rfind("object:children-changed", 0) == 0) {
    if (type.find(":add") != std::string::npos) {
      ++heard.added;
      if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE)) {
        auto* child = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data));
        if (child) ++heard.added_roles[text_of(atspi_accessible_get_role_name(child, nullptr))];
      }
    } else if (type.find(":remove") != std::string::npos) {
      ++heard.removed;
    }
  } else if (type.rfind("object:state-changed:focused", 0) == 0 && event->detail1 == 1) {
    if (heard.focused) g_object_unref(heard.focused);
    heard.focused = static_cast<AtspiAccessible*>(g_object_ref(event->source));
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

json described(AtspiAccessible* a) {
  json out{{"role", text_of(atspi_accessible_get_role_name(a, nullptr))},
           {"name", text_of(atspi_accessible_get_name(a, nullptr))},
           {"children", atspi_accessible_get_child_count(a, nullptr)}};
  if (GHashTable* attributes = atspi_accessible_get_attributes(a, nullptr)) {
    for (const char* key : {"posinset", "setsize", "level"})
      if (auto* v = static_cast<const char*>(g_hash_table_lookup(attributes, key))) out[key] = v;
    g_hash_table_unref(attributes);
  }
  return out;
}

// The headings under `a`, a few levels down.
void headings_under(AtspiAccessible* a, int depth, json& out) {
  if (depth < 0 || out.size() > 8) return;
  const int n = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < n && i < 40; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!c) continue;
    if (atspi_accessible_get_role(c, nullptr) == ATSPI_ROLE_HEADING) out.push_back(described(c));
    else if (atspi_accessible_get_role(c, nullptr) != ATSPI_ROLE_LIST) headings_under(c, depth - 1, out);
    g_object_unref(c);
  }
}

// What holds the focus and what it is in, up to the document; and the
// headings beside the first list it is in.
json focus_chain() {
  json chain = json::array();
  json headings = json::array();
  AtspiAccessible* a = heard.focused ? static_cast<AtspiAccessible*>(g_object_ref(heard.focused)) : nullptr;
  bool list_seen = false;
  for (int depth = 0; a && depth < 14; ++depth) {
    chain.push_back(described(a));
    const AtspiRole role = atspi_accessible_get_role(a, nullptr);
    AtspiAccessible* up = atspi_accessible_get_parent(a, nullptr);
    if (role == ATSPI_ROLE_LIST && !list_seen && up) {
      list_seen = true;
      headings_under(up, 3, headings);
    }
    g_object_unref(a);
    a = role == ATSPI_ROLE_DOCUMENT_WEB ? nullptr : up;
    if (role == ATSPI_ROLE_DOCUMENT_WEB && up) g_object_unref(up);
  }
  if (a) g_object_unref(a);
  return {{"chain", chain}, {"headings", headings}};
}

json answer(const std::string& question) {
  if (question == "reset") {
    heard.added = heard.removed = 0;
    heard.added_roles.clear();
    return {{"reset", true}};
  }
  if (question == "counts")
    return {{"added", heard.added}, {"removed", heard.removed}, {"roles", heard.added_roles}};
  if (question == "focus") return focus_chain();
  return {{"error", "unknown question " + question}};
}

[[noreturn]] void reader_main(int in, int out, pid_t window) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  heard.window = window;
  if (atspi_init() < 0) {
    dprintf(out, "{\"error\":\"no accessibility bus\"}\n");
    _exit(1);
  }
  AtspiEventListener* listener = atspi_event_listener_new(on_event, nullptr, nullptr);
  GError* error = nullptr;
  for (const char* type : {"object:children-changed", "object:state-changed:focused"})
    if (!atspi_event_listener_register(listener, type, &error)) {
      dprintf(out, "{\"error\":\"%s\"}\n", error ? error->message : type);
      _exit(1);
    }
  GIOChannel* channel = g_io_channel_unix_new(in);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), [](GIOChannel* c, GIOCondition, gpointer data) -> gboolean {
    gchar* line = nullptr;
    if (g_io_channel_read_line(c, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
      atspi_event_quit();
      return G_SOURCE_REMOVE;
    }
    const std::string question = g_strchomp(line);
    g_free(line);
    const std::string reply = answer(question).dump() + "\n";
    const int fd = GPOINTER_TO_INT(data);
    if (write(fd, reply.data(), reply.size()) < 0) atspi_event_quit();
    return G_SOURCE_CONTINUE;
  }, GINT_TO_POINTER(out));
  dprintf(out, "{\"ready\":true}\n");
  atspi_event_main();
  _exit(0);
}

// ---- The window's side -----------------------------------------------------

// Questions to the reader. The answers are awaited on this process's loop,
// never blocking it: the reader's library asks each program that sends an
// event for its own connection, this one's too.
struct Reader {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  std::string pending;
  std::deque<std::function<void(const json&)>> waiting;
  void ask(const std::string& question, std::function<void(const json&)> then) {
    const std::string line = question + "\n";
    if (write(to, line.data(), line.size()) < 0) return then({{"error", "the reader is gone"}});
    waiting.push_back(std::move(then));
  }
  // Called when answers came: each whole line goes to the oldest question.
  bool take() {
    char buffer[1 << 14];
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const json answer = json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (waiting.empty()) continue;
      auto then = std::move(waiting.front());
      waiting.pop_front();
      then(answer);
    }
    return true;
  }
};

Reader start_reader() {
  int questions[2], answers[2];
  if (pipe(questions) != 0 || pipe(answers) != 0) return {};
  const pid_t window = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(questions[1]);
    close(answers[0]);
    reader_main(questions[0], answers[1], window);
  }
  close(questions[0]);
  close(answers[1]);
  // Its first line, before any window is up, says whether it is listening.
  std::string line;
  char c = 0;
  while (read(answers[0], &c, 1) == 1 && c != '\n') line += c;
  const json hello = json::parse(line, nullptr, false);
  if (!hello.is_object() || !hello.value("ready", false)) {
    std::fprintf(stderr, "FAIL the bus reader: %s\n", line.c_str());
    return {};
  }
  return Reader{pid, questions[1], answers[0]};
}

// Helpers on the page: the cards and rows in view each frame, and each
// card or row taken out of the page while it was in view; every alert
// inserted into the grids, with its text.
const char* kHelpers = R"JS(
  window.kvnRead ??= (() => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const until = async (test, what, ms = 60000) => {
      const end = performance.now() + ms;
      for (;;) {
        const v = await test();
        if (v) return v;
        if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep(50);
      }
    };
    const area = () => document.querySelector('.launcher-scroll');
    const showing = (e) => {
      const a = area().getBoundingClientRect();
      const r = e.getBoundingClientRect();
      return r.height > 0 && r.bottom > a.top + 1 && r.top < a.bottom - 1;
    };
    const w = { inView: new Set(), replaced: [], rowsReplaced: 0, cardsOut: 0, cardsIn: 0, alerts: [], frames: 0 };
    const look = () => {
      w.inView = new Set([...document.querySelectorAll('.catalog-sections .mod-card, .catalog-sections .mod-grid-row')].filter(showing));
      w.frames++;
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
    const within = (n, sel) => n.nodeType !== 1 ? [] : [...(n.matches(sel) ? [n] : []), ...n.querySelectorAll(sel)];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.removedNodes) {
          for (const c of within(n, '.mod-card')) {
            w.cardsOut++;
            if (w.inView.has(c)) w.replaced.push(Number(c.getAttribute('aria-posinset')));
          }
          for (const row of within(n, '.mod-grid-row')) if (w.inView.has(row)) w.rowsReplaced++;
        }
        for (const n of r.addedNodes) w.cardsIn += within(n, '.mod-card').length;
        for (const n of r.addedNodes)
          for (const a of within(n, '[role="alert"]'))
            if (a.closest('.mod-card')) w.alerts.push({ text: a.textContent, status: a.dataset.status ?? null, inPage: a.isConnected });
      }
    }).observe(document.querySelector('.catalog-sections'), { subtree: true, childList: true });
    const reset = () => { w.replaced = []; w.rowsReplaced = 0; w.cardsOut = 0; w.cardsIn = 0; w.alerts = []; };
    return { sleep, frame, until, area, showing, w, reset };
  })();
)JS";

const char* kReady = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 600 && !document.querySelector('.catalog-sections .mod-card .release-action:not(:disabled)'); i++) await sleep(100);
  HELPERS
  const k = kvnRead;
  // The main list's heading at the view's top, the focus on its first card with a button to stop at.
  const main = document.querySelector('.catalog-section[data-section="main"]');
  const card = [...main.querySelectorAll('.mod-card')].find((c) => c.querySelector('.release-action:not(:disabled)'));
  k.area().scrollTop += main.getBoundingClientRect().top - k.area().getBoundingClientRect().top - 20;
  await k.sleep(500);
  card.querySelector('.release-action').focus();
  await k.sleep(300);
  k.reset();
  const heading = main.querySelector('h2');
  const grid = main.querySelector('.mod-grid');
  return { pos: Number(card.getAttribute('aria-posinset')), size: Number(card.getAttribute('aria-setsize')),
           count: Number(main.querySelector('.counter').textContent), heading: heading.textContent,
           gridRole: grid.getAttribute('role'), hasFocus: document.hasFocus(),
           drawn: document.querySelectorAll('.catalog-sections .mod-card').length };
)JS";

// After the Tabs: what was replaced in view, the alerts inserted, where the focus is.
const char* kAfterTabs = R"JS(
  const k = kvnRead;
  await k.sleep(800);
  const a = document.activeElement;
  const card = a?.closest('.mod-card');
  const out = { replaced: k.w.replaced, rowsReplaced: k.w.rowsReplaced, cardsOut: k.w.cardsOut, cardsIn: k.w.cardsIn, alerts: k.w.alerts,
                frames: k.w.frames, top: k.area().scrollTop,
                focus: card ? { pos: Number(card.getAttribute('aria-posinset')), size: Number(card.getAttribute('aria-setsize')),
                                label: a.textContent, inView: k.showing(card) } : a?.tagName ?? null };
  k.reset();
  return out;
)JS";

// A slow scroll down a good part of the list, a fifth of a view a frame
// and a rest every few steps: every row it brings is drawn.
const char* kSlowScroll = R"JS(
  const k = kvnRead;
  const s = k.area();
  for (let i = 0; i < 60; i++) {
    s.scrollTop += Math.round(s.clientHeight / 5);
    await k.frame();
    if (i % 6 === 5) await k.sleep(150);
  }
  await k.sleep(800);
  const out = { alerts: k.w.alerts, cardsOut: k.w.cardsOut, replaced: k.w.replaced, top: s.scrollTop,
                errorLines: [...document.querySelectorAll('.catalog-sections .tu-check[data-tone="error"]')].filter(k.showing).length };
  k.reset();
  return out;
)JS";

// The catalog refreshed as the player does, after the game folder changed:
// the lines that became mismatches are alerts.
const char* kRefresh = R"JS(
  const k = kvnRead;
  const before = [...document.querySelectorAll('.catalog-sections .mod-card')].filter(k.showing)
    .filter((c) => c.querySelector('.tu-check[data-status="match"]')).map((c) => c.dataset.release);
  document.querySelector('.library-topbar .icon-button').click();
  await k.until(() => before.length > 0 && before.some((id) =>
    document.querySelector(`.mod-card[data-release="${id}"] .tu-check[data-status="mismatch"]`)), 'a matching line to become a mismatch', 30000);
  await k.sleep(1500);
  const out = { before: before.length, alerts: k.w.alerts,
                alertLines: [...document.querySelectorAll('.catalog-sections .tu-check[role="alert"]')].map((e) => e.dataset.status) };
  k.reset();
  return out;
)JS";

struct Run {
  Reader reader;
  Display* display = nullptr;
  fs::path out;
  fs::path zaro27;
  json ready;
  int tabs_left = kTabs;
};

void press(Display* display, KeySym key) {
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

std::string with_helpers(const char* body) {
  std::string s = body;
  const auto at = s.find("HELPERS");
  if (at != std::string::npos) s.replace(at, 7, kHelpers);
  else s = std::string(kHelpers) + s;
  return s;
}

void fail_and_close(kvn::shell::ShellWindow& window, const std::string& what, const std::string& error) {
  check(false, what, error);
  window.close();
}

// The alerts (notifications, as the bus names them) that the bus was told were added.
int added_alerts(const json& bus) {
  return bus.is_object() && bus["roles"].is_object() ? bus["roles"].value("notification", 0) : -1;
}

int as_int(const json& v) { return v.is_string() ? std::atoi(v.get<std::string>().c_str()) : v.is_number() ? v.get<int>() : -1; }

void refresh_after_folder_change(kvn::shell::ShellWindow& window, std::shared_ptr<Run> run) {
  // The game updated in its folder: ZARO 27 now has the build of TU 1.0.4.
  const fs::path manifest = run->zaro27 / "__Installer" / "installerdata.xml";
  std::stringstream text;
  text << std::ifstream(manifest).rdbuf();
  std::string xml = text.str();
  const auto at = xml.find("1.0.141.46637");
  check(at != std::string::npos, "the stand-in ZARO 27 folder names its build", manifest.string());
  if (at != std::string::npos) xml.replace(at, 13, "1.0.141.12554");
  std::ofstream(manifest, std::ios::trunc) << xml;
  run->reader.ask("reset", [](const json&) {});
  window.run_script(with_helpers(kRefresh), [&window, run](kvn::Result<std::string> result) {
    if (!result) return fail_and_close(window, "the refresh after the folder change", result.error());
    const json r = json::parse(*result);
    run->reader.ask("counts", [&window, run, r](const json& bus) {
    std::printf("after the refresh: %s\n  bus: %s\n", r.dump().c_str(), bus.dump().c_str());
    bool mismatches = r["alerts"].is_array() && !r["alerts"].empty();
    for (const json& a : r["alerts"]) mismatches = mismatches && a.value("status", "") == "mismatch";
    check(r.value("before", 0) > 0 && mismatches,
          "the lines that became a mismatch after the folder change are inserted as alerts, and only they", r.dump());
    check(added_alerts(bus) > 0, "the bus is told of the alerts", bus.dump());
    kvn::test::run_step(window, "return 1;", [](const json&) {}, run->out / "after-folder-change.png");
    });
  });
}

void slow_scroll(kvn::shell::ShellWindow& window, std::shared_ptr<Run> run) {
  run->reader.ask("reset", [](const json&) {});
  window.run_script(with_helpers(kSlowScroll), [&window, run](kvn::Result<std::string> result) {
    if (!result) return fail_and_close(window, "the slow scroll", result.error());
    const json r = json::parse(*result);
    run->reader.ask("counts", [&window, run, r](const json& bus) {
    std::printf("slow scroll: %s\n  bus: %s\n", r.dump().c_str(), bus.dump().c_str());
    check(r.value("cardsOut", 0) > 20, "the slow scroll drew rows anew", r.dump());
    check(r["alerts"].empty(), "rows drawn by a slow scroll insert no alert", r.dump());
    check(added_alerts(bus) == 0, "nor does the bus hear of one", bus.dump());
    window.save_snapshot(run->out / "slow-scroll.png", [&window, run](kvn::Status saved) {
      check(saved.has_value(), "a screenshot after the slow scroll");
      refresh_after_folder_change(window, run);
    });
    });
  });
}

void after_tabs(kvn::shell::ShellWindow& window, std::shared_ptr<Run> run) {
  window.run_script(with_helpers(kAfterTabs), [&window, run](kvn::Result<std::string> result) {
    if (!result) return fail_and_close(window, "the read after the Tabs", result.error());
    const json r = json::parse(*result);
    run->reader.ask("counts", [&window, run, r](const json& bus) {
    run->reader.ask("focus", [&window, run, r, bus](const json& focus) {
    std::printf("after %d Tabs: %s\n  bus: %s\n  focus: %s\n", kTabs, r.dump().c_str(), bus.dump().c_str(),
                focus.dump().c_str());
    check(r["focus"].is_object() && r["focus"].value("pos", 0) > run->ready.value("pos", 0) + 10,
          "the Tabs walked on through the cards", r.dump());
    check(r.value("top", 0.0) > 0 && r.value("cardsOut", 0) > 0, "the view moved and rows gave way", r.dump());
    check(r["replaced"].empty() && r.value("rowsReplaced", -1) == 0, "no card or row in view was re-created",
          r.dump());
    check(r["alerts"].empty(), "the rows the Tabs drew inserted no alert", r["alerts"].dump());
    check(added_alerts(bus) == 0, "nor did the bus hear of one", bus.dump());
    // On the bus a card drawn anew brings its heading once: more headings
    // than cards drawn would be cards built again for the reader.
    const int headings = bus.is_object() && bus["roles"].is_object() ? bus["roles"].value("heading", 0) : -1;
    check(headings >= 0 && headings <= r.value("cardsIn", 0) + 2,
          "the bus is told of no more cards than were drawn anew", bus.dump() + " against " + r.dump());

    // The focused card as the bus has it.
    const json& chain = focus["chain"];
    const json* item = nullptr;
    const json* list = nullptr;
    if (chain.is_array())
      for (const json& a : chain) {
        if (!item && a.value("role", "") == "list item") item = &a;
        if (!list && a.value("role", "") == "list") list = &a;
      }
    const int count = run->ready.value("count", 0);
    const std::string size = std::to_string(count);
    check(item && as_int((*item)["posinset"]) == r["focus"].value("pos", -1) && as_int((*item)["setsize"]) == count,
          "the focused card is a list item with its place and the list's size on the bus", focus.dump());
    check(list && list->value("name", "").find("Моды для вашей игры") != std::string::npos &&
              list->value("name", "").find(size) != std::string::npos,
          "it is in a list named with its heading and count", focus.dump());
    bool heading = false;
    for (const json& h : focus["headings"])
      heading = heading || (h.value("name", "").find("Моды для вашей игры") != std::string::npos &&
                            h.value("name", "").find(size) != std::string::npos);
    check(heading, "the list's heading is named with the count", focus["headings"].dump());
    window.save_snapshot(run->out / "after-tabs.png", [&window, run](kvn::Status saved) {
      check(saved.has_value(), "a screenshot after the Tabs");
      slow_scroll(window, run);
    });
    });
    });
  });
}

void start(kvn::shell::ShellWindow& window, std::shared_ptr<Run> run) {
  window.run_script(with_helpers(kReady), [&window, run](kvn::Result<std::string> result) {
    if (!result) return fail_and_close(window, "the list showed its cards", result.error());
    run->ready = json::parse(*result);
    std::printf("ready: %s\n", run->ready.dump().c_str());
    check(run->ready.value("count", 0) > 500 && run->ready.value("size", 0) == run->ready.value("count", -1),
          "the main list's first card is placed in the whole list", run->ready.dump());
    window.save_snapshot(run->out / "list-heading.png", [run](kvn::Status saved) {
      check(saved.has_value(), "a screenshot of the list's heading and first cards");
    });
    run->reader.ask("reset", [](const json&) {});
    // The Tabs, one every few hundred milliseconds, as a player reads along.
    g_timeout_add(kTabMilliseconds, [](gpointer data) -> gboolean {
      auto* pair = static_cast<std::pair<kvn::shell::ShellWindow*, std::shared_ptr<Run>>*>(data);
      press(pair->second->display, XK_Tab);
      if (--pair->second->tabs_left > 0) return G_SOURCE_CONTINUE;
      after_tabs(*pair->first, pair->second);
      delete pair;
      return G_SOURCE_REMOVE;
    }, new std::pair<kvn::shell::ShellWindow*, std::shared_ptr<Run>>(&window, run));
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_list_reading <kvn-preview-data> <output folder>\n");
    return 2;
  }
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "FAIL no D-Bus session of the test's own (run under dbus-run-session)\n");
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The reader first, before this process has threads or a display.
  auto run = std::make_shared<Run>();
  run->reader = start_reader();
  if (run->reader.pid < 0) {
    std::fprintf(stderr, "FAIL the bus reader did not start\n");
    return 1;
  }

  const fs::path out = argv[2];
  fs::remove_all(out);
  fs::create_directories(out);
  run->out = out;
  const auto stand_in = kvn::test::write_stand_in(argv[1], "catalog-1000", out / "stand-in");
  if (!stand_in) return 1;
  const fs::path data_dir = stand_in->at("dataDir").get<std::string>();
  run->zaro27 = out / "stand-in" / "games" / "ZARO 27";

  run->display = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (run->display == nullptr || !XTestQueryExtension(run->display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "FAIL the display has no test extension for key presses\n");
    return 1;
  }
  // Keys go where the pointer is: over the window, wherever it was placed.
  XWarpPointer(run->display, None, DefaultRootWindow(run->display), 0, 0, 0, 0, 600, 380);
  XFlush(run->display);

  g_unix_fd_add(run->reader.from, G_IO_IN, [](int, GIOCondition, gpointer data) -> gboolean {
    return static_cast<Reader*>(data)->take() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }, &run->reader);

  kvn::test::time_out_after(240);
  auto context = kvn::test::make_app_context("FAIL ");
  if (!context) return 1;
  kvn::shell::ShellOptions options;
  options.website_data_dir = out / "webview";
  options.on_page_loaded = [run](kvn::shell::ShellWindow& window) { start(window, run); };
  kvn::test::run_window(*context, kvn::test::command_handler(kvn::test::command_host(data_dir)), options);

  XCloseDisplay(run->display);
  close(run->reader.to);
  kill(run->reader.pid, SIGTERM);
  close(run->reader.from);
  waitpid(run->reader.pid, nullptr, 0);
  std::printf("%d failed (screenshots in %s)\n", kvn::test::failures(), out.string().c_str());
  return kvn::test::failures() == 0 ? 0 : 1;
}
