// A refusal on the settings page in the real window, under a virtual display,
// over the "settings" stand-in of kvn-preview-data: with a game process
// running, a save that moves the library is refused natively, and its error
// line (at the top of the page) comes into view although the save bar sits
// at the bottom, where the player pressed. The focus stays on the button.
//
//   window_settings_refusal <kvn-preview-data> <output folder>
#include <cstdio>
#include <filesystem>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "shell/window_harness.h"
#include "support/sleeping_child.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using kvn::test::check;

constexpr const char* kRefusal = "Перед переносом библиотеки закройте игру и дождитесь завершения запуска.";

// The page's part: the settings page, another library folder typed in, the
// save bar scrolled to the bottom edge, then a save by the keyboard's way
// (focus, then press); answers where the error line stands.
std::string script(const fs::path& other_library) {
  return kvn::test::page_waits(60000, 50) + R"JS(
    (await until(() => document.querySelectorAll('.sb-nav-item')[4], 'the side bar')).click();
    const input = await until(() => document.querySelector('.settings-library input:enabled'), 'the library field');
    await until(() => document.querySelector('.client-settings .heading-row .button:enabled'), 'the discovery');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, )JS" +
         json(other_library.string()).dump() + R"JS();
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const save = await until(() => {
      const b = document.querySelector('.settings-save-bar .button');
      const checked = document.querySelector('.settings-library .settings-check');
      return checked && !checked.classList.contains('invalid') && !b.disabled && b;
    }, 'the new folder checked');
    const inView = (el) => {
      const a = area().getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return r.top >= a.top - 0.5 && r.bottom <= a.bottom + 0.5;
    };
    area().scrollTop += save.getBoundingClientRect().bottom - (area().getBoundingClientRect().bottom - 8);
    await frame();
    const topInViewBefore = inView(document.querySelector('.settings-editions'));
    save.focus();
    save.click();
    const error = await until(() => document.querySelector('.settings-error'), 'the error line');
    await until(() => !save.disabled, 'the save to end');
    // The window's own scrolls (to the focus, say) come after the page's.
    for (let i = 0; i < 4; i++) await frame();
    await sleep(300);
    await frame();
    return { text: error.textContent, inView: inView(error), topInViewBefore, focusOnSave: document.activeElement === save,
             scrollTop: Math.round(area().scrollTop) };
  )JS";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_settings_refusal <kvn-preview-data> <output folder>\n");
    return 2;
  }
  const fs::path out = argv[2];
  fs::remove_all(out);
  fs::create_directories(out);
  const auto stand_in = kvn::test::write_stand_in(argv[1], "settings", out / "stand-in");
  if (!stand_in) return 1;
  const fs::path data_dir = stand_in->at("dataDir").get<std::string>();
  // The game discovery looks in the stand-in's Program Files only.
  g_setenv("ProgramFiles(x86)", stand_in->at("programFilesX86").get<std::string>().c_str(), TRUE);
  const fs::path other_library = out / "other library";
  fs::create_directories(other_library);

  // The game, as far as the launcher can tell: a process named Play.exe (in
  // this test's own pid namespace, see own_pids.sh).
  const fs::path play = out / "game" / "Play.exe";
  fs::create_directories(play.parent_path());
  fs::copy_file("/bin/sleep", play);
  kvn::test::SleepingChild game(play, 300);
  if (game.pid() <= 0) {
    std::fprintf(stderr, "FAIL the game stand-in did not start\n");
    return 1;
  }

  kvn::test::time_out_after(240);
  auto context = kvn::test::make_app_context("FAIL ");
  if (!context) return 1;
  kvn::shell::ShellOptions options;
  options.website_data_dir = out / "webview";
  const std::string page_script = script(other_library);
  options.on_page_loaded = [&](kvn::shell::ShellWindow& window) {
    kvn::test::run_step(window, page_script.c_str(), [](const json& r) {
      std::printf("refused save: %s\n", r.dump().c_str());
      check(r.value("text", "") == kRefusal, "a save that moves the library while the game runs is refused", r.dump());
      check(!r.value("topInViewBefore", true), "the top of the page is out of view when the save is pressed", r.dump());
      check(r.value("inView", false), "the refusal comes into view", r.dump());
      check(r.value("focusOnSave", false), "the focus stays on the save button", r.dump());
    }, out / "refused-save.png");
  };
  kvn::test::run_window(*context, kvn::test::command_handler(kvn::test::command_host(data_dir)), options);

  std::printf("%d failed (screenshot in %s)\n", kvn::test::failures(), (out / "refused-save.png").string().c_str());
  return kvn::test::failures() == 0 ? 0 : 1;
}
