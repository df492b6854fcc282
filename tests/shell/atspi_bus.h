// What a screen reader learns from the launcher's real window, for tests:
// a D-Bus session of the test's own with the accessibility bus and its
// registry, and a reader on it in a process of its own (tests/shell/
// atspi_reader.cpp) that walks the accessibility tree and records the
// events a screen reader listens to. The window's tree is served by the
// test's own main loop, so every question is answered asynchronously there.
//
//   auto bus = kvn::test::atspi::Bus::start(out / "atspi");   // before GTK starts
//   if (!bus) return 1;
//   // ... the window is open:
//   bus->listen([&] {                                        // record from now on
//     click_install();
//     bus->wait_for([](const Event& e) { return e.inserted_text().contains("Мод установлен"); },
//                   60'000, [&](std::optional<Event> seen) { ... });
//   });
//   bus->find({.role = "push button", .name = "Играть"}, [&](std::vector<Node> found) { ... });
//   bus->focus([&](Focus f) { ... f.chain.front() is the focused object ... });
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kvn::test::atspi {

// One accessible object as the reader saw it.
struct Node {
  std::string id;           // which object: its application's bus name and object path
  std::string role;         // AT-SPI's role name: "push button", "heading", "filler"…
  std::string name;
  std::string description;
  std::string text;         // its own text (the Text interface), empty when it has none
  std::string locale;       // the language it is read in ("ru", "en-US"…)
  std::vector<std::string> states;                      // "focused", "showing"…
  std::vector<std::pair<std::string, std::string>> attributes;  // "live" -> "polite"…
  int children = 0;
  std::vector<std::string> relations;                   // "described-by", "labelled-by"…

  bool has_state(std::string_view state) const;
  std::string attribute(std::string_view key) const;    // empty when absent
  static Node from_json(const nlohmann::json& j);
};

// One event from the bus, with what it is about read at once, before the
// object it names can go away.
struct Event {
  std::string type;        // "object:children-changed:add", "object:text-changed:insert"…
  int detail1 = 0;
  int detail2 = 0;
  Node source;
  std::string live;        // "polite" or "assertive" when the source is inside a live region
  std::optional<Node> child;   // the object an event carries (the added child)
  std::string data_text;   // the text an event carries (the inserted text), else the child's text
  std::string data_subtree_text;  // all text under the carried child
  std::chrono::steady_clock::time_point received;
  long long at_ms = 0;     // when the reader got it, on the reader's monotonic clock
  int pid = -1;            // the process of the source's application (-1: not known)

  bool is(std::string_view type_prefix) const { return type.starts_with(type_prefix); }
  // The new text a screen reader speaks for a live region: a text inserted
  // into it, or the text of a node added to it.
  std::string inserted_text() const;
  static Event from_json(const nlohmann::json& j);
};

// Which objects to find: each given field must match (the name exactly, or
// contain `name_contains`); an empty field matches everything.
struct Query {
  std::string role;
  std::string name;
  std::string name_contains;
  std::string state;       // a state the object must have, "focused" for instance
  int limit = 50;
};

// Where the focus is as a screen reader tells it: the focused object first,
// then each object it is in, up to its document; and the headings beside
// the first list on the way, which name the list.
struct Focus {
  std::vector<Node> chain;
  std::vector<Node> headings;
};

class Bus {
 public:
  // Starts the session bus, turns accessibility on, starts the reader and
  // waits for it to be listening (it blocks: call it before any window is
  // open). Sets DBUS_SESSION_BUS_ADDRESS for this process, so that GTK and
  // WebKit serve their trees there. `work` receives the buses' logs.
  static Result<std::unique_ptr<Bus>> start(const std::filesystem::path& work);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // From now on every event is kept (the ones before are dropped); `then`
  // runs once the reader has started over.
  void listen(std::function<void()> then);
  // The events received since `listen`, fetched from the reader first.
  void events(std::function<void(const std::vector<Event>&)> done);
  // Waits on the main loop until an event since `listen` (from the
  // `from`th one received on) satisfies `test` or `timeout_ms` have passed;
  // answers the first such event or nothing.
  void wait_for(std::function<bool(const Event&)> test, int timeout_ms,
                std::function<void(std::optional<Event>)> done, std::size_t from = 0);
  // Lets the events of the last `quiet_ms` settle (a change still being
  // told) and answers everything received since `listen`.
  void settle(int quiet_ms, std::function<void(const std::vector<Event>&)> done);
  // The objects of this process's windows that match `query`, in tree order.
  void find(Query query, std::function<void(std::vector<Node>)> done);
  // Asks `find` again until `ok` holds for what it found or `timeout_ms`
  // have passed (the tree follows the page a moment later); answers the
  // last finding either way.
  void find_until(Query query, std::function<bool(const std::vector<Node>&)> ok, int timeout_ms,
                  std::function<void(std::vector<Node>)> done);
  // The window's whole tree as indented lines, for a failure's report.
  void dump(std::function<void(std::string)> done);
  // The object that gained the focus last in another process than this one
  // (the page's, not the window's own widgets), whether or not the bus was
  // listened to then; an empty chain when there is none.
  void focus(std::function<void(Focus)> done);

  const std::vector<Event>& received() const { return received_; }
  // Whether `e`'s source was itself added within `ms` before `e` (since
  // `listen`): a region inserted already holding its text, which a screen
  // reader does not speak, unlike a node added to a region already there.
  bool source_just_added(const Event& e, long long ms = 500) const;

 private:
  Bus() = default;
  void request(nlohmann::json message, std::function<void(nlohmann::json)> reply);
  void take(std::function<void()> then);
  void poll_until(std::function<bool(const Event&)> test, std::size_t from,
                  std::chrono::steady_clock::time_point deadline, std::function<void(std::optional<Event>)> done);

  int session_pid_ = -1;
  int reader_pid_ = -1;
  int to_reader_ = -1;
  int from_reader_ = -1;
  unsigned watch_ = 0;
  std::string pending_;
  std::vector<std::function<void(nlohmann::json)>> waiting_;
  std::vector<Event> received_;

  friend struct Reading;
};

// The event types the reader listens to.
inline constexpr const char* kEventTypes[] = {
    "object:text-changed",
    "object:children-changed",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:state-changed:focused",
    "object:announcement",
};

}  // namespace kvn::test::atspi
