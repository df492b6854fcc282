// The long card grids in the launcher's own window (WebKitGTK under a
// virtual display) driven as a player drives them: real clicks, key presses
// and scrollbar drags through the display's test extension.
// - After a click on a card's title, on its cover or on the gap between two
//   cards, every scrolling key (End, Home, PageDown, PageUp, the arrows,
//   Space and Shift+Space) moves the list, also once the clicked card's row
//   is no longer drawn; the same in the library over 150 installs.
// - Tab after a click on a card's title goes on from that card.
// - After a click, End and a drag of the thumb back to the top, no control
//   holds the focus that the player did not give it, and Enter does nothing.
// - End from the top is one jump, drawn at once: no frame shows the rows'
//   outlines in the view.
// - A steady drag of the thumb down the list shows the cards in view at
//   least every few hundred milliseconds.
// - A search typed deep in the list shows its results from their top.
// Screenshots of the steps are saved for the developer to look at.
//
//   window_list_input <kvn-preview-data> <output folder>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "shell/window_harness.h"
#include "support/child_process.h"

// Last: the X headers define words such as Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using kvn::test::check;
using Then = std::function<void()>;

// The longest a steady drag may go on showing no card in view, when more
// than two frames were drawn meanwhile (a frame that itself takes longer
// says nothing of the grid).
constexpr double kLongestBlindMs = 600;

// Helpers defined on the page's window once, shared by every step.
const std::string kHelpers = "\n  window.kvnIn ??= (() => {" + kvn::test::page_waits(20000, 30) + R"JS(
    const describe = (el) => {
      if (!el) return null;
      if (el === document.body) return 'body';
      if (el === area()) return 'scroll area';
      const cls = typeof el.className === 'string' && el.className.trim() !== '' ? '.' + el.className.trim().split(/\s+/).join('.') : '';
      const text = el.matches('button, a') ? ` "${el.textContent.trim().slice(0, 40)}"` : '';
      return el.tagName.toLowerCase() + cls + text;
    };
    const s = { keys: 0, keyAt: -1e9, lastScroll: -1e9, downs: 0, ups: 0, pointer: null, downTarget: null, recording: null };
    document.addEventListener('keydown', (e) => {
      if (['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) return;
      s.keys++;
      s.keyAt = performance.now();
      s.lastKey = { key: e.key, target: describe(e.target) };
    }, true);
    document.addEventListener('pointermove', (e) => { s.pointer = { x: e.clientX, y: e.clientY }; }, true);
    document.addEventListener('pointerdown', (e) => { s.downs++; s.downTarget = describe(e.target); }, true);
    document.addEventListener('pointerup', () => { s.ups++; }, true);
    // The scroll area comes with the page's first render.
    const listen = () => {
      if (!area() || area().dataset.kvnInListened) return;
      area().dataset.kvnInListened = '1';
      area().addEventListener('scroll', () => { s.lastScroll = performance.now(); }, { passive: true });
    };
    const max = () => area().scrollHeight - area().clientHeight;
    const busy = () => document.querySelectorAll('.launcher-scroll .mod-grid[aria-busy="true"]').length;
    const showing = (e) => {
      const a = area().getBoundingClientRect();
      const r = e.getBoundingClientRect();
      return r.height > 0 && r.bottom > a.top + 1 && r.top < a.bottom - 1;
    };
    const cardsInView = () => [...document.querySelectorAll('.launcher-scroll .mod-grid .mod-card')].filter(showing);
    const spaceInView = () => [...document.querySelectorAll('.launcher-scroll .mod-grid-space')].filter(showing);
    // What is wrong with the view, or null: kept space in it, no card in it,
    // or cards in it that do not follow each other in their list.
    const viewFault = () => {
      const space = spaceInView();
      if (space.length) return `kept space in view (${space.map((e) => Math.round(e.getBoundingClientRect().top)).join(', ')})`;
      const cards = cardsInView().map((c) => [c.closest('.mod-grid'), Number(c.getAttribute('aria-posinset'))]);
      if (cards.length === 0) return 'no card in view';
      for (let i = 1; i < cards.length; i++)
        if (cards[i][0] === cards[i - 1][0] && cards[i][1] !== cards[i - 1][1] + 1) return 'cards in view do not follow';
      return null;
    };
    // At rest after an input that reached the page at `since`: no scroll for
    // 300 ms after it, no grid holding its cards back, and the view showing
    // cards (a loaded machine may spread a scroll's slices over several
    // frames, so a fault is given a few seconds before it is read).
    const rested = async (since) => {
      listen();
      await until(() => performance.now() - Math.max(s.lastScroll, since) > 300 && busy() === 0, 'the list to rest');
      const from = performance.now();
      await until(async () => { await frame(); return viewFault() === null || performance.now() - from > 5000; }, 'the view');
    };
    const read = () => ({
      top: Math.round(area().scrollTop), max: max(), view: area().clientHeight,
      active: describe(document.activeElement), focusVisible: describe(document.querySelector(':focus-visible')),
      // The ring the element the engine counts as keyboard-focused shows.
      ring: document.querySelector(':focus-visible') ? getComputedStyle(document.querySelector(':focus-visible')).outlineStyle : null,
      fault: viewFault(), lastKey: s.lastKey ?? null,
    });
    const center = (el) => {
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    };
    // Each frame while recording: when, where the list is, and whether the
    // view shows a card and kept space.
    const record = () => {
      const frames = [];
      s.recording = frames;
      const step = () => {
        if (s.recording !== frames) return;
        frames.push({ t: performance.now(), top: Math.round(area().scrollTop), cards: cardsInView().length > 0, space: spaceInView().length > 0, busy: busy() });
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    };
    const stopRecording = () => {
      const frames = s.recording ?? [];
      s.recording = null;
      return frames;
    };
    return { s, sleep, frame, until, area, describe, max, busy, viewFault, rested, read, center, record, stopRecording };
  })();
  const k = window.kvnIn;
)JS";

// The page at rest with its cards; where the pointer stands on the page.
const char* kReady = R"JS(
  await k.until(() => document.querySelector('.launcher-scroll .mod-grid .mod-card'), 'the grid to show its cards', 60000);
  await k.rested(performance.now());
  return { width: innerWidth, height: innerHeight, ...k.read() };
)JS";

const char* kPointerAt = R"JS(
  await k.until(() => k.s.pointer, 'the pointer to reach the page', 10000);
  return k.s.pointer;
)JS";

// The first row of the grid in view, the focus on nothing, and the point
// of the target to click: "title", "cover" or "gap" (between the first two
// cards of the row).
const char* kAim = R"JS(
  const a = k.area();
  document.activeElement?.blur?.();
  const grid = document.querySelector('.launcher-scroll .mod-grid');
  a.scrollTop += grid.getBoundingClientRect().top - a.getBoundingClientRect().top - 12;
  await k.rested(performance.now());
  const cards = [...grid.querySelectorAll('.mod-card')];
  const [one, two] = cards;
  let at;
  if (TARGET === 'title') at = k.center(one.querySelector('h3'));
  else if (TARGET === 'cover') {
    const r = one.querySelector('.mod-cover').getBoundingClientRect();
    at = { x: Math.round(r.left + r.width * 0.3), y: Math.round(r.top + r.height * 0.6) };
  } else {
    const r1 = one.getBoundingClientRect();
    const r2 = two.getBoundingClientRect();
    at = { x: Math.round((r1.right + r2.left) / 2), y: Math.round(r1.top + r1.height / 2) };
  }
  const hit = document.elementFromPoint(at.x, at.y);
  return { ...at, hit: k.describe(hit), ups: k.s.ups, keys: k.s.keys, ...k.read() };
)JS";

// Halfway down the list, the first card whose title is wholly in view.
const char* kAimDeep = R"JS(
  const a = k.area();
  document.activeElement?.blur?.();
  a.scrollTop = Math.round(k.max() / 2);
  await k.rested(performance.now());
  const box = a.getBoundingClientRect();
  const card = [...document.querySelectorAll('.launcher-scroll .mod-grid .mod-card')].find((c) => {
    const r = c.querySelector('h3').getBoundingClientRect();
    return r.top >= box.top && r.bottom <= box.bottom;
  });
  return { ...k.center(card.querySelector('h3')), pos: Number(card.getAttribute('aria-posinset')), ...k.read() };
)JS";

// After Tab: the card of the focused control, and whether it is in view.
const char* kTabbed = R"JS(
  await k.until(() => k.s.keys >= KEYS, 'the key to reach the page', 10000);
  await k.rested(k.s.keyAt);
  const card = document.activeElement?.closest('.mod-card');
  const box = k.area().getBoundingClientRect();
  const r = document.activeElement.getBoundingClientRect();
  return { pos: card ? Number(card.getAttribute('aria-posinset')) : null, inView: r.top >= box.top - 1 && r.bottom <= box.bottom + 1, ...k.read() };
)JS";

// After the click: what it reached.
const char* kClicked = R"JS(
  await k.until(() => k.s.ups >= UPS, 'the click to reach the page', 10000);
  await k.rested(performance.now());
  return { downTarget: k.s.downTarget, ...k.read() };
)JS";

// After the key: the list at rest.
const char* kKeyed = R"JS(
  await k.until(() => k.s.keys >= KEYS, 'the key to reach the page', 10000);
  await k.rested(k.s.keyAt);
  return k.read();
)JS";

// The scroll area's place and its scrollbar's track, for a drag of the thumb.
const char* kTrack = R"JS(
  const a = k.area();
  const r = a.getBoundingClientRect();
  return { ...k.read(), left: r.left, right: r.right, areaTop: r.top, areaBottom: r.bottom, bar: a.offsetWidth - a.clientWidth };
)JS";

// (A press on the scrollbar sends the page no pointer events.)
const char* kAfterDrag = R"JS(
  await k.rested(performance.now());
  return { frames: k.stopRecording(), ...k.read() };
)JS";

// After a click: the frames recorded from now on.
const char* kRecording = R"JS(
  await k.until(() => k.s.ups >= UPS, 'the click to reach the page', 10000);
  await k.rested(performance.now());
  k.record();
  return k.read();
)JS";

const char* kToTopRecording = R"JS(
  k.area().scrollTop = 0;
  await k.rested(performance.now());
  k.record();
  return { keys: k.s.keys, ups: k.s.ups, ...k.read() };
)JS";

const char* kAfterEnd = R"JS(
  await k.until(() => k.s.keys >= KEYS, 'the key to reach the page', 10000);
  await k.rested(k.s.keyAt);
  const keyAt = k.s.keyAt;
  return { frames: k.stopRecording().filter((f) => f.t >= keyAt), ...k.read() };
)JS";

// Deep in the list; the point of the search box.
const char* kDeep = R"JS(
  const a = k.area();
  a.scrollTop = Math.round(k.max() * 0.6);
  await k.rested(performance.now());
  const box = document.querySelector('.mod-search input');
  return { ...k.center(box), ups: k.s.ups, keys: k.s.keys, ...k.read() };
)JS";

// After the search was typed: its results at rest.
const char* kSearched = R"JS(
  await k.until(() => k.s.keys >= KEYS, 'the typing to reach the page', 10000);
  await k.until(() => document.querySelector('.mod-search input').value === TEXT, 'the search text');
  await k.rested(k.s.keyAt);
  const sections = [...document.querySelectorAll('.catalog-section')];
  const firsts = sections.map((sec) => sec.querySelector('.mod-card[aria-posinset="1"]')).filter(Boolean);
  const a = k.area().getBoundingClientRect();
  const heading = sections[0].querySelector('.section-heading').getBoundingClientRect();
  return {
    counts: [...document.querySelectorAll('.catalog-section .section-heading .counter')].map((e) => Number(e.textContent)),
    firstInView: firsts.length > 0 && firsts[0].getBoundingClientRect().top >= a.top - 1 && firsts[0].getBoundingClientRect().top < a.bottom,
    headingInView: heading.top >= a.top - 1 && heading.bottom <= a.bottom,
    ...k.read(),
  };
)JS";

// The library over its many installs.
const char* kLibrary = R"JS(
  await k.until(() => document.querySelectorAll('.sb-nav-item').length > 1, 'the sidebar', 60000);
  document.querySelectorAll('.sb-nav-item')[1].click();
  await k.until(() => document.querySelector('.launcher-scroll .mod-card[data-library]'), 'the library cards', 60000);
  await k.rested(performance.now());
  return { cards: document.querySelectorAll('.launcher-scroll .mod-card[data-library]').length, ...k.read() };
)JS";

std::string with(std::string body, const char* name, const std::string& value) {
  for (auto at = body.find(name); at != std::string::npos; at = body.find(name, at + value.size()))
    body.replace(at, std::strlen(name), value);
  return body;
}

// The window's place on the display, found by its title.
bool find_window(Display* x, Window under, int& left, int& top) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, under, &root_return, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable &&
        XFetchName(x, children[i], &name) && name != nullptr && std::string(name) == "KORVANE Launcher") {
      Window child;
      found = XTranslateCoordinates(x, children[i], DefaultRootWindow(x), 0, 0, &left, &top, &child);
    }
    if (name) XFree(name);
    if (!found) found = find_window(x, children[i], left, top);
  }
  if (children) XFree(children);
  return found;
}

void after_ms(unsigned ms, Then then) {
  auto* held = new Then(std::move(then));
  g_timeout_add(ms, [](gpointer data) -> gboolean {
    auto* t = static_cast<Then*>(data);
    (*t)();
    delete t;
    return G_SOURCE_REMOVE;
  }, held);
}

// Steps run one after the other, each handed the start of the next.
using Step = std::function<void(Then)>;
void in_turn(std::shared_ptr<std::vector<Step>> steps, std::size_t at, Then done) {
  if (at >= steps->size()) return done();
  (*steps)[at]([steps, at, done] { in_turn(steps, at + 1, done); });
}
void in_turn(std::vector<Step> steps, Then done) {
  in_turn(std::make_shared<std::vector<Step>>(std::move(steps)), 0, std::move(done));
}

struct Session {
  kvn::shell::ShellWindow* window = nullptr;
  Display* x = nullptr;
  int left = 0;  // the page's origin on the display
  int top = 0;
  int keys = 0;  // keys pressed so far, as the page counts them
  int ups = 0;   // clicks so far (a drag of the scrollbar sends the page none)
  fs::path shots;
  bool broken = false;
};
using Shared = std::shared_ptr<Session>;

// Runs a step's script; a failure ends the session (the window closes).
void js(const Shared& s, const std::string& body, std::function<void(const json&)> then) {
  s->window->run_script(std::string(kHelpers) + body, [s, then](kvn::Result<std::string> result) {
    if (!result) {
      check(false, "a step's script ran", result.error());
      s->broken = true;
      s->window->close();
      return;
    }
    then(json::parse(*result));
  });
}

void move_to(const Shared& s, int x, int y) {
  XTestFakeMotionEvent(s->x, -1, s->left + x, s->top + y, CurrentTime);
  XFlush(s->x);
}

void button(const Shared& s, bool down) {
  XTestFakeButtonEvent(s->x, 1, down ? True : False, CurrentTime);
  XFlush(s->x);
}

void click(const Shared& s, int x, int y, Then then) {
  move_to(s, x, y);
  after_ms(80, [s, then] {
    button(s, true);
    after_ms(40, [s, then] {
      button(s, false);
      ++s->ups;
      then();
    });
  });
}

void key(const Shared& s, KeySym sym, bool shift = false) {
  const KeyCode shift_code = XKeysymToKeycode(s->x, XK_Shift_L);
  const KeyCode code = XKeysymToKeycode(s->x, sym);
  if (shift) XTestFakeKeyEvent(s->x, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(s->x, code, True, CurrentTime);
  XTestFakeKeyEvent(s->x, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(s->x, shift_code, False, CurrentTime);
  XFlush(s->x);
  ++s->keys;
}

// The pointer pressed at (x, from), moved in `steps` even steps to (x, to)
// one every `every_ms`, then released.
void drag(const Shared& s, int x, int from, int to, int steps, unsigned every_ms, Then then) {
  move_to(s, x, from);
  after_ms(120, [=] {
    button(s, true);
    auto step = std::make_shared<std::function<void(int)>>();
    *step = [=](int i) {
      move_to(s, x, from + (to - from) * i / steps);
      if (i < steps) return after_ms(every_ms, [step, i] { (*step)(i + 1); });
      after_ms(150, [s, step, then] {
        button(s, false);
        *step = nullptr;
        then();
      });
    };
    after_ms(60, [step] { (*step)(1); });
  });
}

void shot(const Shared& s, const std::string& name, Then then) {
  s->window->save_snapshot(s->shots / name, [s, name, then](kvn::Status saved) {
    check(saved.has_value(), "a screenshot was saved to " + (s->shots / name).string());
    then();
  });
}

// Where the scrollbar's thumb is grabbed: an overlay bar a few pixels in
// from the area's right edge, the thumb (at least some 25 pixels long) at the
// top of its track when the list is at its top and at the bottom at its end.
int thumb_x(const json& track) { return static_cast<int>(track.value("right", 0.0)) - 5; }
int track_top(const json& track) { return static_cast<int>(track.value("areaTop", 0.0)) + 14; }
int track_bottom(const json& track) { return static_cast<int>(track.value("areaBottom", 0.0)) - 14; }

// A copy of a step's reply without its frames, to print.
std::string brief(json r) {
  r.erase("frames");
  return r.dump();
}

// What a key is meant to do to the list.
enum class Move { kDown, kUp, kEnd, kTop };
struct KeyCase {
  const char* name;
  KeySym sym;
  bool shift;
  Move move;
};
const KeyCase kEveryKey[] = {
    {"End", XK_End, false, Move::kEnd},           {"Home", XK_Home, false, Move::kTop},
    {"PageDown", XK_Page_Down, false, Move::kDown}, {"PageDown", XK_Page_Down, false, Move::kDown},
    {"PageDown", XK_Page_Down, false, Move::kDown}, {"PageDown", XK_Page_Down, false, Move::kDown},
    {"PageDown", XK_Page_Down, false, Move::kDown}, {"PageUp", XK_Page_Up, false, Move::kUp},
    {"ArrowDown", XK_Down, false, Move::kDown},   {"ArrowUp", XK_Up, false, Move::kUp},
    {"Space", XK_space, false, Move::kDown},      {"Shift+Space", XK_space, true, Move::kUp},
    {"End", XK_End, false, Move::kEnd},           {"PageUp", XK_Page_Up, false, Move::kUp},
    {"ArrowUp", XK_Up, false, Move::kUp},         {"Home", XK_Home, false, Move::kTop},
};

// Fewer, for the other ways in: the jump away, then a key of each kind.
const KeyCase kSomeKeys[] = {
    {"End", XK_End, false, Move::kEnd},          {"Home", XK_Home, false, Move::kTop},
    {"PageDown", XK_Page_Down, false, Move::kDown}, {"ArrowDown", XK_Down, false, Move::kDown},
    {"Space", XK_space, false, Move::kDown},     {"PageUp", XK_Page_Up, false, Move::kUp},
    {"ArrowUp", XK_Up, false, Move::kUp},        {"End", XK_End, false, Move::kEnd},
};

bool moved_as_meant(Move move, int before, const json& r) {
  const int top = r.value("top", -1);
  const int max = r.value("max", 0);
  switch (move) {
    case Move::kDown: return top > before;
    case Move::kUp: return top < before && top >= 0;
    case Move::kEnd: return top >= max - 1;
    case Move::kTop: return top == 0;
  }
  return false;
}

// Every scrolling key in turn after a click on `target` in `where`: each
// moves the list as meant, and the view at rest shows cards.
Step keys_after_click(const Shared& s, std::string where, std::string target, bool every_key = true) {
  return [s, where, target, every_key](Then next) {
    js(s, with(kAim, "TARGET", "'" + target + "'"), [s, where, target, every_key, next](const json& aim) {
      std::printf("%s, %s: aimed %s\n", where.c_str(), target.c_str(), aim.dump().c_str());
      click(s, aim.value("x", 0), aim.value("y", 0), [s, where, target, every_key, next, aim] {
        js(s, with(kClicked, "UPS", std::to_string(s->ups)), [s, where, target, every_key, next, aim](const json& clicked) {
          std::printf("  clicked: %s\n", clicked.dump().c_str());
          check(clicked.value("top", -1) == aim.value("top", -2),
                where + ": a click on a card's " + target + " leaves the list where it was", clicked.dump());
          auto faults = std::make_shared<std::vector<std::string>>();
          auto last = std::make_shared<int>(clicked.value("top", 0));
          std::vector<Step> presses;
          const auto cases = every_key ? std::span<const KeyCase>(kEveryKey) : std::span<const KeyCase>(kSomeKeys);
          for (const KeyCase& c : cases) {
            presses.push_back([s, c, faults, last](Then done) {
              key(s, c.sym, c.shift);
              js(s, with(kKeyed, "KEYS", std::to_string(s->keys)), [c, faults, last, done](const json& r) {
                if (!moved_as_meant(c.move, *last, r))
                  faults->push_back(std::string(c.name) + ": " + std::to_string(*last) + " -> " +
                                    std::to_string(r.value("top", -1)) + " of " + std::to_string(r.value("max", 0)) +
                                    " (key at " + r["lastKey"].dump() + ")");
                else if (!r["fault"].is_null())
                  faults->push_back(std::string(c.name) + ": " + r["fault"].dump());
                *last = r.value("top", 0);
                done();
              });
            });
          }
          in_turn(std::move(presses), [s, where, target, faults, next] {
            std::string detail;
            for (const auto& f : *faults) detail += f + "; ";
            check(faults->empty(), where + ": after a click on a card's " + target +
                                       " every scrolling key moves the list and the view shows cards", detail);
            next();
          });
        });
      });
    });
  };
}

// A click, End, then the thumb dragged back to the top: the focus is where
// the click left it, no control shows a focus ring, and Enter moves nothing.
Step no_focus_given(const Shared& s) {
  return [s](Then next) {
    js(s, with(kAim, "TARGET", "'title'"), [s, next](const json& aim) {
      click(s, aim.value("x", 0), aim.value("y", 0), [s, next] {
        js(s, with(kClicked, "UPS", std::to_string(s->ups)), [s, next](const json& clicked) {
          const std::string given = clicked.value("active", "");
          key(s, XK_End);
          js(s, with(kKeyed, "KEYS", std::to_string(s->keys)), [s, next, given](const json& ended) {
            js(s, kTrack, [s, next, given, ended](const json& t) {
              std::printf("focus: clicked, then End: %s; track %s\n", ended.dump().c_str(), t.dump().c_str());
              // The thumb is at the bottom of its track: grabbed there, taken up past the top.
              drag(s, thumb_x(t), track_bottom(t), track_top(t) - 60, 30, 30, [s, next, given] {
                js(s, kAfterDrag, [s, next, given](const json& dragged) {
                  std::printf("  dragged to the top: %s\n", brief(dragged).c_str());
                  check(dragged.value("top", -1) == 0, "the thumb dragged up takes the list to its top", brief(dragged));
                  const json& ring = dragged["ring"];
                  check(dragged.value("active", "") == given && (ring.is_null() || ring == "none"),
                        "after a click, End and a drag no control holds a focus the player did not give",
                        "clicked: " + given + "; now " + brief(dragged));
                  shot(s, "focus-after-drag.png", [s, next, dragged] {
                    key(s, XK_Return);
                    js(s, with(kKeyed, "KEYS", std::to_string(s->keys)), [s, next, dragged](const json& entered) {
                      check(entered.value("top", -1) == dragged.value("top", -2) &&
                                entered.value("active", "") == dragged.value("active", ""),
                            "and Enter then moves nothing", entered.dump());
                      next();
                    });
                  });
                });
              });
            });
          });
        });
      });
    });
  };
}

// Tab after a click on a title halfway down the list goes on from that
// card, not from the top of the page.
Step tab_after_click(const Shared& s) {
  return [s](Then next) {
    js(s, kAimDeep, [s, next](const json& aim) {
      click(s, aim.value("x", 0), aim.value("y", 0), [s, next, aim] {
        js(s, with(kClicked, "UPS", std::to_string(s->ups)), [s, next, aim](const json&) {
          key(s, XK_Tab);
          js(s, with(kTabbed, "KEYS", std::to_string(s->keys)), [s, next, aim](const json& r) {
            std::printf("Tab after a click on card %d: %s\n", aim.value("pos", 0), r.dump().c_str());
            const int pos = r["pos"].is_number() ? r["pos"].get<int>() : -1;
            check(pos >= aim.value("pos", 0) && pos <= aim.value("pos", 0) + 1 && r.value("inView", false),
                  "Tab after a click on a card's title halfway down goes on from that card, in view", r.dump());
            next();
          });
        });
      });
    });
  };
}

// End from near the top at rest, after a click on a title: one jump, drawn at once.
Step end_drawn_at_once(const Shared& s) {
  return [s](Then next) {
    js(s, with(kAim, "TARGET", "'title'"), [s, next](const json& aim) {
     click(s, aim.value("x", 0), aim.value("y", 0), [s, next] {
      js(s, with(kRecording, "UPS", std::to_string(s->ups)), [s, next](const json& from) {
      const int start = from.value("top", 0);
      key(s, XK_End);
      js(s, with(kAfterEnd, "KEYS", std::to_string(s->keys)), [s, next, start](const json& r) {
        int blind = 0, moving = 0;
        for (const json& f : r["frames"]) {
          if (f.value("top", 0) == start) continue;
          ++moving;
          if (f.value("space", false) || !f.value("cards", false)) ++blind;
        }
        std::printf("End: %d frames after the key, %d moved, %d showing no cards or kept space; %s\n",
                    static_cast<int>(r["frames"].size()), moving, blind, brief(r).c_str());
        check(r.value("top", -1) >= r.value("max", 0) - 1, "End takes the list to its end", brief(r));
        check(moving > 0 && blind == 0, "End is drawn at once: no frame shows the rows' outlines in the view",
              std::to_string(blind) + " of " + std::to_string(moving) + " frames");
        shot(s, "end.png", next);
      });
      });
     });
    });
  };
}

// A steady drag of the thumb from the top to the bottom of its track.
Step steady_drag(const Shared& s) {
  return [s](Then next) {
    js(s, kToTopRecording, [s, next](const json&) {
      js(s, kTrack, [s, next](const json& t) {
        // About three seconds, a move every 25 ms.
        drag(s, thumb_x(t), track_top(t), track_bottom(t), 120, 25, [s, next] {
          js(s, kAfterDrag, [s, next](const json& r) {
            // The frames while the list moved: the longest run showing no card.
            const json& frames = r["frames"];
            double longest = 0, blind_from = -1;
            int blind_frames = 0, longest_frames = 0, moving = 0, with_cards = 0, last_top = 0;
            for (const json& f : frames) {
              const int top_now = f.value("top", 0);
              const bool moved = top_now != last_top;
              last_top = top_now;
              if (!moved && blind_from < 0) continue;
              if (moved) ++moving;
              const bool sees = f.value("cards", false) && !f.value("space", false);
              if (sees && moved) ++with_cards;
              if (!sees) {
                if (blind_from < 0) blind_from = f.value("t", 0.0), blind_frames = 0;
                ++blind_frames;
              } else if (blind_from >= 0) {
                if (f.value("t", 0.0) - blind_from > longest) longest = f.value("t", 0.0) - blind_from, longest_frames = blind_frames;
                blind_from = -1;
              }
            }
            std::printf("steady drag: %d frames moved, %d of them showing cards; longest run without cards %.0f ms over %d frames; at rest %s\n",
                        moving, with_cards, longest, longest_frames, brief(r).c_str());
            check(moving > 1 && r.value("top", 0) > r.value("max", 1) * 0.8,
                  "the thumb dragged down its track takes the list down", std::to_string(moving) + " frames moved");
            check(with_cards > 0 && (longest <= kLongestBlindMs || longest_frames <= 2),
                  "a steady drag shows the cards in view at least every few hundred milliseconds",
                  std::to_string(with_cards) + " frames with cards; " + std::to_string(longest) + " ms over " +
                      std::to_string(longest_frames) + " frames without");
            check(r["fault"].is_null(), "at rest after the drag the view shows cards in order", brief(r));
            next();
          });
        });
      });
    });
  };
}

// Typing a search deep in the list: its results from their top.
Step search_deep(const Shared& s) {
  return [s](Then next) {
    js(s, kDeep, [s, next](const json& deep) {
      click(s, deep.value("x", 0), deep.value("y", 0), [s, next, deep] {
        js(s, with(kClicked, "UPS", std::to_string(s->ups)), [s, next, deep](const json&) {
          std::vector<Step> typing;
          for (KeySym sym : {XK_l, XK_e, XK_a, XK_g, XK_u, XK_e, XK_space, XK_9, XK_9})
            typing.push_back([s, sym](Then done) {
              key(s, sym);
              after_ms(60, done);
            });
          in_turn(std::move(typing), [s, next, deep] {
            std::string script = with(kSearched, "KEYS", std::to_string(s->keys));
            js(s, with(script, "TEXT", "'league 99'"), [s, next, deep](const json& r) {
              std::printf("search deep in the list: from %d; %s\n", deep.value("top", 0), r.dump().c_str());
              check(r.value("top", -1) == 0 && r.value("firstInView", false) && r.value("headingInView", false),
                    "a search typed deep in the list shows its results from their top", r.dump());
              shot(s, "search-deep.png", next);
            });
          });
        });
      });
    });
  };
}

// The page's origin on the display, and the pointer checked to land where aimed.
Step place(const Shared& s) {
  return [s](Then next) {
    if (!find_window(s->x, DefaultRootWindow(s->x), s->left, s->top)) {
      check(false, "the window was found on the display");
      s->window->close();
      return;
    }
    move_to(s, 600, 400);
    js(s, kPointerAt, [s, next](const json& p) {
      check(p.value("x", 0.0) == 600 && p.value("y", 0.0) == 400, "the pointer lands on the page where it is aimed",
            p.dump());
      next();
    });
  };
}

void home_session(const Shared& s, kvn::shell::ShellWindow& window) {
  s->window = &window;
  js(s, kReady, [s](const json& ready) {
    std::printf("home ready: %s\n", ready.dump().c_str());
    check(ready.value("width", 0) == 1200 && ready.value("height", 0) == 760, "the window's default size", ready.dump());
    in_turn({place(s), keys_after_click(s, "home", "title"), keys_after_click(s, "home", "cover", false),
             keys_after_click(s, "home", "gap", false), tab_after_click(s), no_focus_given(s), end_drawn_at_once(s), steady_drag(s),
             search_deep(s)},
            [s] { s->window->close(); });
  });
}

void library_session(const Shared& s, kvn::shell::ShellWindow& window) {
  s->window = &window;
  js(s, kLibrary, [s](const json& ready) {
    std::printf("library ready: %s\n", ready.dump().c_str());
    check(ready.value("cards", 0) > 0 && ready.value("max", 0) > 20 * ready.value("view", 1),
          "the library shows its cards, a long list", ready.dump());
    in_turn({place(s), keys_after_click(s, "library", "title")}, [s] { s->window->close(); });
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_list_input <kvn-preview-data> <output folder>\n");
    return 2;
  }
  const fs::path out = argv[2];
  fs::remove_all(out);
  fs::create_directories(out / "screenshots");

  Display* display = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (display == nullptr || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "FAIL the display has no test extension for real input\n");
    return 1;
  }
  kvn::test::time_out_after(420);
  auto context = kvn::test::make_app_context("FAIL ");
  if (!context) return 1;

  // Each session has its window over its own data; KVN_LIST_INPUT_ONLY
  // ("home" or "library") runs one of them alone.
  const char* only = std::getenv("KVN_LIST_INPUT_ONLY");
  const auto run = [&](const std::string& name, const json& data, void (*session)(const Shared&, kvn::shell::ShellWindow&)) {
    auto s = std::make_shared<Session>();
    s->x = display;
    s->shots = out / "screenshots";
    kvn::shell::ShellOptions options;
    options.website_data_dir = out / (name + "-webview");
    options.on_page_loaded = [s, session](kvn::shell::ShellWindow& window) { session(s, window); };
    const fs::path data_dir = data.at("dataDir").get<std::string>();
    kvn::test::run_window(*context, kvn::test::command_handler(kvn::test::command_host(data_dir)), options);
  };

  if (only == nullptr || std::string(only) == "home") {
    const auto data = kvn::test::write_stand_in(argv[1], "catalog-1000", out / "catalog-1000");
    if (!data) return 1;
    run("home", *data, home_session);
  }
  if (only == nullptr || std::string(only) == "library") {
    auto made = kvn::test::run_child(argv[1], {"big-library", (out / "big-library").string(), "150"});
    if (made.exit_code != 0) {
      std::fprintf(stderr, "FAIL kvn-preview-data big-library: %s\n", made.err.c_str());
      return 1;
    }
    const json data = json::parse(made.out);
    setenv("LOCALAPPDATA", data.at("localAppData").get<std::string>().c_str(), 1);
    run("library", data, library_session);
  }
  XCloseDisplay(display);
  std::printf("%d failed (screenshots in %s)\n", kvn::test::failures(), (out / "screenshots").c_str());
  return kvn::test::failures() == 0 ? 0 : 1;
}
