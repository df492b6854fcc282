// The release dialogs in the launcher's own window (WebKitGTK) under a
// virtual display, where they are drawn and focused unlike in Chromium:
// the changes dialog opens without a sideways scroll, and after a confirmed
// removal from the keyboard (real key presses through the display's test
// extension) the focus is on the library card that took the removed one's
// place. The data folder is the library scenario of kvn-preview-data
// with a second release installed through the real "install" action; a
// screenshot of each step is saved.
//
//   window_release_dialogs <kvn-preview-data> <output folder>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "app/catalog_dispatcher.h"
#include "shell/window_harness.h"
#include "support/child_process.h"

// Last: the X headers define words such as Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using kvn::test::check;

// Opens "Что нового" of the project that has changes and measures the
// dialog once it is laid out with its fonts.
const char* kChangesDialog = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  for (let i = 0; i < 300 && !document.querySelector('.mod-changes-link'); i++) await sleep(100);
  const link = document.querySelector('.mod-changes-link');
  if (!link) return { error: 'no card with changes' };
  link.click();
  for (let i = 0; i < 100 && !document.querySelector('.mod-changes-dialog[open]'); i++) await sleep(50);
  const d = document.querySelector('.mod-changes-dialog[open]');
  if (!d) return { error: 'the changes dialog did not open' };
  await document.fonts.ready;
  await frames();
  const area = d.querySelector('.mod-changes-scroll');
  return {
    dialog: { scrollWidth: d.scrollWidth, clientWidth: d.clientWidth, overflowX: getComputedStyle(d).overflowX },
    area: { scrollWidth: area.scrollWidth, clientWidth: area.clientWidth },
    lines: [...d.querySelectorAll('.mod-changes-section li')].map((li) => li.textContent),
  };
)JS";

// The library with its two cards, the first card's remove button focused:
// the keyboard does the rest (Enter opens the dialog on "Оставить мод", Tab
// moves to "Удалить с ПК", Enter confirms), as real key presses.
const char* kRemovalReady = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const cards = () => [...document.querySelectorAll('.mod-card[data-library]')];
  for (let i = 0; i < 300 && !document.querySelector('.sb-nav-item'); i++) await sleep(100);
  document.querySelectorAll('.sb-nav-item')[1].click();
  for (let i = 0; i < 300 && cards().length < 2; i++) await sleep(100);
  const before = cards().map((c) => c.getAttribute('data-release'));
  if (before.length !== 2) return { error: `the library shows ${before.length} cards` };
  cards()[0].querySelector('.mod-remove').focus();
  window.__kvnRemoval = { before };
  return { before, focused: document.activeElement?.className ?? null, pageHasFocus: document.hasFocus() };
)JS";

// Where the focus rests once the removed card is gone.
const char* kRemovalDone = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const cards = () => [...document.querySelectorAll('.mod-card[data-library]')];
  for (let i = 0; i < 600 && (document.querySelector('dialog[open]') || cards().length !== 1); i++) await sleep(100);
  // Whatever moves the focus after the removal has run by now.
  await sleep(1500);
  const a = document.activeElement;
  return {
    before: window.__kvnRemoval?.before ?? [],
    after: cards().map((c) => c.getAttribute('data-release')),
    dialogOpen: document.querySelector('dialog[open]') !== null,
    focus: {
      tag: a?.tagName ?? null,
      className: a?.className ?? null,
      card: a?.closest('.mod-card')?.getAttribute('data-release') ?? null,
      inFooter: a?.closest('footer, .community-footer') !== null,
    },
  };
)JS";

// One key pressed and released on the display, as the keyboard does.
void press(Display* display, KeySym key) {
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

// The removal from the keyboard: the page is readied, the keys go to the
// window through the display's test extension one by one, then the page is
// read.
void run_keyboard_removal(const kvn::shell::ApplicationContext& context, const kvn::shell::ShellOptions& base,
                          const kvn::shell::CommandHandler& handler, Display* display,
                          std::function<void(const json&)> verify, const fs::path& screenshot) {
  kvn::shell::ShellOptions options = base;
  struct Keys {
    Display* display;
    std::vector<KeySym> left;
    std::function<void()> then;
  };
  options.on_page_loaded = [&, display, verify, screenshot](kvn::shell::ShellWindow& window) {
    window.run_script(kRemovalReady, [&window, display, verify, screenshot](kvn::Result<std::string> ready) {
      const json r = ready ? json::parse(*ready) : json{{"error", ready.error()}};
      std::printf("removal ready: %s\n", r.dump().c_str());
      auto finish = [&window, verify, screenshot]() { kvn::test::run_step(window, kRemovalDone, verify, screenshot); };
      if (r.contains("error")) return finish();
      // Enter on the card's button, Tab to the dialog's removal, Enter; 600 ms apart.
      auto* keys = new Keys{display, {XK_Return, XK_Tab, XK_Return}, finish};
      g_timeout_add(600, [](gpointer data) -> gboolean {
        auto* k = static_cast<Keys*>(data);
        press(k->display, k->left.front());
        k->left.erase(k->left.begin());
        if (!k->left.empty()) return G_SOURCE_CONTINUE;
        k->then();
        delete k;
        return G_SOURCE_REMOVE;
      }, keys);
    });
  };
  kvn::test::run_window(context, handler, options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_release_dialogs <kvn-preview-data> <output folder>\n");
    return 2;
  }
  const fs::path out = argv[2];
  fs::remove_all(out);
  fs::create_directories(out);
  auto made = kvn::test::run_child(argv[1], {"library", (out / "data-root").string()});
  if (made.exit_code != 0) {
    std::fprintf(stderr, "FAIL kvn-preview-data: %s\n", made.err.c_str());
    return 1;
  }
  const json scenario = json::parse(made.out);
  const fs::path data_dir = scenario.at("dataDir").get<std::string>();
  setenv("LOCALAPPDATA", scenario.at("localAppData").get<std::string>().c_str(), 1);
  // A second installed release beside the scenario's one ("Stadium Lights",
  // whose Title Update is the stand-in ZARO 27's own).
  const std::string second = scenario.at("releases").at(4).get<std::string>();
  auto installed = kvn::app::run_catalog_action(data_dir, "install", json{{"id", second}});
  if (!installed) {
    std::fprintf(stderr, "FAIL install: %s\n", installed.error().c_str());
    return 1;
  }

  kvn::test::time_out_after(120);

  auto context = kvn::test::make_app_context("FAIL ");
  if (!context) return 1;
  const auto handler = kvn::test::command_handler(kvn::test::command_host(data_dir));
  kvn::shell::ShellOptions options;
  options.website_data_dir = out / "webview";

  kvn::test::run_visit(*context, options, handler, kChangesDialog, [](const json& r) {
    std::printf("changes dialog: %s\n", r.dump().c_str());
    check(!r.contains("error"), "the changes dialog opened");
    if (r.contains("error")) return;
    check(r["dialog"]["scrollWidth"] == r["dialog"]["clientWidth"], "the dialog has nothing to scroll sideways");
    check(r["area"]["scrollWidth"] == r["area"]["clientWidth"], "the changes list has nothing to scroll sideways");
    check(!r["lines"].empty(), "the dialog lists the changes");
  }, out / "changes-dialog.png");

  Display* display = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (display == nullptr || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "FAIL the display has no test extension for key presses\n");
    return 1;
  }
  // Keys go where the pointer is: over the window, wherever it was placed.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 600, 380);
  XFlush(display);
  run_keyboard_removal(*context, options, handler, display, [](const json& r) {
    std::printf("removal: %s\n", r.dump().c_str());
    check(r["before"].size() == 2, "the library showed two cards");
    check(r["after"].size() == 1 && r["after"][0] == r["before"][1], "the removed card is gone, the other stays");
    check(r["dialogOpen"] == false, "the dialog closed");
    check(r["focus"]["card"] == r["before"][1], "the focus is on the card that took the removed one's place");
    check(r["focus"]["className"].is_string() &&
              r["focus"]["className"].get<std::string>().find("release-action") != std::string::npos,
          "the focus is on that card's main button");
    check(r["focus"]["inFooter"] == false, "the focus is not in the footer");
  }, out / "after-removal.png");
  XCloseDisplay(display);

  std::printf("%d failed\n", kvn::test::failures());
  return kvn::test::failures() == 0 ? 0 : 1;
}
