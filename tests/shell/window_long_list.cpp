// The home page's long card grids in the real window, under a virtual
// display, over the "catalog-1000" stand-in of kvn-preview-data. A scroll
// that outruns the view (the scroll area moved on by three views at each
// animation frame) makes the grids hold back their cards: a grid is marked
// busy, no card is drawn into a busy grid, and the rows left out show the
// outlines of their cards (gradients painting the gaps over a filled
// space), which only WebKitGTK's own drawing shows. Once the scroll rests the view shows cards in order.
// A single jump far down after a rest is drawn at once, no grid marked busy.
// WebKitGTK's frames may come more than the rest time apart on a loaded
// machine, so the fast scroll is tried again until a busy grid was seen.
// Screenshots while the grids are busy and at rest are saved for the
// developer to look at.
//
//   window_long_list <kvn-preview-data> <output folder>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <cairo.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "shell/window_harness.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using kvn::test::check;

// The fast scroll is tried this often, and for no longer than this.
constexpr int kAttempts = 5;
constexpr gint64 kAttemptsMicroseconds = 60 * G_USEC_PER_SEC;

// Shared by every step: helpers defined on the page's window once. The
// reads are those of the browser test of the long list (drawnCards,
// viewFault, atRest), on the window's own page.
const std::string kHelpers = "\n  window.kvnLong ??= (() => {" + kvn::test::page_waits(60000, 50) + R"JS(
    const sections = () => [...document.querySelectorAll('.catalog-section')];
    const counted = () => [...document.querySelectorAll('.catalog-section .section-heading .counter')]
      .reduce((a, e) => a + Number(e.textContent), 0);
    const showing = (e) => {
      const a = area().getBoundingClientRect();
      const r = e.getBoundingClientRect();
      return r.height > 0 && r.bottom > a.top + 1 && r.top < a.bottom - 1;
    };
    const busy = () => document.querySelectorAll('.catalog-sections .mod-grid[aria-busy="true"]').length;
    // The cards in view: their list (0 main, 1 add-ons) and place in it.
    const inView = () => [...document.querySelectorAll('.catalog-sections .mod-card')].filter(showing)
      .map((c) => [sections().indexOf(c.closest('.catalog-section')), Number(c.getAttribute('aria-posinset'))]);
    const spaceInView = () => [...document.querySelectorAll('.catalog-sections .mod-grid-space')].filter(showing);
    // What is wrong with the view, or null: kept space showing in it, no
    // card in it, or cards in it that do not follow each other in their list.
    const viewFault = () => {
      const space = spaceInView();
      if (space.length) return `kept space in view (${space.map((e) => Math.round(e.getBoundingClientRect().top)).join(', ')})`;
      const cards = inView();
      if (cards.length === 0) return 'no card in view';
      for (let i = 1; i < cards.length; i++)
        if (cards[i][0] === cards[i - 1][0] && cards[i][1] !== cards[i - 1][1] + 1) return `cards in view do not follow: ${cards.map((c) => c.join(':')).join(' ')}`;
      return null;
    };
    // The time of the scroll area's last scroll event: a scroll counts as
    // one of a run only within the grid's rest time of the one before.
    let lastScroll = -1e9;
    const listen = () => {
      if (area().dataset.kvnLongListened) return;
      area().dataset.kvnLongListened = '1';
      area().addEventListener('scroll', () => { lastScroll = performance.now(); }, { passive: true });
    };
    const rested = () => until(() => performance.now() - lastScroll > 300, 'the scroll to rest');
    // The list at rest: no grid holds its cards back, the last scroll
    // event is older than the grid's rest time, and two reads a frame
    // apart agree. A scroll's rows are drawn in slices, which a loaded
    // machine may spread over more than two frames, so a view still
    // showing kept space is given a few seconds before the checks judge it.
    const atRest = () => {
      const since = performance.now();
      return until(async () => {
        const read = () => JSON.stringify([area().scrollTop, inView(), busy()]);
        const a = read();
        await frame();
        await frame();
        return a === read() && busy() === 0 && performance.now() - lastScroll > 150 &&
          (viewFault() === null || performance.now() - since > 5000);
      }, 'the list at rest', 20000);
    };
    // The outlines of the rows left out, as the window computes them.
    const outlines = () => spaceInView().map((e) => {
      const s = getComputedStyle(e);
      return { background: s.backgroundImage };
    });
    // Follows each grid's busy mark through the records in their order (a
    // record's old value is the mark before it; a mark set again is a
    // record too), so that a card counts as added to a busy grid by when it
    // was added, not by when the records were delivered. The cards added
    // are also told by whether they were still in the page at delivery (a
    // card added and taken out in one task was never painted).
    const watch = () => {
      const w = { busySeen: false, removals: 0, drawnWhileBusy: 0, keptWhileBusy: 0, added: [], scrolls: 0, since: performance.now(), keep: false };
      const count = () => { w.scrolls++; };
      area().addEventListener('scroll', count, { passive: true });
      const cardsIn = (n) => n.nodeType !== 1 ? [] : n.matches('.mod-card') ? [n] : [...n.querySelectorAll('.mod-card')];
      w.observer = new MutationObserver((records) => {
        const marks = new Map();
        const markOf = (grid) => {
          if (!marks.has(grid)) {
            const first = records.find((x) => x.type === 'attributes' && x.target === grid);
            marks.set(grid, first ? first.oldValue : grid.getAttribute('aria-busy'));
          }
          return marks.get(grid);
        };
        for (const r of records) {
          if (r.type === 'attributes') {
            markOf(r.target);
            const was = marks.get(r.target);
            const next = records.slice(records.indexOf(r) + 1).find((x) => x.type === 'attributes' && x.target === r.target);
            const now = next ? next.oldValue : r.target.getAttribute('aria-busy');
            marks.set(r.target, now);
            if (now === 'true') w.busySeen = true;
            else if (was === 'true') w.removals++;
            continue;
          }
          const grid = r.target.closest?.('.mod-grid');
          if (!grid || markOf(grid) !== 'true') continue;
          const cards = [...r.addedNodes].flatMap(cardsIn);
          w.drawnWhileBusy += cards.length;
          w.keptWhileBusy += cards.filter((c) => c.isConnected).length;
          // Which cards, and when in the scroll, for the failure's message.
          for (const c of cards) {
            if (w.added.length >= 20) break;
            w.added.push({ pos: Number(c.getAttribute('aria-posinset')), inPage: c.isConnected, scrolls: w.scrolls,
                           ms: Math.round(performance.now() - w.since) });
          }
        }
      });
      w.stop = () => {
        w.observer.disconnect();
        area().removeEventListener('scroll', count);
      };
      w.observer.observe(document.querySelector('.catalog-sections'),
        { subtree: true, childList: true, attributes: true, attributeOldValue: true, attributeFilter: ['aria-busy'] });
      window.__kvnLongWatch = w;
      return w;
    };
    const rect = (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, top: r.top, width: e.clientWidth, height: e.clientHeight };
    };
    return { sleep, frame, until, area, counted, busy, inView, viewFault, listen, rested, atRest, outlines, watch, rect };
  })();
)JS";

// Waits for the grids to show their cards.
const char* kReady = R"JS(
  const k = kvnLong;
  await k.until(() => document.querySelector('.catalog-sections .mod-card') && k.counted() === CARDS, 'the grids to show their cards');
  k.listen();
  await k.atRest();
  return { width: innerWidth, height: innerHeight, counted: k.counted(),
           drawn: document.querySelectorAll('.catalog-sections .mod-card').length, fault: k.viewFault() };
)JS";

// One try of the fast scroll: from the top at rest, the area moved on by
// three views at each of 24 frames. It then keeps moving as fast, up and
// down the list, so that the screenshot taken next finds the grids busy;
// it stops by itself after a while should the stop never come.
const char* kFastScroll = R"JS(
  const k = kvnLong;
  const s = k.area();
  s.scrollTop = 0;
  await k.atRest();
  await k.rested();
  const w = k.watch();
  const h = s.clientHeight;
  const started = performance.now();
  let outlines = null;
  for (let i = 0; i < 24; i++) {
    await k.frame();
    s.scrollTop += 3 * h;
    if (outlines === null && k.busy() > 0) outlines = k.outlines();
  }
  const ms = Math.round(performance.now() - started);
  const top = s.scrollTop;
  w.keep = true;
  const stopAt = performance.now() + 20000;
  let down = true;
  const step = () => {
    if (!w.keep || performance.now() > stopAt) return;
    const max = s.scrollHeight - s.clientHeight;
    if ((down && s.scrollTop + 3 * h > max) || (!down && s.scrollTop - 3 * h < 0)) down = !down;
    s.scrollTop += (down ? 3 : -3) * h;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  // A few frames for a busy grid before the screenshot.
  for (let i = 0; i < 30 && k.busy() === 0; i++) await k.frame();
  const busyNow = k.busy() > 0;
  if (busyNow) outlines = k.outlines();
  w.mark = w.removals;
  return { busySeen: w.busySeen, busyNow, drawnWhileBusy: w.drawnWhileBusy, ms, top, view: h, outlines,
           area: k.rect(s), ratio: devicePixelRatio };
)JS";

// Ends the fast scroll: whether the grids stayed busy since the last read
// (so through the screenshot), then the list at rest.
const char* kStop = R"JS(
  const k = kvnLong;
  const w = window.__kvnLongWatch;
  const busyThrough = w.busySeen && w.removals === w.mark && k.busy() > 0;
  w.keep = false;
  await k.atRest();
  w.stop();
  const s = k.area();
  return { busySeen: w.busySeen, drawnWhileBusy: w.drawnWhileBusy, keptWhileBusy: w.keptWhileBusy, added: w.added, scrolls: w.scrolls, busyThrough, top: s.scrollTop, max: s.scrollHeight - s.clientHeight,
           busy: k.busy(), cards: k.inView(), fault: k.viewFault() };
)JS";

// One jump from the top far down after the scroll has rested: drawn at once.
const char* kSingleJump = R"JS(
  const k = kvnLong;
  const s = k.area();
  s.scrollTop = 0;
  await k.atRest();
  await k.rested();
  const w = k.watch();
  const target = Math.round((s.scrollHeight - s.clientHeight) * 0.6);
  s.scrollTop = target;
  await k.atRest();
  w.stop();
  return { busySeen: w.busySeen, drawnWhileBusy: w.drawnWhileBusy, target, top: s.scrollTop, view: s.clientHeight,
           busy: k.busy(), cards: k.inView(), fault: k.viewFault() };
)JS";

bool includes(const json& v, const char* text) {
  return v.is_string() && v.get<std::string>().find(text) != std::string::npos;
}

// The cards in view at rest: some, and each after the one before in its list.
bool cards_in_order(const json& r) {
  const json& cards = r["cards"];
  if (!cards.is_array() || cards.empty()) return false;
  for (std::size_t i = 1; i < cards.size(); ++i)
    if (cards[i][0] == cards[i - 1][0] && cards[i][1].get<int>() != cards[i - 1][1].get<int>() + 1) return false;
  return true;
}

// The share of the scroll area's pixels in a screenshot that have the
// outlines' colour (--surface-3, #f2f2f2), and of those that are white (the
// page between the outlines); -1 when the file cannot be read.
struct Shares {
  double outline = -1;
  double white = -1;
};

Shares pixel_shares(const fs::path& png, const json& area, double ratio) {
  Shares out;
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return out;
  }
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int x0 = std::max(0, static_cast<int>(area.value("left", 0.0) * ratio));
  const int y0 = std::max(0, static_cast<int>(area.value("top", 0.0) * ratio));
  const int x1 = std::min(width, x0 + static_cast<int>(area.value("width", 0.0) * ratio));
  const int y1 = std::min(height, y0 + static_cast<int>(area.value("height", 0.0) * ratio));
  long outline = 0, white = 0, all = 0;
  for (int y = y0; y < y1; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t p = row[x] & 0xffffff;
      ++all;
      if (p == 0xf2f2f2) ++outline;
      else if (p == 0xffffff) ++white;
    }
  }
  cairo_surface_destroy(image);
  if (all > 0) {
    out.outline = static_cast<double>(outline) / all;
    out.white = static_cast<double>(white) / all;
  }
  return out;
}

struct Run {
  fs::path shots;
  int cards = 0;
  int attempt = 0;
  gint64 started = 0;
  int drawn_while_busy = 0;  // over every try
  int kept_while_busy = 0;   // of those, still in the page when the records came
  json busy_try;             // the last try that saw a busy grid
  json last_try;
};

void fail_and_close(kvn::shell::ShellWindow& window, const std::string& what, const std::string& error) {
  check(false, what, error);
  window.close();
}

std::string script(const char* body) { return std::string(kHelpers) + body; }

void single_jump(kvn::shell::ShellWindow& window, std::shared_ptr<Run> run) {
  window.run_script(script(kSingleJump), [&window, run](kvn::Result<std::string> result) {
    if (!result) return fail_and_close(window, "the single jump's script ran", result.error());
    const json r = json::parse(*result);
    std::printf("single jump: %s\n", r.dump().c_str());
    check(!r.value("busySeen", true), "a single jump far down marks no grid busy", r.dump());
    check(r.value("target", 0) > 10 * r.value("view", 0) && r.value("top", 0) == r.value("target", -1),
          "the list rests where the jump took it", r.dump());
    check(r["fault"].is_null() && cards_in_order(r), "after the jump the view shows cards in order", r.dump());
    kvn::test::run_step(window, "return 1;", [](const json&) {}, run->shots / "single-jump.png");
  });
}

void fast_scroll(kvn::shell::ShellWindow& window, std::shared_ptr<Run> run);

// The checks over the tries of the fast scroll, the screenshot at rest,
// then the single jump.
void after_fast_scrolls(kvn::shell::ShellWindow& window, std::shared_ptr<Run> run) {
  const json& t = run->busy_try.is_null() ? run->last_try : run->busy_try;
  const json& during = t["during"];
  const json& rest = t["rest"];
  std::printf("fast scroll: %d tries, the one checked: %s\n", run->attempt, t.dump().c_str());
  check(!run->busy_try.is_null(), "a scroll that outruns the view marks a grid busy",
        std::to_string(run->attempt) + " tries: " + t.dump());
  check(run->drawn_while_busy == 0, "no card is added to a busy grid",
        std::to_string(run->drawn_while_busy) + " cards (" + std::to_string(run->kept_while_busy) +
            " still in the page when the records came) over " + std::to_string(run->attempt) + " tries");
  const json& outlines = during["outlines"];
  bool drawn = outlines.is_array() && !outlines.empty();
  if (outlines.is_array())
    for (const json& o : outlines) drawn = drawn && includes(o["background"], "gradient");
  check(drawn, "the rows left out in view have the outlines' gradient background", outlines.dump());
  // The screenshot's pixels tell whether the outlines were drawn, when it
  // was taken while the grids were busy.
  if (rest.value("busyThrough", false)) {
    const Shares shares = pixel_shares(run->shots / "fast-scroll-busy.png", during["area"], during.value("ratio", 1.0));
    std::printf("busy screenshot: %.3f of the scroll area in the outlines' colour, %.3f white\n", shares.outline,
                shares.white);
    check(shares.outline > 0.3 && shares.white > 0.02,
          "the busy screenshot shows the outlines, the page between them",
          std::to_string(shares.outline) + " outline, " + std::to_string(shares.white) + " white");
  } else {
    std::printf("note: the grids were not busy throughout the screenshot %s (%s); it shows no outlines to read\n",
                (run->shots / "fast-scroll-busy.png").c_str(),
                run->busy_try.is_null() ? "no grid was ever busy" : "a frame came later than the rest time");
  }
  check(rest.value("busy", 1) == 0 && rest.value("top", 0) > 10 * during.value("view", 1),
        "once the scroll rests no grid is busy, the list far down", rest.dump());
  check(rest["fault"].is_null() && cards_in_order(rest), "and the view shows cards in order, no kept space",
        rest.dump());
  window.save_snapshot(run->shots / "fast-scroll-rest.png", [&window, run](kvn::Status saved) {
    check(saved.has_value(), "a screenshot at rest was saved to " + (run->shots / "fast-scroll-rest.png").string());
    single_jump(window, run);
  });
}

// One try: the scroll, a screenshot while it runs, its end at rest; tried
// again until a busy grid was seen, as often and as long as allowed.
void fast_scroll(kvn::shell::ShellWindow& window, std::shared_ptr<Run> run) {
  ++run->attempt;
  window.run_script(script(kFastScroll), [&window, run](kvn::Result<std::string> result) {
    if (!result) return fail_and_close(window, "the fast scroll's script ran", result.error());
    auto during = std::make_shared<json>(json::parse(*result));
    const fs::path png = run->shots / "fast-scroll-busy.png";
    window.save_snapshot(png, [&window, run, during, png](kvn::Status saved) {
      check(saved.has_value(), "a screenshot during the fast scroll was saved to " + png.string());
      window.run_script(script(kStop), [&window, run, during](kvn::Result<std::string> stopped) {
        if (!stopped) return fail_and_close(window, "the fast scroll's end ran", stopped.error());
        const json rest = json::parse(*stopped);
        std::printf("try %d: %s\n  at rest: %s\n", run->attempt, during->dump().c_str(), rest.dump().c_str());
        run->drawn_while_busy += rest.value("drawnWhileBusy", 0);
        run->kept_while_busy += rest.value("keptWhileBusy", 0);
        run->last_try = {{"during", *during}, {"rest", rest}};
        if (rest.value("busySeen", false)) run->busy_try = run->last_try;
        const bool done = rest.value("busySeen", false) && rest.value("busyThrough", false);
        const bool out_of_tries =
            run->attempt >= kAttempts || g_get_monotonic_time() - run->started > kAttemptsMicroseconds;
        if (done || out_of_tries) return after_fast_scrolls(window, run);
        fast_scroll(window, run);
      });
    });
  });
}

void start(kvn::shell::ShellWindow& window, std::shared_ptr<Run> run) {
  std::string ready = kReady;
  ready.replace(ready.find("CARDS"), 5, std::to_string(run->cards));
  window.run_script(script(ready.c_str()), [&window, run](kvn::Result<std::string> result) {
    if (!result) return fail_and_close(window, "the grids showed their cards", result.error());
    const json r = json::parse(*result);
    std::printf("ready: %s\n", r.dump().c_str());
    check(r.value("width", 0) == 1200 && r.value("height", 0) == 760, "the window's default size", r.dump());
    check(r.value("counted", 0) == run->cards, "the sections count all " + std::to_string(run->cards) + " cards",
          r.dump());
    check(r.value("drawn", 0) > 0 && r.value("drawn", 0) < run->cards / 10, "only the cards near the view are drawn",
          r.dump());
    check(r["fault"].is_null(), "at the top the view shows cards in order", r.dump());
    run->started = g_get_monotonic_time();
    fast_scroll(window, run);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_long_list <kvn-preview-data> <output folder>\n");
    return 2;
  }
  const fs::path out = argv[2];
  fs::remove_all(out);
  fs::create_directories(out / "screenshots");
  const auto stand_in = kvn::test::write_stand_in(argv[1], "catalog-1000", out / "stand-in");
  if (!stand_in) return 1;
  const json& data = *stand_in;
  const fs::path data_dir = data.at("dataDir").get<std::string>();

  kvn::test::time_out_after(240);

  auto context = kvn::test::make_app_context("FAIL ");
  if (!context) return 1;

  auto run = std::make_shared<Run>();
  run->shots = out / "screenshots";
  // Two builds of one project show as one card.
  run->cards = static_cast<int>(data.at("releases").size()) - 1;
  kvn::shell::ShellOptions options;
  options.website_data_dir = out / "webview";
  options.on_page_loaded = [run](kvn::shell::ShellWindow& window) { start(window, run); };
  kvn::test::run_window(*context, kvn::test::command_handler(kvn::test::command_host(data_dir)), options);

  std::printf("%d failed (screenshots in %s)\n", kvn::test::failures(), run->shots.string().c_str());
  return kvn::test::failures() == 0 ? 0 : 1;
}
