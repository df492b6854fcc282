// The window as a user meets it, under a virtual display: the window opens,
// the page loads from the embedded assets, commands round-trip through the
// bridge with their exact texts, the page stays on its own origin, a
// screenshot is saved, and the page's local storage survives a restart.
//
//   window_smoke <output folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/window_harness.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using kvn::test::check;

// The script's result is the object `r`, and the first visit's check function in main reads its
// keys by name, so a key renamed here must be renamed there too. `outcome` turns every promise
// into {value} or {failure}, so a refused command becomes data to compare and does not end the
// script. Waits are bounded polls, 100 rounds of 100 ms for the first content; when one runs out
// the script goes on and the check reports it. The language is stored last, so this visit is
// judged in Russian and the next one finds "en".
const char* kFirstVisit = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const outcome = async (p) => { try { return { value: await p }; } catch (e) { return { failure: String(e) }; } };
  const bridge = window.__KVN_BRIDGE__;
  for (let i = 0; i < 100 && !document.querySelector('.catalog-error,.mod-card'); i++) await sleep(100);
  const r = {};
  r.marker = window.__KVN_SHELL__ === true;
  r.href = location.href;
  r.title = document.title;
  r.lang = document.documentElement.lang;
  r.shown = document.querySelector('.catalog-error p')?.textContent ?? null;
  for (let i = 0; i < 50 && !/\d/.test(document.querySelector('.window-version-status strong')?.textContent ?? ''); i++) await sleep(100);
  r.versionShown = document.querySelector('.window-version-status strong')?.textContent ?? null;
  r.windowButtons = [...document.querySelectorAll('.window-control')].map((b) => b.getAttribute('aria-label'));
  r.fontsLoaded = [...document.fonts].some((f) => f.family.includes('Geist') && f.status === 'loaded');
  r.progress = await outcome(bridge.invoke('launcher_catalog', { action: 'progress', request: {} }));
  // A reader handed to invoke gets the reply's text in place of JSON.parse.
  const texts = [];
  const readText = (t) => { texts.push(t); return JSON.parse(t); };
  r.readProgress = await outcome(bridge.invoke('launcher_catalog', { action: 'progress', request: {} }, readText));
  r.readTexts = texts;
  r.unknownAction = await outcome(bridge.invoke('launcher_catalog', { action: 'nope', request: {} }));
  r.unknownCommand = await outcome(bridge.invoke('Launcher_catalog', {}));
  r.bytes = await outcome(bridge.invoke('launcher_catalog', new Uint8Array([1, 2, 3])));
  r.missing = await outcome(bridge.invoke('launcher_catalog', { action: 'state' }));
  r.version = await outcome(bridge.invoke('plugin:app|version', {}));
  r.maximize = await outcome(bridge.invoke('plugin:window|maximize', {}));
  r.maximized = await outcome(bridge.invoke('plugin:window|is_maximized', {}));
  const progress = [];
  const channel = new bridge.Channel((m) => progress.push(m));
  r.channelReply = await outcome(bridge.invoke('smoke_channel', { onProgress: channel }));
  for (let i = 0; i < 20 && progress.length < 3; i++) await sleep(50);
  r.channel = progress;
  const events = [];
  const stop = await bridge.listen('kvn://test', (e) => events.push(e));
  r.unlisten = await outcome(stop());
  r.listened = typeof stop === 'function';
  r.remoteFetch = await outcome(fetch('http://127.0.0.1:9/'));
  r.remoteImage = await new Promise((done) => {
    const img = new Image();
    img.onload = () => done('loaded');
    img.onerror = () => done('refused');
    img.src = 'http://127.0.0.1:9/x.png';
  });
  r.dataImage = await new Promise((done) => {
    const img = new Image();
    img.onload = () => done('loaded');
    img.onerror = () => done('refused');
    img.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACwAAAAAAQABAAA=';
  });
  r.openedWindow = window.open('http://127.0.0.1:9/') === null;
  location.href = 'http://127.0.0.1:9/';
  await sleep(400);
  r.afterNavigation = location.href;
  // A double press on the brand maximizes through the shell's drag region;
  // the middle button follows the shell's state after "kvn://resize" (a
  // virtual display without a window manager may not maximize at all, so
  // the button is compared with what the shell then reports).
  const brand = document.querySelector('.window-titlebar-brand');
  brand.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 }));
  for (let i = 0; i < 30 && !document.querySelector('.window-control[aria-label="Восстановить окно"]'); i++) await sleep(100);
  r.afterDoubleClick = [...document.querySelectorAll('.window-control')].map((b) => b.getAttribute('aria-label'))[1] ?? null;
  r.maximizedAfterDoubleClick = await outcome(bridge.invoke('plugin:window|is_maximized', {}));
  localStorage.setItem('kvn-launcher-language', 'en');
  return r;
)JS";

// The violation listener is set before any page is opened, so a chunk blocked during the three
// clicks is recorded. Navigation items are picked by position counted from zero (2, 3, 4), so
// reordering the sidebar breaks this script. `careers` reports only that its element appeared,
// while `account` and `settings` report a computed style, which also needs their style sheets to
// be in effect. A page that does not appear within its 100 rounds gives false or null.
const char* kSecondVisit = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  for (let i = 0; i < 50 && !document.querySelector('.page-title'); i++) await sleep(100);
  const r = { lang: document.documentElement.lang, heading: document.querySelector('.page-title')?.textContent ?? null };
  // The pages loaded on first use: their script and style chunks come from
  // the assets under the page's policy (a rule of each page's own sheet).
  const opened = async (index, selector) => {
    document.querySelectorAll('.sb-nav-item')[index]?.click();
    for (let i = 0; i < 100 && !document.querySelector(selector); i++) await sleep(100);
    return document.querySelector(selector);
  };
  r.careers = (await opened(2, '.careers-page')) !== null;
  const account = await opened(3, '.account-page');
  r.account = account ? getComputedStyle(account).maxWidth : null;
  const settings = await opened(4, '.client-settings');
  r.settings = settings ? getComputedStyle(settings).display : null;
  r.violations = violations;
  return r;
)JS";

// The application commands, and one command of this test only: three
// messages on the page's channel from a worker thread, then the answer.
kvn::shell::CommandHandler smoke_handler(kvn::app::CommandHost host) {
  // The handler owns the host, moved into the closure, so it stays valid for both visits main runs
  // with it. The call is taken by value because a worker may need it after this function has
  // returned.
  return [host = std::move(host)](kvn::shell::Invocation call) {
    if (call.name == "smoke_channel") {
      // The page's Channel arrives as an object whose `__kvnChannel` member is its number. Without
      // args the id falls back to 0; args without `onProgress` make `at` throw.
      std::uint64_t id = call.args ? call.args->at("onProgress").at("__kvnChannel").get<std::uint64_t>() : 0;
      // Captured by copy: the handler returns while the job may still be waiting for a worker, so
      // references to its locals would dangle.
      kvn::test::worker_pool().spawn([call, id] {
        // Sent in rising order from one thread, the first as {"received":1,"total":3}; the page
        // compares the whole list, so both order and count matter.
        for (int i = 1; i <= 3; ++i) call.send_channel(id, json{{"received", i}, {"total", 3}}.dump());
        // The answer is JSON text, so the page sees null and `channelReply` becomes {"value":
        // null}. The script still polls up to 20 times 50 ms for the three messages after this
        // reply.
        call.answer("null");
      });
      // Returned without waiting for the worker, which gives the answer later through its own copy
      // of the call.
      return true;
    }
    return kvn::test::dispatch(host, std::move(call));
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 keeps wrong usage apart from 1, which stands for failed checks or a context that
  // could not be made.
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_smoke <output folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  // Everything in the given folder is deleted, so it must belong to this test alone. The page's
  // storage lives below it; a language kept from an earlier run would break the "Russian by
  // default" check.
  fs::remove_all(out);
  const fs::path data_dir = kvn::test::write_offline_data(out);
  // The stream is a temporary, closed and flushed at the end of this statement, so the record is
  // complete before the window opens. Its 5 of 10 is what `progress` and `readProgress` must bring
  // back.
  std::ofstream(data_dir / "install-progress.json")
      << R"({"releaseId":"r-smoke","stage":"download","received":5,"total":10})";

  kvn::test::time_out_after(90);

  auto context = kvn::test::make_app_context("FAIL ");
  if (!context) return 1;
  const auto handler = smoke_handler(kvn::test::command_host(data_dir));

  kvn::shell::ShellOptions options;
  // Both visits use these options and so the same storage folder. That is how "en", stored at the
  // end of the first visit, reaches the second; a folder for each visit would lose it.
  options.website_data_dir = out / "webview";

  // In the checks, `value(key, json())` gives null for a key the script did not report, so a
  // missing answer fails its comparison and the remaining checks still run.
  kvn::test::run_visit(*context, options, handler, kFirstVisit, [](const json& r) {
    std::printf("page answered: %s\n", r.dump().c_str());
    check((r.value("marker", json()) == true), "the shell's marker is set before the page's script");
    check(r.value("href", json()) == "kvn://app/index.html", "the page comes from the shell's own origin");
    check(r.value("title", json()) == "KORVANE Launcher", "the page's title");
    check(r.value("lang", json()) == "ru", "Russian by default");
    const json shown = r.value("shown", json());
    // `shown` is null when the error paragraph did not appear, and converting null to a string
    // would throw, hence the type test first. Only the beginning of the text is compared.
    check(shown.is_string() && shown.get<std::string>().starts_with("Каталог ещё не подключён."),
          "the root screen shows the state reply's catalog error");
    check(r.value("versionShown", json()) == "v0.1.33", "the title bar shows the native version");
    check(r["windowButtons"] == json::parse(R"(["Свернуть окно","Развернуть окно","Закрыть окно"])"), "the window buttons");
    // Either window state passes as long as the button agrees with it: true expects "Восстановить
    // окно", false "Развернуть окно". A failed query has no `value` and counts as not maximized.
    const bool now_maximized = r["maximizedAfterDoubleClick"].value("value", false);
    check(r.value("afterDoubleClick", json()) == (now_maximized ? "Восстановить окно" : "Развернуть окно"),
          "after a double press on the brand the middle button follows the window's state");
    check((r.value("fontsLoaded", json()) == true), "the Geist fonts load from the assets");
    // JSON objects compare by key, so the different order of fields in the file and here does not
    // matter.
    check(r["progress"] == json{{"value", {{"received", 5}, {"releaseId", "r-smoke"}, {"stage", "download"}, {"total", 10}}}},
          "launcher_catalog round-trips the progress reply");
    // Exactly one text means the reader ran once for the call. It receives the whole envelope with
    // `ok` and `value`, while the caller of invoke gets the inner value only.
    check(r["readProgress"] == r["progress"] && r["readTexts"].size() == 1 &&
              json::parse(r["readTexts"][0].get<std::string>()) == json{{"ok", true}, {"value", r["progress"]["value"]}},
          "a reader given to invoke reads the reply's text");
    check(r["unknownAction"] == json{{"failure", "Неизвестная команда каталога."}}, "an unknown action's text");
    // The script asks for the command with a capital L, so this also pins that command names are
    // matched by case.
    check(r["unknownCommand"] == json{{"failure", "Command Launcher_catalog not found"}}, "an unknown command's text");
    // Uint8Array [1, 2, 3] has no keys to look up, so the complaint names `action`. With `action`
    // present and `request` absent, as in the next check, it names `request`.
    check(r["bytes"] == json{{"failure", "invalid args `action` for command `launcher_catalog`: command launcher_catalog "
                                         "expected a value for key action but the IPC call used a bytes payload"}},
          "a raw-bytes payload's text");
    check(r["missing"] == json{{"failure", "invalid args `request` for command `launcher_catalog`: command "
                                           "launcher_catalog missing required key request"}},
          "a missing key's text");
    check(r["version"] == json{{"value", "0.1.33"}}, "plugin:app|version");
    check(r["maximize"] == json{{"failure", "Command plugin:window|maximize not allowed by ACL"}},
          "a shell command outside the allow-list is refused");
    // The script asks this right after the refused maximize, so false also shows that the refusal
    // left the window as it was.
    check(r["maximized"] == json{{"value", false}}, "plugin:window|is_maximized");
    // Only the presence of a failure is compared, since the wording of a rejected fetch belongs to
    // the web engine.
    check(r["remoteFetch"].contains("failure"), "the page's policy refuses other origins");
    check(r.value("remoteImage", json()) == "refused", "images from other origins are refused");
    check(r.value("dataImage", json()) == "loaded", "images from data: addresses load");
    check(r["channelReply"] == json{{"value", nullptr}} &&
              r["channel"] == json::parse(R"([{"received":1,"total":3},{"received":2,"total":3},{"received":3,"total":3}])"),
          "channel messages from a worker reach the page in order");
    check((r.value("listened", json()) == true) && r["unlisten"] == json{{"value", nullptr}}, "window events: listen and unlisten");
    check((r.value("openedWindow", json()) == true), "no new window opens");
    check(r.value("afterNavigation", json()) == "kvn://app/index.html", "navigation away from the origin is refused");
  }, out / "window.png");

  // This must follow the first visit, which stores the language. The same context, options and
  // handler are used again; the empty last argument stands where the first visit passed its
  // screenshot path.
  kvn::test::run_visit(*context, options, handler, kSecondVisit, [](const json& r) {
    check(r.value("lang", json()) == "en", "the language chosen before the restart is kept");
    check(r.value("heading", json()) == "Home", "the page renders in English after the restart");
    check((r.value("careers", json()) == true), "the careers page loads on first use");
    // A computed max-width is "none" unless some rule sets it, so 860px shows that the sheet was
    // applied as well as fetched.
    check(r.value("account", json()) == "860px", "the account page loads on first use with its own style sheet");
    check(r.value("settings", json()) == "flex", "the settings page loads on first use with its own style sheet");
    // Each entry would be the violated directive followed by the blocked address, so a failure
    // here can be traced in the printed reply's neighbouring fields.
    check(r["violations"] == json::array(), "the pages' chunks load without a policy violation");
  }, {});

  std::printf("%d failed\n", kvn::test::failures());
  return kvn::test::failures() == 0 ? 0 : 1;
}
