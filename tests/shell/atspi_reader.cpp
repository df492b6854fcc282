// The reader behind tests/shell/atspi_bus.h, in a process of its own: a
// screen reader's view of the test's session bus. It turns accessibility on
// (which starts the accessibility bus and its registry), listens to the
// events a screen reader listens to, and answers one JSON line on standard
// output for each JSON line on standard input:
//   {"op":"listen"}   drop what was kept, keep every event from now on
//   {"op":"take"}     the events kept since the last take
//   {"op":"find", "role", "name", "nameContains", "state", "pid", "limit"}
//   {"op":"dump", "pid"}
//   {"op":"focus", "otherThanPid"}   the newest object that gained the focus
//                     in another process than that one, with what it is in
// It prints {"ready":true} once its listeners are registered.
//
//   kvn-atspi-reader      (DBUS_SESSION_BUS_ADDRESS names the session)
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <unistd.h>

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "shell/atspi_bus.h"

using nlohmann::json;

namespace {

// A broken page must not make a walk endless.
constexpr int kMaxDepth = 80;
constexpr int kMaxNodes = 20000;
constexpr std::size_t kMaxSubtreeText = 4000;

bool recording = false;
json kept = json::array();

// The objects that gained the focus last, newest last, each with its
// application's process, kept whether or not events are being recorded.
struct Focused {
  AtspiAccessible* object;
  int pid;
};
constexpr std::size_t kFocusKept = 16;
std::deque<Focused> focused;

std::string take_string(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

std::string own_text(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (text == nullptr) return {};
  GError* error = nullptr;
  const int count = atspi_text_get_character_count(text, &error);
  std::string out;
  if (error == nullptr && count > 0) out = take_string(atspi_text_get_text(text, 0, count, &error));
  if (error != nullptr) g_error_free(error);
  g_object_unref(text);
  // The object replacement character stands for a child: the child's text is read on its own.
  std::string clean;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 3, "\xEF\xBF\xBC") == 0) {
      i += 2;
      continue;
    }
    clean += out[i];
  }
  return clean;
}

json describe(AtspiAccessible* node) {
  json j = json::object();
  if (node == nullptr) return j;
  GError* error = nullptr;
  // Which object it is: its application's bus name and its object path.
  AtspiObject* object = ATSPI_OBJECT(node);
  j["id"] = std::string(object->app != nullptr && object->app->bus_name != nullptr ? object->app->bus_name : "") + ":" +
            (object->path != nullptr ? object->path : "");
  j["role"] = take_string(atspi_accessible_get_role_name(node, &error));
  g_clear_error(&error);
  j["name"] = take_string(atspi_accessible_get_name(node, &error));
  g_clear_error(&error);
  j["description"] = take_string(atspi_accessible_get_description(node, &error));
  g_clear_error(&error);
  j["text"] = own_text(node);
  const gchar* locale = atspi_accessible_get_object_locale(node, &error);
  j["locale"] = locale != nullptr ? locale : "";
  g_clear_error(&error);
  j["children"] = atspi_accessible_get_child_count(node, &error);
  g_clear_error(&error);
  json states = json::array();
  if (AtspiStateSet* set = atspi_accessible_get_state_set(node)) {
    GArray* all = atspi_state_set_get_states(set);
    for (guint i = 0; all != nullptr && i < all->len; ++i) {
      auto state = g_array_index(all, AtspiStateType, i);
      GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(atspi_state_type_get_type()));
      GEnumValue* value = g_enum_get_value(klass, state);
      if (value != nullptr) states.push_back(value->value_nick);
      g_type_class_unref(klass);
    }
    if (all != nullptr) g_array_free(all, TRUE);
    g_object_unref(set);
  }
  j["states"] = states;
  json attributes = json::object();
  if (GHashTable* table = atspi_accessible_get_attributes(node, &error)) {
    GHashTableIter it;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value))
      attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    g_hash_table_unref(table);
  }
  g_clear_error(&error);
  j["attributes"] = attributes;
  json relations = json::array();
  if (GArray* set = atspi_accessible_get_relation_set(node, &error)) {
    for (guint i = 0; i < set->len; ++i) {
      AtspiRelation* r = g_array_index(set, AtspiRelation*, i);
      GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(atspi_relation_type_get_type()));
      GEnumValue* value = g_enum_get_value(klass, atspi_relation_get_relation_type(r));
      if (value != nullptr) relations.push_back(value->value_nick);
      g_type_class_unref(klass);
      g_object_unref(r);
    }
    g_array_free(set, TRUE);
  }
  g_clear_error(&error);
  j["relations"] = relations;
  return j;
}

// Calls `visit` with each of the first `most` children of `node`.
template <class Visit>
void each_child(AtspiAccessible* node, int most, Visit&& visit) {
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(node, &error);
  g_clear_error(&error);
  for (int i = 0; i < count && i < most; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
    g_clear_error(&error);
    if (child == nullptr) continue;
    visit(child);
    g_object_unref(child);
  }
}

void subtree_text(AtspiAccessible* node, int depth, std::string& out) {
  if (node == nullptr || depth > kMaxDepth || out.size() > kMaxSubtreeText) return;
  std::string own = own_text(node);
  if (!own.empty()) {
    if (!out.empty()) out += ' ';
    out += own;
  }
  each_child(node, 500, [&](AtspiAccessible* child) { subtree_text(child, depth + 1, out); });
}

// "polite" or "assertive" when the node or an ancestor is a live region.
std::string live_of(AtspiAccessible* node) {
  AtspiAccessible* at = node != nullptr ? static_cast<AtspiAccessible*>(g_object_ref(node)) : nullptr;
  for (int depth = 0; at != nullptr && depth < kMaxDepth; ++depth) {
    GError* error = nullptr;
    std::string live;
    if (GHashTable* table = atspi_accessible_get_attributes(at, &error)) {
      for (const char* key : {"live", "container-live"}) {
        auto* value = static_cast<const char*>(g_hash_table_lookup(table, key));
        if (value != nullptr && std::string(value) != "off") {
          live = value;
          break;
        }
      }
      g_hash_table_unref(table);
    }
    g_clear_error(&error);
    if (!live.empty()) {
      g_object_unref(at);
      return live;
    }
    AtspiAccessible* parent = atspi_accessible_get_parent(at, &error);
    g_clear_error(&error);
    g_object_unref(at);
    at = parent;
  }
  if (at != nullptr) g_object_unref(at);
  return {};
}

// The process of the application `node` belongs to, asked once per
// application until the bus has told it (-1 while it does not say).
int process_of(AtspiAccessible* node) {
  static std::map<std::string, int> known;
  AtspiObject* object = ATSPI_OBJECT(node);
  const std::string app = object->app != nullptr && object->app->bus_name != nullptr ? object->app->bus_name : "";
  if (auto it = known.find(app); it != known.end()) return it->second;
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(node, &error);
  const int answer = error != nullptr ? -1 : static_cast<int>(pid);
  g_clear_error(&error);
  if (!app.empty() && answer >= 0) known[app] = answer;
  return answer;
}

void remember_focus(AtspiEvent* event) {
  const std::string type = event->type != nullptr ? event->type : "";
  if (!type.starts_with("object:state-changed:focused") || event->detail1 != 1 || event->source == nullptr) return;
  focused.push_back({static_cast<AtspiAccessible*>(g_object_ref(event->source)), process_of(event->source)});
  if (focused.size() > kFocusKept) {
    g_object_unref(focused.front().object);
    focused.pop_front();
  }
}

void record(AtspiEvent* event) {
  json j;
  j["type"] = event->type != nullptr ? event->type : "";
  j["ms"] = g_get_monotonic_time() / 1000;
  j["pid"] = event->source != nullptr ? process_of(event->source) : -1;
  j["detail1"] = event->detail1;
  j["detail2"] = event->detail2;
  j["source"] = describe(event->source);
  j["live"] = live_of(event->source);
  if (G_VALUE_HOLDS_STRING(&event->any_data)) {
    const char* s = g_value_get_string(&event->any_data);
    j["dataText"] = s != nullptr ? s : "";
  } else if (G_VALUE_HOLDS_OBJECT(&event->any_data)) {
    auto* child = ATSPI_ACCESSIBLE(g_value_get_object(&event->any_data));
    if (child != nullptr) {
      j["child"] = describe(child);
      std::string all;
      subtree_text(child, 0, all);
      j["dataSubtreeText"] = all;
      j["dataText"] = j["child"]["text"];
    }
  }
  kept.push_back(std::move(j));
}

// The listener owns each event it is given.
void on_event(AtspiEvent* event, void*) {
  remember_focus(event);
  if (recording) record(event);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

bool matches(const json& node, const json& query) {
  auto field = [&](const char* key) { return query.value(key, std::string()); };
  if (!field("role").empty() && node["role"] != field("role")) return false;
  if (!field("name").empty() && node["name"] != field("name")) return false;
  if (!field("nameContains").empty() &&
      node["name"].get<std::string>().find(field("nameContains")) == std::string::npos)
    return false;
  if (!field("state").empty()) {
    bool found = false;
    for (const auto& s : node["states"]) found = found || s == field("state");
    if (!found) return false;
  }
  return true;
}

struct Walk {
  const json& query;
  std::size_t limit;
  json found = json::array();
  std::string lines;
  bool dumping = false;
  int visited = 0;
};

void walk(AtspiAccessible* node, int depth, Walk& w) {
  if (node == nullptr || depth > kMaxDepth || ++w.visited > kMaxNodes || w.found.size() >= w.limit) return;
  json d = describe(node);
  if (w.dumping) {
    w.lines += std::string(static_cast<std::size_t>(depth) * 2, ' ') + d["role"].get<std::string>() + " \"" +
               d["name"].get<std::string>() + "\"";
    if (!d["description"].get<std::string>().empty()) w.lines += " desc=\"" + d["description"].get<std::string>() + "\"";
    if (!d["text"].get<std::string>().empty()) w.lines += " text=\"" + d["text"].get<std::string>().substr(0, 120) + "\"";
    for (const auto& [k, v] : d["attributes"].items())
      if (k == "live" || k == "lang" || k == "xml-roles" || k == "haspopup") w.lines += " " + k + "=" + v.get<std::string>();
    w.lines += "\n";
  } else if (matches(d, w.query)) {
    w.found.push_back(d);
  }
  each_child(node, 5000, [&](AtspiAccessible* child) { walk(child, depth + 1, w); });
}

// The applications of the given process (the test's window), or all.
void walk_apps(const json& query, Walk& w) {
  const int pid = query.value("pid", 0);
  AtspiAccessible* desktop = atspi_get_desktop(0);
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(desktop, &error);
  g_clear_error(&error);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (app == nullptr) continue;
    const int app_pid = static_cast<int>(atspi_accessible_get_process_id(app, &error));
    g_clear_error(&error);
    if (pid == 0 || app_pid == pid) walk(app, 0, w);
    g_object_unref(app);
  }
  g_object_unref(desktop);
}

// The headings under `node` a few levels down, not inside a list.
void headings_under(AtspiAccessible* node, int depth, json& out) {
  if (node == nullptr || depth < 0 || out.size() > 8) return;
  each_child(node, 40, [&](AtspiAccessible* child) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(child, &error);
    g_clear_error(&error);
    if (role == ATSPI_ROLE_HEADING) out.push_back(describe(child));
    else if (role != ATSPI_ROLE_LIST) headings_under(child, depth - 1, out);
  });
}

// The newest focused object outside process `other_than`, and what it is
// in up to its document; with the headings beside the first list it is in,
// which a screen reader names the list by.
json focus_chain(int other_than) {
  json chain = json::array();
  json headings = json::array();
  AtspiAccessible* at = nullptr;
  for (auto it = focused.rbegin(); it != focused.rend() && at == nullptr; ++it)
    if (it->pid != other_than) at = static_cast<AtspiAccessible*>(g_object_ref(it->object));
  bool list_seen = false;
  for (int depth = 0; at != nullptr && depth < 14; ++depth) {
    chain.push_back(describe(at));
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(at, &error);
    g_clear_error(&error);
    AtspiAccessible* up = atspi_accessible_get_parent(at, &error);
    g_clear_error(&error);
    if (role == ATSPI_ROLE_LIST && !list_seen && up != nullptr) {
      list_seen = true;
      headings_under(up, 3, headings);
    }
    g_object_unref(at);
    at = up;
    if (role == ATSPI_ROLE_DOCUMENT_WEB && at != nullptr) {
      g_object_unref(at);
      at = nullptr;
    }
  }
  if (at != nullptr) g_object_unref(at);
  return {{"chain", chain}, {"headings", headings}};
}

json answer(const json& request) {
  const std::string op = request.value("op", std::string());
  if (op == "listen") {
    recording = true;
    kept = json::array();
    return {{"ok", true}};
  }
  if (op == "take") {
    json out{{"events", std::move(kept)}};
    kept = json::array();
    return out;
  }
  if (op == "find" || op == "dump") {
    Walk w{request, static_cast<std::size_t>(request.value("limit", 50))};
    w.dumping = op == "dump";
    walk_apps(request, w);
    if (w.dumping) return {{"tree", w.lines}};
    return {{"nodes", w.found}};
  }
  if (op == "focus") return focus_chain(request.value("otherThanPid", -1));
  return {{"error", "unknown op " + op}};
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 && (condition & G_IO_IN) == 0) {
    atspi_event_quit();
    return G_SOURCE_REMOVE;
  }
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF) {
    g_free(line);
    atspi_event_quit();
    return G_SOURCE_REMOVE;
  }
  if (line != nullptr) {
    json reply;
    try {
      reply = answer(json::parse(line));
    } catch (const std::exception& e) {
      reply = {{"error", e.what()}};
    }
    g_free(line);
    std::string out = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

// What a desktop does when a screen reader starts: tells the session's
// accessibility bus that assistive technology is on.
bool enable_accessibility() {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", property, g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    if (reply == nullptr) {
      std::fprintf(stderr, "accessibility could not be turned on: %s\n", error->message);
      g_error_free(error);
      g_object_unref(session);
      return false;
    }
    g_variant_unref(reply);
  }
  g_object_unref(session);
  return true;
}

}  // namespace

int main() {
  if (!enable_accessibility()) return 1;
  if (atspi_init() < 0) {
    std::fprintf(stderr, "atspi_init failed\n");
    return 1;
  }
  // The registry answers on the accessibility bus, or nothing would ever be
  // read: a bus that failed to start is said at once.
  {
    GError* error = nullptr;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    atspi_accessible_get_child_count(desktop, &error);
    g_object_unref(desktop);
    if (error != nullptr) {
      std::fprintf(stderr, "the accessibility registry does not answer: %s\n", error->message);
      g_error_free(error);
      return 1;
    }
  }
  AtspiEventListener* listener = atspi_event_listener_new(&on_event, nullptr, nullptr);
  for (const char* type : kvn::test::atspi::kEventTypes) {
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, type, &error)) {
      std::fprintf(stderr, "could not listen to %s: %s\n", type, error != nullptr ? error->message : "?");
      g_clear_error(&error);
    }
  }
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_input, nullptr);
  std::printf("{\"ready\":true}\n");
  std::fflush(stdout);
  atspi_event_main();
  g_io_channel_unref(input);
  g_object_unref(listener);
  atspi_exit();
  return 0;
}
