// The page's modal dialogs in the real window, under a virtual display, over
// the "library" stand-in of kvn-preview-data: each dialog opens at its top
// with the heading in view while its button has the focus, in Russian and in
// English. The web view scrolls to a focused control after the page has
// drawn the dialog, which a browser test cannot see, so the dialog is read
// only once it has been drawn and the window has had time for such scrolls.
// A screenshot of each dialog is saved for the developer to look at.
//
//   window_modal <kvn-preview-data> <output folder>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "shell/window_harness.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using kvn::test::check;

// Shared by every step: helpers defined on the page's window once.
const char* kHelpers = R"JS(
  window.kvnModal ??= (() => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const frames = (n) => new Promise((done) => {
      const step = (k) => (k === 0 ? done() : requestAnimationFrame(() => step(k - 1)));
      step(n);
    });
    const until = async (test, what) => {
      for (let i = 0; i < 600; i++) {
        const v = test();
        if (v) return v;
        await sleep(100);
      }
      throw new Error(`timed out waiting for ${what}`);
    };
    const card = (title) => [...document.querySelectorAll('.mod-card')].find((c) => c.querySelector('h3')?.textContent === title);
    // Opens a dialog with `open` and reads where it stands once it has been
    // drawn and the window has had its turn at scrolling to the focus.
    const read = async (open) => {
      await until(() => !document.querySelector('dialog[open]'), 'no dialog open');
      await open();
      const d = await until(() => document.querySelector('dialog[open]'), 'the dialog');
      await frames(6);
      await sleep(600);
      await frames(2);
      const box = d.getBoundingClientRect();
      const heading = d.querySelector('h2').getBoundingClientRect();
      return {
        width: innerWidth, height: innerHeight,
        scrollTop: d.scrollTop, scrollHeight: d.scrollHeight, clientHeight: d.clientHeight,
        headingInView: heading.top >= box.top - 1 && heading.bottom <= box.bottom + 1,
        heading: d.querySelector('h2').textContent,
        focused: d.contains(document.activeElement) && document.activeElement.tagName === 'BUTTON' ? document.activeElement.textContent : null,
      };
    };
    const closeOpen = async () => {
      const d = document.querySelector('dialog[open]');
      (d?.querySelector('.dialog-actions .button-secondary') ?? d?.querySelector('.dialog-actions .button-primary'))?.click();
      await until(() => !document.querySelector('dialog[open]'), 'the dialog to close');
    };
    const page = async (index, selector) => {
      (await until(() => document.querySelectorAll('.sb-nav-item')[index], 'the side bar')).click();
      await until(() => document.querySelector(selector), selector);
    };
    const language = async (code) => {
      [...document.querySelectorAll('.language-switch button')].find((b) => b.textContent.trim().toLowerCase() === code).click();
      await until(() => (document.body.lang || document.documentElement.lang) === code, `the language ${code}`);
    };
    return { until, card, read, closeOpen, page, language };
  })();
)JS";

struct Step {
  std::string label;   // also the screenshot's name
  std::string script;  // opens a dialog and returns kvnModal.read's result
  std::string heading;  // how the dialog's heading starts
};

std::string open_help(const std::string& title) {
  return "await kvnModal.until(() => kvnModal.card(" + json(title).dump() + ")?.querySelector('.tu-help-link'), 'the card');"
         "return kvnModal.read(async () => kvnModal.card(" + json(title).dump() + ").querySelector('.tu-help-link').click());";
}

std::string open_changes() {
  return "await kvnModal.until(() => kvnModal.card('Premier Season 26')?.querySelector('.mod-changes-link'), 'the card');"
         "return kvnModal.read(async () => kvnModal.card('Premier Season 26').querySelector('.mod-changes-link').click());";
}

std::string open_remove() {
  return "await kvnModal.page(1, '.mod-card .mod-remove');"
         "const r = await kvnModal.read(async () => document.querySelector('.mod-card .mod-remove').click());"
         "return r;";
}

std::vector<Step> steps() {
  std::vector<Step> out;
  struct Language {
    std::string code, help, changes, remove;
  };
  const Language languages[] = {
      {"ru", "Мод не подходит к вашей версии игры", "Что нового · ", "Удалить «"},
      {"en", "This mod does not match your game version", "What's new · ", "Remove “"},
  };
  for (const auto& l : languages) {
    const std::string to_language = "await kvnModal.page(0, '.mod-card'); await kvnModal.language('" + l.code + "');";
    out.push_back({"tu-help-wait-or-roll-back-" + l.code, to_language + open_help("Liga Revival"), l.help});
    out.push_back({"tu-help-update-game-" + l.code, "await kvnModal.page(0, '.mod-card');" + open_help("26"), l.help});
    out.push_back({"changes-dialog-" + l.code, "await kvnModal.page(0, '.mod-card');" + open_changes(), l.changes});
    out.push_back({"remove-dialog-" + l.code, open_remove(), l.remove});
  }
  return out;
}

void verify(const Step& step, const json& r) {
  std::printf("%s: %s\n", step.label.c_str(), r.dump().c_str());
  check(r.value("width", 0) == 1200 && r.value("height", 0) == 760, step.label + ": the window's default size",
        r.dump());
  check(r.value("heading", std::string()).starts_with(step.heading), step.label + ": the dialog's heading", r.dump());
  check(r.value("scrollTop", -1) == 0, step.label + ": the dialog opens scrolled to its top", r.dump());
  check(r.value("headingInView", false), step.label + ": its heading is in view", r.dump());
  check(r["focused"].is_string(), step.label + ": its button has the focus", r.dump());
}

// Runs the steps one after another, each followed by its screenshot and the
// dialog's closing, then closes the window.
void run_steps(kvn::shell::ShellWindow& window, std::shared_ptr<std::vector<Step>> all, std::size_t index,
               fs::path shots) {
  if (index == all->size()) return window.close();
  const Step& step = (*all)[index];
  window.run_script(std::string(kHelpers) + step.script, [&window, all, index, shots](kvn::Result<std::string> result) {
    const Step& step = (*all)[index];
    if (!result) {
      check(false, step.label + ": the page's script ran", result.error());
      return window.close();
    }
    verify(step, json::parse(*result));
    const fs::path png = shots / (step.label + ".png");
    window.save_snapshot(png, [&window, all, index, shots, png](kvn::Status saved) {
      check(saved.has_value(), "a screenshot was saved to " + png.string());
      window.run_script(std::string(kHelpers) + "await kvnModal.closeOpen(); return 1;",
                        [&window, all, index, shots](kvn::Result<std::string> closed) {
                          if (!closed) {
                            check(false, "the dialog closed", closed.error());
                            return window.close();
                          }
                          run_steps(window, all, index + 1, shots);
                        });
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_modal <kvn-preview-data> <output folder>\n");
    return 2;
  }
  const fs::path out = argv[2];
  fs::remove_all(out);
  fs::create_directories(out / "screenshots");
  const auto stand_in = kvn::test::write_stand_in(argv[1], "library", out / "stand-in");
  if (!stand_in) return 1;
  const json& data = *stand_in;
  const fs::path data_dir = data.at("dataDir").get<std::string>();

  kvn::test::time_out_after(200);

  auto context = kvn::test::make_app_context("FAIL ");
  if (!context) return 1;

  kvn::shell::ShellOptions options;
  options.website_data_dir = out / "webview";
  auto all = std::make_shared<std::vector<Step>>(steps());
  const fs::path shots = out / "screenshots";
  options.on_page_loaded = [all, shots](kvn::shell::ShellWindow& window) { run_steps(window, all, 0, shots); };
  kvn::test::run_window(*context, kvn::test::command_handler(kvn::test::command_host(data_dir)), options);

  std::printf("%d failed (screenshots in %s)\n", kvn::test::failures(), shots.string().c_str());
  return kvn::test::failures() == 0 ? 0 : 1;
}
