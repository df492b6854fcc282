// What a screen reader hears from the launcher's own window (WebKitGTK)
// under a virtual display, read from the accessibility bus of a D-Bus
// session of the test's own: the stages and the end of an install started
// by a real key press, the button that changes its meaning under the focus,
// each stage of a launch, a removal's end, a failure notice; and the
// smaller things a listener meets (buttons that open a dialog, dialogs'
// descriptions, the focus after a page switch and at the end of a Tab
// cycle, the search's count). The data folder is the "launch" stand-in of
// kvn-preview-data; a screenshot of each step is saved.
//
//   window_heard <kvn-preview-data> <output folder>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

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
using kvn::test::check;
using kvn::test::atspi::Event;
using kvn::test::atspi::Node;

namespace {

// Opened in main before the window runs; press() sends its keys over this connection, which is
// separate from the one GTK uses.
Display* display = nullptr;
// Points at main's bus so that heard() can ask it about an event from lambdas that capture
// nothing.
kvn::test::atspi::Bus* the_bus = nullptr;

// Sends a key through the X server as a keyboard would, so it lands in whatever has the focus;
// callers focus the right element first. Shift goes down before the key and up after it, or the
// key would arrive plain.
void press(KeySym key, bool shift = false) {
  const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
  // Nothing here reads events from this connection, so without the flush the requests could stay
  // in Xlib's buffer.
  XFlush(display);
}

// Runs `then` once on the main loop. GLib takes a C function and a pointer, so the callable lives
// on the heap from here until the timer has fired.
void after(unsigned ms, std::function<void()> then) {
  auto* f = new std::function<void()>(std::move(then));
  g_timeout_add(ms, [](gpointer d) -> gboolean {
    auto* f = static_cast<std::function<void()>*>(d);
    (*f)();
    // Deleted after the call has returned, so `then` may set further timers of its own while it
    // runs.
    delete f;
    return G_SOURCE_REMOVE;
  }, f);
}

// The steps of the visit, one after another on the main loop.
using Step = std::function<void(std::function<void()> next)>;
// Runs the steps in turn: a step gets `next` and calls it once its own waits are over. A step that
// does not call it halts the visit, and only the time-out or a closed window ends it then. The
// timers hold `this`, so the object must outlive the window's loop.
struct Steps {
  std::vector<Step> list;
  std::size_t at = 0;
  void run() {
    if (at >= list.size()) return;
    // The index moves on before the step runs, so the run() that next() sets off takes the
    // following one. `s` refers into the vector, which must not grow while steps are running.
    Step& s = list[at++];
    // next() does not call the following step directly but through a timer of 0 ms, so the
    // callbacks of one step have unwound before the next begins, and a long list does not deepen
    // the stack.
    s([this] { after(0, [this] { run(); }); });
  }
};

// A script's answer as JSON (an error object when it failed).
void script(kvn::shell::ShellWindow& w, const std::string& body, std::function<void(const json&)> done) {
  // The answer comes later, when a body built on the spot by with() would be gone, so a copy is
  // kept until the callback deletes it.
  auto* text = new std::string(body);
  w.run_script(text->c_str(), [text, done](kvn::Result<std::string> r) {
    delete text;
    // A failure becomes {"error": ...}, which has none of the members the steps look up;
    // r.value("focused", false) then gives false and the check fails with no special case.
    done(r ? json::parse(*r) : json{{"error", r.error()}});
  });
}

// `text` with each `key` replaced by `value`.
std::string with(std::string text, const std::string& key, const std::string& value) {
  // The search goes on behind the inserted value, so a value that holds the key does not loop:
  // with "ID" replaced by "IDX" at 0, the next search starts at 3. Each "ID" in a script is
  // replaced, so the letters must not stand in it for anything else.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

std::string describe(const Event& e) {
  std::string s = e.type + " src=" + e.source.role + " \"" + e.source.name + "\"";
  if (!e.live.empty()) s += " live=" + e.live;
  if (e.child) s += " child=" + e.child->role + " \"" + e.child->name + "\"";
  const std::string t = e.inserted_text();
  // 160 counts bytes. A Cyrillic letter takes two in UTF-8, so about 80 letters of a Russian text
  // are printed.
  if (!t.empty()) s += " text=\"" + t.substr(0, 160) + "\"";
  if (e.is("object:property-change")) s += " name=\"" + e.source.name + "\"";
  return s;
}

// What a screen reader would act on: live additions, focus and name changes.
void print_events(const char* what, const std::vector<Event>& events) {
  // The number counts the whole list, while the lines below it show only the events that pass the
  // filter, so the two can differ.
  std::printf("-- %s: %zu events\n", what, events.size());
  for (const auto& e : events)
    if (!e.live.empty() || e.is("object:state-changed:focused") || e.is("object:property-change"))
      std::printf("   %s\n", describe(e).c_str());
}

// Heard: a text a screen reader speaks for a live region, containing
// `text`: added to a region that was there before, not inserted with it.
bool heard(const Event& e, const std::string& text) {
  // An empty `text` is found in every string, so heard(e, "") accepts whatever non-empty text a
  // live region added. The steps use that where the wording is not fixed.
  const std::string told = e.inserted_text();
  return !e.live.empty() && !told.empty() && told.find(text) != std::string::npos && !the_bus->source_just_added(e);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_heard <kvn-preview-data> <output folder>\n");
    return 2;
  }
  const fs::path out = argv[2];
  // The output folder is emptied with everything in it, so the argument must name a folder that
  // belongs to this test.
  fs::remove_all(out);
  fs::create_directories(out);

  // Before GTK starts: the window must serve its tree on the test's own bus.
  auto bus_started = kvn::test::atspi::Bus::start(out / "atspi");
  if (!bus_started) {
    std::fprintf(stderr, "FAIL the accessibility bus: %s\n", bus_started.error().c_str());
    return 1;
  }
  // bus_started stays in scope to the end of main, which keeps this reference and the_bus valid
  // through both windows.
  auto& bus = **bus_started;
  the_bus = &bus;

  auto scenario = kvn::test::write_stand_in(argv[1], "launch", out / "data-root");
  if (!scenario) return 1;
  const fs::path data_dir = scenario->at("dataDir").get<std::string>();
  const std::string to_install = scenario->at("releases").at(4).get<std::string>();

  display = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // The four numbers are required by the call and not used afterwards; what counts is whether the
  // server has the extension that press() needs.
  if (display == nullptr || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "FAIL the display has no test extension for key presses\n");
    return 1;
  }
  // With None as the source window the move is unconditional, and 600, 380 counts from the corner
  // of the root window.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 600, 380);
  XFlush(display);

  // One timer for the whole program: the 420 seconds cover both windows together, not each of
  // them.
  kvn::test::time_out_after(420);
  auto context = kvn::test::make_app_context("FAIL ");
  if (!context) return 1;
  // A removal can be made to be refused natively, as a build changed since
  // the page read it is: the request names another build.
  auto refuse_removal = std::make_shared<bool>(false);
  // Wraps the ordinary handler. The flag is shared with the removal step, which turns it on and
  // off while the window runs; with the flag off, or for other calls, the invocation passes
  // through as it came.
  const auto handler = [refuse_removal, inner = kvn::test::command_handler(kvn::test::command_host(data_dir))](
                           kvn::shell::Invocation call) {
    if (*refuse_removal && call.name == "launcher_catalog" && call.args && call.args->value("action", "") == "uninstall" &&
        (*call.args)["request"].is_object())
      (*call.args)["request"]["buildId"] = "b0000000-0000-4000-8000-0000000000ff";
    return inner(std::move(call));
  };
  kvn::shell::ShellOptions options;
  options.website_data_dir = out / "webview";

  Steps steps;
  // Empty until the page has loaded. The steps capture the variable itself, not its value, so they
  // find the window that is open when they run; the second visit sets it anew.
  kvn::shell::ShellWindow* window = nullptr;
  const std::string installed_id = scenario->at("installed").at(0).at("id").get<std::string>();
  const fs::path launches = data_dir / "launches";
  // Holds the process number that stage() writes into active-launch.json; -1 until the launch step
  // has forked.
  pid_t stand_in = -1;

  // Makes a step that saves a picture under `name`. The outcome of the save is not checked, so a
  // failed picture does not stop the visit or add to the failures.
  auto shot = [&](const char* name) -> Step {
    return [&, name](auto next) {
      window->save_snapshot(out / name, [next](kvn::Status) { next(); });
    };
  };
  // A key at a time, `gap_ms` apart, then `then`.
  struct Keys {
    // Pairs of a key and whether Shift is held with it, taken from the front.
    std::vector<std::pair<KeySym, bool>> left;
    unsigned gap_ms;
    std::function<void()> then;
  };
  // The first key also waits for gap_ms. Four keys 120 ms apart go out at about 120, 240, 360 and
  // 480 ms, and `then` follows 300 ms after the last. An empty list comes to `then` without a key.
  auto keys = [](std::vector<std::pair<KeySym, bool>> list, unsigned gap_ms, std::function<void()> then) {
    auto* k = new Keys{std::move(list), gap_ms, std::move(then)};
    g_timeout_add(gap_ms, [](gpointer data) -> gboolean {
      auto* k = static_cast<Keys*>(data);
      if (!k->left.empty()) {
        press(k->left.front().first, k->left.front().second);
        k->left.erase(k->left.begin());
        if (!k->left.empty()) return G_SOURCE_CONTINUE;
      }
      // Moved out first, because deleting `k` would take the callable with it.
      auto then = std::move(k->then);
      delete k;
      after(300, then);
      return G_SOURCE_REMOVE;
    }, k);
  };

  // The page ready, the card buttons there.
  steps.list.push_back([&](auto next) {
    // The script polls for up to 30 s for a card's button (300 times 100 ms) and up to 10 s for
    // the link, since the page fills in after it has loaded. It then answers with the size of each
    // live region.
    script(*window, R"JS(
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      for (let i = 0; i < 300 && !document.querySelector('.mod-card .release-action'); i++) await sleep(100);
      for (let i = 0; i < 100 && !document.querySelector('.mod-changes-link'); i++) await sleep(100);
      const regions = [...document.querySelectorAll('.live-regions')].map((el) => el.getBoundingClientRect());
      return { cards: document.querySelectorAll('.mod-card').length, regions: regions.map((b) => [b.width, b.height]) };
    )JS", [next](const json& r) {
      std::printf("page: %s\n", r.dump().c_str());
      // Starts as false when there are no regions, so their absence fails the check. Otherwise one
      // region larger than 1 by 1 pixel is enough to fail it.
      bool hidden = !r["regions"].empty();
      for (const auto& b : r["regions"]) hidden = hidden && b[0].get<double>() <= 1 && b[1].get<double>() <= 1;
      check(hidden, "the live regions are there and not drawn", r["regions"].dump());
      next();
    });
  });

  // A button that opens a dialog is a button, told that it opens one.
  steps.list.push_back([&](auto next) {
    bus.find({.name = "Что нового"}, [&, next](std::vector<Node> found) {
      // Needed beside the loop: with nothing found the loop checks nothing, and the step would
      // pass in silence.
      check(!found.empty(), "\"Что нового\" is in the tree");
      for (const auto& n : found) {
        check(n.role == "push button", "\"Что нового\" is read as a button", n.role);
        check(n.description.find("Открывает окно") != std::string::npos, "\"Что нового\" is told to open a dialog",
              n.description);
      }
      next();
    });
  });

  // A search tells what it found, typed from the keyboard.
  steps.list.push_back([&](auto next) {
    script(*window, R"JS(
      const box = document.querySelector('.mod-search input');
      box.focus();
      return { focused: document.activeElement === box };
    )JS", [&, next](const json&) {
      // Here and in later steps the keys go out from listen's callback, so the events they cause
      // fall within the listening.
      bus.listen([&, next] {
        // Types "stad" into the focused search box; the count expected for it is one mod.
        keys({{XK_s, false}, {XK_t, false}, {XK_a, false}, {XK_d, false}}, 120, [&, next] {
          bus.wait_for([](const Event& e) { return heard(e, "Найдено модов: 1"); }, 15000, [&, next](std::optional<Event> seen) {
            check(seen.has_value(), "the search's count is heard (\"Найдено модов: 1\")");
            // Cleared again for what follows.
            script(*window, R"JS(
              const b = document.querySelector('.mod-search button');
              if (b) b.click();
              return {};
            )JS", [next](const json&) { next(); });
          });
        });
      });
    });
  });

  // The install, started from the keyboard on the card's focused button.
  steps.list.push_back([&](auto next) {
    // Only prepares the focus; the key press is left to the next step. When the card is missing
    // the answer has no "focused", so the check below reads false.
    script(*window, with(R"JS(
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const sel = '.mod-card[data-release="ID"] .release-action';
      for (let i = 0; i < 300 && !document.querySelector(sel); i++) await sleep(100);
      const b = document.querySelector(sel);
      if (!b) return { error: 'no card to install' };
      b.scrollIntoView({ block: 'center' });
      b.focus();
      return { label: b.textContent, focused: document.activeElement === b };
    )JS", "ID", to_install), [&, next](const json& r) {
      std::printf("install ready: %s\n", r.dump().c_str());
      check(r.value("focused", false), "the install button has the focus");
      next();
    });
  });
  steps.list.push_back([&](auto next) {
    bus.listen([&, next] {
      press(XK_Return);
      bus.wait_for([](const Event& e) { return heard(e, "установлен. Можно играть"); }, 60000, [&, next](std::optional<Event> seen) {
        check(seen.has_value(), "the install's end is heard (\"… установлен. Можно играть.\")");
        // The focused button now plays: a screen reader learns it from a
        // name change or from the focus on the button so named.
        // A focus event on the very node that was "Скачать и установить" tells
        // nothing new: a screen reader keeps the name it has for it.
        std::set<std::string> old_nodes;
        // Remembers the nodes that carried the button's earlier names, so that a later focus event
        // can be told apart from one on the same node.
        for (const auto& e : bus.received())
          if (e.source.name == "Скачать и установить" || e.source.name == "Устанавливаем…") old_nodes.insert(e.source.id);
        // Accepts either a name change to "Играть" or a focus gained by a node not seen under the
        // old names. If node 7 was "Скачать и установить", its focus event as "Играть" does not
        // count, while one from node 12 does. The set is copied in, because the predicate is used
        // after this callback has returned.
        auto renamed = [old_nodes](const Event& e) {
          if (e.source.role != "push button" || e.source.name != "Играть") return false;
          if (e.is("object:property-change:accessible-name")) return true;
          return e.is("object:state-changed:focused") && e.detail1 == 1 && !old_nodes.contains(e.source.id);
        };
        bus.wait_for(renamed, 15000, [&, next](std::optional<Event> now_plays) {
        check(now_plays.has_value(), "the focused button's new name \"Играть\" reaches the screen reader");
        // The checks below look at the whole collected list and not just at the event that ended
        // the wait, since they also tell what must not have been said.
        bus.settle(1500, [&, next](const std::vector<Event>& all) {
          print_events("install", all);
          int captions = 0, percents = 0, renamed = 0;
          for (const auto& e : all) {
            // One of the five captions is enough for the check; it does not require every stage to
            // be announced.
            if (heard(e, "Скачивание мода") || heard(e, "Распаковка файлов") || heard(e, "Проверка") ||
                heard(e, "Завершение установки") || heard(e, "Мод установлен"))
              ++captions;
            if (heard(e, "%")) ++percents;
            if (e.is("object:property-change:accessible-name") && e.source.name == "Играть") ++renamed;
          }
          check(captions >= 1, "an install stage's caption is heard", std::to_string(captions));
          // A single live addition with a percent sign fails this, whichever region it came from.
          check(percents == 0, "the percent is not told as an announcement", std::to_string(percents));
          (void)renamed;
          // Counts live texts by their exact wording. Only those with "Скачивание мода" are held
          // to one telling: two equal ones make the count 2 and fail the check, while other texts
          // may repeat.
          std::map<std::string, int> told;
          for (const auto& e : all)
            if (!e.live.empty() && !e.inserted_text().empty()) ++told[e.inserted_text()];
          bool once = true;
          for (const auto& [text, count] : told)
            if (count > 1 && text.find("Скачивание мода") != std::string::npos) once = false;
          check(once, "each caption is told once, not by the panel and the card both");
          next();
        });
        });
      });
    });
  });
  steps.list.push_back(shot("after-install.png"));

  // A launch followed stage by stage: the session files as the runner writes
  // them, for a stand-in run of the test's own (a child of this program, so
  // the launcher counts it as a run of its own file).
  auto stage = [&](const std::string& session, const char* name, const char* message) {
    // The status is written before active-launch.json names the session, so a reader that follows
    // the name finds the status already there. A null message is written as a JSON null.
    fs::create_directories(launches / session);
    std::ofstream(launches / session / "status.json")
        << json{{"stage", name}, {"message", message == nullptr ? json() : json(message)}}.dump();
    std::ofstream(data_dir / "active-launch.json")
        << json{{"session", session}, {"releaseId", installed_id}, {"pid", stand_in}}.dump();
  };
  // Filled when the launch step starts, and shared because the nested callbacks read it long after
  // that step has returned.
  auto session = std::make_shared<std::string>();
  steps.list.push_back([&, session](auto next) {
    // The session's name is the current time in nanoseconds with "-1" behind it, so a repeated run
    // gets a new name.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    *session = std::to_string(now) + "-1";
    stand_in = fork();
    if (stand_in == 0) {
      // The kernel kills the child when its parent ends, so it does not linger after an early end
      // such as the time-out, which runs no cleanup. The child then just sleeps; it must not go on
      // into the test's own code.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) pause();
    }
    // Without a child there is no run to follow, so the failure is counted and the launch is
    // skipped, while the later steps still run.
    if (stand_in < 0) {
      check(false, "the launch's stand-in run started");
      return next();
    }
    bus.listen([&, session, next] {
      // No message is given here, so the text waited for cannot come from the status file: it has
      // to be the launcher's own wording for this stage.
      stage(*session, "waiting_editor", nullptr);
      bus.wait_for([](const Event& e) { return heard(e, "Ожидаем готовности Live Editor"); }, 20000,
                   [&, session, next](std::optional<Event> seen) {
        check(seen.has_value(), "the launch stage \"Ожидаем готовности Live Editor…\" is heard with its hint");
        // This time the file carries a message, and the wait is for a part of it, which shows that
        // the runner's words are passed on. Each stage is written only after the one before was
        // heard, or the wait for it ran out.
        stage(*session, "launcher_opened", "Live Editor ZARO 27 открыт. Нажмите Run Game в его окне.");
        bus.wait_for([](const Event& e) { return heard(e, "Нажмите Run Game в его окне"); }, 20000,
                     [&, session, next](std::optional<Event> seen) {
          check(seen.has_value(), "\"Нажмите Run Game в его окне\" is heard");
          stage(*session, "running", nullptr);
          bus.wait_for([](const Event& e) { return heard(e, "Игра запущена"); }, 20000,
                       [&, next](std::optional<Event> seen) {
            check(seen.has_value(), "\"Игра запущена\" is heard");
            // The run vanishes: a failure notice, told at once.
            kill(stand_in, SIGKILL);
            // A killed child keeps its process number until it is collected. Without this wait a
            // look at the number would still find the run.
            waitpid(stand_in, nullptr, 0);
            // Whatever the wording, the notice has to come from an assertive region; a polite
            // announcement does not count.
            bus.wait_for([](const Event& e) { return e.live == "assertive" && heard(e, ""); }, 20000,
                         [&, next](std::optional<Event> seen) {
              check(seen.has_value(), "the failure notice is heard as an alert",
                    seen ? seen->inserted_text() : std::string());
              bus.events([next](const std::vector<Event>& all) {
                print_events("launch", all);
                next();
              });
            });
          });
        });
      });
    });
  });
  steps.list.push_back(shot("after-launch.png"));

  // A page switch from the navigation: the focus on the new page's heading.
  steps.list.push_back([&](auto next) {
    // Clears away the notice left by the failed launch, then focuses the second navigation button
    // for the key press below.
    script(*window, R"JS(
      const b = document.querySelector('.app-notice .notice-dismiss');
      if (b) b.click();
      document.querySelectorAll('.sb-nav-item')[1].focus();
      return { focused: document.activeElement?.textContent ?? null };
    )JS", [&, next](const json&) {
      bus.listen([&, next] {
        press(XK_Return);
        // detail1 is 1 when a state is gained and 0 when it is lost, so the focus leaving the
        // heading does not match.
        bus.wait_for([](const Event& e) {
          return e.is("object:state-changed:focused") && e.detail1 == 1 && e.source.role == "heading" &&
                 e.source.name == "Библиотека";
        }, 10000, [&, next](std::optional<Event> seen) {
          check(seen.has_value(), "after a page switch the focus is on the page's heading \"Библиотека\"");
          bus.events([next](const std::vector<Event>& all) {
            print_events("page switch", all);
            next();
          });
        });
      });
    });
  });

  // A removal confirmed from the keyboard: its end is heard.
  steps.list.push_back([&](auto next) {
    // Looks for the card of the release installed earlier in this visit; with a failed install
    // there is no such card, and this step's checks fail as well.
    script(*window, with(R"JS(
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const sel = '.mod-card[data-library][data-release="ID"] .mod-remove';
      for (let i = 0; i < 100 && !document.querySelector(sel); i++) await sleep(100);
      const b = document.querySelector(sel);
      if (!b) return { error: 'no card to remove' };
      b.focus();
      return { focused: document.activeElement === b };
    )JS", "ID", to_install), [&, next](const json& r) {
      check(r.value("focused", false), "the remove button has the focus", r.dump());
      // First refused inside the dialog, then confirmed again from the keyboard.
      *refuse_removal = true;
      bus.listen([&, next] {
        // Return opens the dialog, Tab moves on to the confirming button and Return presses it.
        // The 600 ms between the keys give the dialog time to open before Tab arrives.
        keys({{XK_Return, false}, {XK_Tab, false}, {XK_Return, false}}, 600, [&, next] {
          bus.wait_for([](const Event& e) { return e.live == "assertive" && heard(e, "Версия мода изменилась"); }, 30000,
                       [&, next](std::optional<Event> refused) {
            check(refused.has_value(), "the removal's refusal is heard as an alert from its dialog");
            *refuse_removal = false;
            // The flag is already off, so this request keeps its real build. The key relies on the
            // focus still being on the confirming button after the refusal.
            press(XK_Return);
            bus.wait_for([](const Event& e) { return heard(e, "удалён с ПК"); }, 30000, [&, next](std::optional<Event> seen) {
              check(seen.has_value(), "the removal's end is heard (\"… удалён с ПК.\")");
              next();
            });
          });
        });
      });
    });
  });
  steps.list.push_back(shot("after-removal.png"));

  // One whole Tab cycle from the keyboard: the focus never rests on an
  // unnamed object outside the page.
  auto stops = std::make_shared<int>(0);
  steps.list.push_back([&, stops](auto next) {
    // Counts what Tab can reach: controls that are enabled, visible and outside inert or hidden
    // parts. The first of them gets the focus, so the cycle starts from a known place.
    script(*window, R"JS(
      const all = [...document.querySelectorAll('button, [href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"])')]
        .filter((el) => !el.matches(':disabled') && el.checkVisibility?.() !== false && !el.closest('[inert], [hidden]'));
      all[0].focus();
      return { stops: all.length };
    )JS", [&, stops, next](const json& r) {
      *stops = r.value("stops", 0);
      std::printf("tab stops: %d\n", *stops);
      bus.listen([&, stops, next] {
        // Six more than the stops, so that the focus goes past the last control and round again:
        // 40 stops give 46 presses, which take a little over 4 seconds at 90 ms apart.
        std::vector<std::pair<KeySym, bool>> tabs(static_cast<std::size_t>(*stops + 6), {XK_Tab, false});
        keys(tabs, 90, [&, next] {
          bus.settle(800, [&, next](const std::vector<Event>& all) {
            int unnamed = 0, in_page = 0;
            std::string where;
            for (const auto& e : all) {
              if (!e.is("object:state-changed:focused") || e.detail1 != 1) continue;
              std::printf("   tab: %s\n", describe(e).c_str());
              // Only containers without a name count as a lost focus. An unnamed object of another
              // role, such as a button, is counted as in the page.
              if (e.source.name.empty() && (e.source.role == "filler" || e.source.role == "frame" ||
                                            e.source.role == "window" || e.source.role == "panel" ||
                                            e.source.role == "scroll pane")) {
                ++unnamed;
                where = e.source.role;
              } else {
                ++in_page;
              }
            }
            // Guards the check below, which would also hold if no focus event had come at all.
            check(in_page > 0, "the Tab cycle moved the focus through the page", std::to_string(in_page));
            check(unnamed == 0, "no Tab put the focus on an unnamed object outside the page", where);
            script(*window, "return { active: document.activeElement?.tagName ?? null, hasFocus: document.hasFocus() };",
                   [next](const json& r) {
              check(r.value("hasFocus", false), "after a whole cycle the page still has the focus", r.dump());
              next();
            });
          });
        });
      });
    });
  });

  // Shift+Tab before the first control goes round to the last one.
  steps.list.push_back([&](auto next) {
    script(*window, "document.querySelector('.window-version-status').focus(); return {};", [&, next](const json&) {
      bus.listen([&, next] {
        press(XK_Tab, true);
        // Takes the first focus gained after the key, whatever it is on, and judges it afterwards;
        // waiting for a named control instead would hide a stop on an unnamed one.
        bus.wait_for([](const Event& e) { return e.is("object:state-changed:focused") && e.detail1 == 1; }, 5000,
                     [&, next](std::optional<Event> seen) {
          check(seen && !seen->source.name.empty() && seen->source.role != "filler",
                "Shift+Tab before the first control puts the focus on a named control",
                seen ? seen->source.role + " \"" + seen->source.name + "\"" : std::string("nothing"));
          next();
        });
      });
    });
  });

  // The Title Update help: its explanation is the dialog's description.
  steps.list.push_back([&](auto next) {
    // Goes back to the first page, where the help link is, and waits up to 10 s for the link and 5
    // s for the dialog.
    script(*window, R"JS(
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      document.querySelector('.sb-nav-item').click();
      for (let i = 0; i < 100 && !document.querySelector('.tu-help-link'); i++) await sleep(100);
      document.querySelector('.tu-help-link')?.click();
      for (let i = 0; i < 50 && !document.querySelector('dialog[open]'); i++) await sleep(100);
      return { open: document.querySelector('dialog[open]') !== null };
    )JS", [&, next](const json& r) {
      check(r.value("open", false), "the Title Update help opened");
      // The dialog may appear in the tree before its description does, so the search is repeated
      // until there is one, for at most 10 s.
      bus.find_until({.role = "dialog"}, [](const std::vector<Node>& f) {
        return !f.empty() && !f[0].description.empty();
      }, 10000, [&, next](std::vector<Node> found) {
        const bool described = !found.empty() && found[0].description.find("собран для Title Update") != std::string::npos;
        check(described, "the Title Update help's explanation is its description",
              found.empty() ? "no dialog" : found[0].name + " / " + found[0].description);
        // The dialog has to close before the next step; 500 ms are left for that.
        press(XK_Escape);
        after(500, next);
      });
    });
  });
  steps.list.push_back(shot("title-update-help.png"));

  // The launcher update dialog: its phase text is its description, and a
  // check run again from the keyboard is heard to end.
  steps.list.push_back([&](auto next) {
    // Waits for the button to be there and enabled, for up to 20 s, so that a check already
    // running is over before another is started.
    script(*window, R"JS(
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      document.querySelector('.window-version-status').click();
      for (let i = 0; i < 50 && !document.querySelector('.launcher-update-dialog[open]'); i++) await sleep(100);
      const d = document.querySelector('.launcher-update-dialog[open]');
      if (!d) return { open: false };
      for (let i = 0; i < 200 && ![...d.querySelectorAll('button')].some((b) => /Проверить ещё раз/.test(b.textContent) && !b.disabled); i++) await sleep(100);
      return { open: true, text: d.querySelector('#launcher-update-phase')?.textContent ?? null };
    )JS", [&, next](const json& r) {
      std::printf("update dialog: %s\n", r.dump().c_str());
      check(r.value("open", false), "the launcher update dialog opened");
      bus.find_until({.role = "dialog"}, [](const std::vector<Node>& f) {
        return !f.empty() && !f[0].description.empty();
      }, 10000, [&, next](std::vector<Node> found) {
        check(!found.empty() && !found[0].description.empty(), "the update dialog's phase text is its description",
              found.empty() ? "no dialog" : found[0].name + " / " + found[0].description);
        script(*window, R"JS(
          const b = [...document.querySelectorAll('.launcher-update-dialog[open] button')].find((b) => /Проверить ещё раз/.test(b.textContent));
          b?.focus();
          return { focused: document.activeElement === b };
        )JS", [&, next](const json&) {
          bus.listen([&, next] {
            press(XK_Return);
            // The result of the check depends on what it finds, so a text from a live region is
            // enough, whatever it says.
            bus.wait_for([](const Event& e) { return heard(e, ""); }, 30000, [&, next](std::optional<Event> seen) {
              check(seen.has_value(), "the result of \"Проверить ещё раз\" is heard", seen ? seen->inserted_text() : "");
              after(1000, [&, next] {
                press(XK_Escape);
                after(500, next);
              });
            });
          });
        });
      });
    });
  });
  steps.list.push_back(shot("update-dialog.png"));

  // A catalog that cannot be read any more, refreshed from the keyboard:
  // its failure is heard as an alert.
  steps.list.push_back([&](auto next) {
    const fs::path catalog = scenario->at("catalogFolder").get<std::string>();
    fs::rename(catalog, catalog.string() + ".gone");
    // A dialog still open from an earlier step would keep the button from taking the focus, so it
    // is closed first.
    script(*window, R"JS(
      document.querySelector('dialog[open]')?.close();
      const b = document.querySelector('.library-tools button[aria-label="Обновить каталог"]');
      b?.focus();
      return { focused: document.activeElement === b };
    )JS", [&, next](const json& r) {
      check(r.value("focused", false), "the refresh button has the focus", r.dump());
      bus.listen([&, next] {
        press(XK_Return);
        // Both conditions are needed: the right words in a polite region would not interrupt the
        // listener as an alert does.
        bus.wait_for([](const Event& e) { return e.live == "assertive" && heard(e, "Не удалось обновить каталог"); }, 30000,
                     [&, next](std::optional<Event> seen) {
          check(seen.has_value(), "the catalog's failure is heard as an alert");
          next();
        });
      });
    });
  });
  steps.list.push_back(shot("catalog-failure.png"));

  // Writes the accessibility tree to tree.txt as it stands after the catalog's failure, for
  // looking up roles and names when a check has failed.
  steps.list.push_back([&](auto next) {
    bus.dump([&, next](std::string tree) {
      std::ofstream(out / "tree.txt") << tree;
      next();
    });
  });
  // The last step takes no `next`: closing the window ends the loop, and run_window below returns.
  steps.list.push_back([&](auto) { window->close(); });

  options.on_page_loaded = [&](kvn::shell::ShellWindow& w) {
    window = &w;
    steps.run();
  };
  // Blocks until the window has closed, which is why the steps may hold main's locals by
  // reference.
  kvn::test::run_window(*context, handler, options);

  // The careers page over the careers stand-in: two careers of one club do
  // not read alike, and the journal's fixtures have column heads.
  auto careers = kvn::test::write_stand_in(argv[1], "careers", out / "careers-root");
  if (!careers) return 1;
  // A plain handler over the new data folder, without the refusal built into the first one.
  const auto careers_handler =
      kvn::test::command_handler(kvn::test::command_host(fs::path(careers->at("dataDir").get<std::string>())));
  Steps visit;
  visit.list.push_back([&](auto next) {
    // The third navigation button opens the careers page. The script waits for at least two cards,
    // as one alone could not show the difference that is checked.
    script(*window, R"JS(
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      for (let i = 0; i < 300 && document.querySelectorAll('.sb-nav-item').length < 3; i++) await sleep(100);
      document.querySelectorAll('.sb-nav-item')[2].click();
      for (let i = 0; i < 300 && document.querySelectorAll('.career-card').length < 2; i++) await sleep(100);
      return { cards: document.querySelectorAll('.career-card').length };
    )JS", [&, next](const json& r) {
      std::printf("careers: %s\n", r.dump().c_str());
      // Ends the search once two articles name the club, so that a tree read while the cards are
      // still arriving is not judged.
      auto two_of_one_club = [](const std::vector<Node>& f) {
        int n = 0;
        for (const auto& a : f) n += a.name.find("Ardmore") != std::string::npos ? 1 : 0;
        return n >= 2;
      };
      bus.find_until({.role = "article"}, two_of_one_club, 10000, [&, next](std::vector<Node> found) {
        std::vector<std::string> names;
        for (const auto& n : found)
          if (n.name.find("Ardmore") != std::string::npos) names.push_back(n.name);
        // A set drops equal names, so the sizes differ exactly when two cards read alike: two
        // equal names leave 2 in the list and 1 in the set.
        std::set<std::string> distinct(names.begin(), names.end());
        std::string all;
        for (const auto& n : names) all += "[" + n + "] ";
        check(names.size() >= 2, "two careers of one club are listed", all);
        check(distinct.size() == names.size(), "two careers of one club do not read alike", all);
        next();
      });
    });
  });
  visit.list.push_back([&](auto next) {
    // Opens the first career that has a journal badge. With none there is nothing to click, the
    // wait runs out and the answer is false.
    script(*window, R"JS(
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const card = [...document.querySelectorAll('.career-card')].find((c) => c.querySelector('.career-journal-badge'));
      card?.querySelector('.button-primary')?.click();
      for (let i = 0; i < 300 && !document.querySelector('.career-journal .career-fixtures'); i++) await sleep(100);
      return { fixtures: document.querySelector('.career-journal .career-fixtures') !== null };
    )JS", [&, next](const json& r) {
      check(r.value("fixtures", false), "the journal shows its fixtures");
      // Waits for the competition column in either language, as a sign that the table has reached
      // the tree; the other heads are checked below.
      bus.find_until({.role = "column header", .limit = 200}, [](const std::vector<Node>& f) {
        for (const auto& n : f)
          if (n.name == "Турнир" || n.name == "Competition" || n.text == "Турнир" || n.text == "Competition") return true;
        return false;
      }, 10000, [&, next](std::vector<Node> found) {
        std::set<std::string> heads;
        // A head may carry its words as a name or as text, so the text stands in when the name is
        // empty.
        for (const auto& n : found) heads.insert(n.name.empty() ? n.text : n.name);
        std::string all;
        for (const auto& h : heads) all += "[" + h + "] ";
        // The window kept the language the visit before chose.
        bool every = true;
        // Each column passes with its Russian or its English head, so a table that mixed the two
        // would pass as well; one column missing in both fails the check.
        for (auto [ru, en] : {std::pair{"Турнир", "Competition"}, {"Хозяева", "Home"}, {"Счёт", "Score"}, {"Гости", "Away"}})
          every = every && (heads.contains(ru) || heads.contains(en));
        check(every, "the fixtures table has its column heads (Турнир, Хозяева, Счёт, Гости)", all);
        next();
      });
    });
  });
  visit.list.push_back(shot("careers-journal.png"));
  visit.list.push_back([&](auto) { window->close(); });
  // Replaces the first visit's callback. `window` must be set again here, because it still points
  // to the window that has closed.
  options.on_page_loaded = [&](kvn::shell::ShellWindow& w) {
    window = &w;
    visit.run();
  };
  kvn::test::run_window(*context, careers_handler, options);

  // Closed only after both windows are done, since press() uses the connection through both
  // visits.
  XCloseDisplay(display);
  std::printf("%d failed\n", kvn::test::failures());
  return kvn::test::failures() == 0 ? 0 : 1;
}
