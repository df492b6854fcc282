// How a screen reader meets the home page's long list in the real window
// (WebKitGTK under a virtual display, over the "catalog-1000" stand-in),
// read from the accessibility bus of a D-Bus session of the test's own
// (tests/shell/atspi_bus.h, whose reader runs in a process of its own) and
// from the page:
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
//
//   window_list_reading <kvn-preview-data> <output folder>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "shell/atspi_bus.h"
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

using kvn::test::atspi::Bus;
using kvn::test::atspi::Event;
using kvn::test::atspi::Node;

// What the bus told of the page's objects since it was last listened to
// (the window's own GTK objects left out): children added and removed, and
// the roles of those added.
json counts(const std::vector<Event>& events) {
  int added = 0;
  int removed = 0;
  std::map<std::string, int> roles;
  for (const Event& e : events) {
    if (e.pid == getpid()) continue;
    if (e.is("object:children-changed:add")) {
      ++added;
      if (e.child) ++roles[e.child->role];
    } else if (e.is("object:children-changed:remove")) {
      ++removed;
    }
  }
  return {{"added", added}, {"removed", removed}, {"roles", roles}};
}

// A node as a failure's report shows it.
json shown(const Node& n) {
  json out{{"role", n.role}, {"name", n.name}, {"children", n.children}};
  for (const char* key : {"posinset", "setsize", "level"})
    if (const std::string v = n.attribute(key); !v.empty()) out[key] = v;
  return out;
}

json shown(const std::vector<Node>& nodes) {
  json out = json::array();
  for (const Node& n : nodes) out.push_back(shown(n));
  return out;
}

// The events of the last moment settle before they are counted: the bus
// tells of a change a little after the page made it.
constexpr int kSettleMilliseconds = 500;

// Helpers on the page: the cards and rows in view each frame, and each
// card or row taken out of the page while it was in view; every alert
// inserted into the grids, with its text.
const std::string kHelpers = "\n  window.kvnRead ??= (() => {" + kvn::test::page_waits(60000, 50) + R"JS(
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
  std::unique_ptr<Bus> bus;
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

// An attribute's number; -1 when the attribute is absent.
int as_int(const std::string& v) { return v.empty() ? -1 : std::atoi(v.c_str()); }

// Runs a script on the page, then lets the bus settle: `then` gets the
// script's answer and what the bus told since it was last listened to.
void read_page_and_bus(kvn::shell::ShellWindow& window, std::shared_ptr<Run> run, const char* script,
                       const std::string& what, std::function<void(const json& page, const json& bus)> then) {
  window.run_script(with_helpers(script), [&window, run, what,
                                           then = std::move(then)](kvn::Result<std::string> result) {
    if (!result) return fail_and_close(window, what, result.error());
    run->bus->settle(kSettleMilliseconds, [r = json::parse(*result), then](const std::vector<Event>& events) {
      then(r, counts(events));
    });
  });
}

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
  run->bus->listen([&window, run] {
  read_page_and_bus(window, run, kRefresh, "the refresh after the folder change",
                    [&window, run](const json& r, const json& bus) {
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
  run->bus->listen([&window, run] {
  read_page_and_bus(window, run, kSlowScroll, "the slow scroll", [&window, run](const json& r, const json& bus) {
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
  read_page_and_bus(window, run, kAfterTabs, "the read after the Tabs", [&window, run](const json& r, const json& bus) {
    run->bus->focus([&window, run, r, bus](kvn::test::atspi::Focus focus) {
    const json shown_focus{{"chain", shown(focus.chain)}, {"headings", shown(focus.headings)}};
    std::printf("after %d Tabs: %s\n  bus: %s\n  focus: %s\n", kTabs, r.dump().c_str(), bus.dump().c_str(),
                shown_focus.dump().c_str());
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
    const Node* item = nullptr;
    const Node* list = nullptr;
    for (const Node& a : focus.chain) {
      if (!item && a.role == "list item") item = &a;
      if (!list && a.role == "list") list = &a;
    }
    const int count = run->ready.value("count", 0);
    const std::string size = std::to_string(count);
    check(item && as_int(item->attribute("posinset")) == r["focus"].value("pos", -1) &&
              as_int(item->attribute("setsize")) == count,
          "the focused card is a list item with its place and the list's size on the bus", shown_focus.dump());
    check(list && list->name.find("Моды для вашей игры") != std::string::npos &&
              list->name.find(size) != std::string::npos,
          "it is in a list named with its heading and count", shown_focus.dump());
    bool heading = false;
    for (const Node& h : focus.headings)
      heading = heading || (h.name.find("Моды для вашей игры") != std::string::npos &&
                            h.name.find(size) != std::string::npos);
    check(heading, "the list's heading is named with the count", shown_focus["headings"].dump());
    window.save_snapshot(run->out / "after-tabs.png", [&window, run](kvn::Status saved) {
      check(saved.has_value(), "a screenshot after the Tabs");
      slow_scroll(window, run);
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
    // The Tabs, one every few hundred milliseconds, as a player reads along.
    run->bus->listen([&window, run] {
      g_timeout_add(kTabMilliseconds, [](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<kvn::shell::ShellWindow*, std::shared_ptr<Run>>*>(data);
        press(pair->second->display, XK_Tab);
        if (--pair->second->tabs_left > 0) return G_SOURCE_CONTINUE;
        after_tabs(*pair->first, pair->second);
        delete pair;
        return G_SOURCE_REMOVE;
      }, new std::pair<kvn::shell::ShellWindow*, std::shared_ptr<Run>>(&window, run));
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_list_reading <kvn-preview-data> <output folder>\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto run = std::make_shared<Run>();
  const fs::path out = argv[2];
  fs::remove_all(out);
  fs::create_directories(out);
  run->out = out;
  // Before GTK starts: the window must serve its tree on the test's own bus.
  auto bus = Bus::start(out / "atspi");
  if (!bus) {
    std::fprintf(stderr, "FAIL the accessibility bus: %s\n", bus.error().c_str());
    return 1;
  }
  run->bus = std::move(*bus);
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

  kvn::test::time_out_after(240);
  auto context = kvn::test::make_app_context("FAIL ");
  if (!context) return 1;
  kvn::shell::ShellOptions options;
  options.website_data_dir = out / "webview";
  options.on_page_loaded = [run](kvn::shell::ShellWindow& window) { start(window, run); };
  kvn::test::run_window(*context, kvn::test::command_handler(kvn::test::command_host(data_dir)), options);

  XCloseDisplay(run->display);
  run->bus.reset();
  std::printf("%d failed (screenshots in %s)\n", kvn::test::failures(), out.string().c_str());
  return kvn::test::failures() == 0 ? 0 : 1;
}
