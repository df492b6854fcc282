/*
 * Runs a private session bus and a separate reader process for a test, and talks to the reader in
 * lines of JSON over two pipes. Bus::start must succeed first, and the GLib main loop must run
 * afterwards, because replies arrive through a watch on it. Requests queue their callbacks, and
 * each reply line goes to the oldest one. Events pile up in a shared record that listening empties
 * and each take extends; the waiting and settling calls poll that record with timers instead of
 * blocking.
 */
#include "shell/atspi_bus.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvn::test::atspi {

namespace fs = std::filesystem;
using nlohmann::json;

bool Node::has_state(std::string_view state) const {
  for (const auto& s : states)
    if (s == state) return true;
  return false;
}

// Returns the first match. A missing attribute and one with an empty value both give an empty
// string.
std::string Node::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes)
    if (k == key) return v;
  return {};
}

// A missing key leaves an empty string, zero or an empty list. A key that is present with the
// wrong type makes the JSON library throw instead.
Node Node::from_json(const json& j) {
  Node n;
  n.id = j.value("id", std::string());
  n.role = j.value("role", std::string());
  n.name = j.value("name", std::string());
  n.description = j.value("description", std::string());
  n.text = j.value("text", std::string());
  n.locale = j.value("locale", std::string());
  n.children = j.value("children", 0);
  if (j.contains("states"))
    for (const auto& s : j["states"]) n.states.push_back(s.get<std::string>());
  if (j.contains("attributes"))
    for (const auto& [k, v] : j["attributes"].items()) n.attributes.emplace_back(k, v.get<std::string>());
  if (j.contains("relations"))
    for (const auto& r : j["relations"]) n.relations.push_back(r.get<std::string>());
  return n;
}

std::string Event::inserted_text() const {
  if (is("object:text-changed:insert")) return data_text;
  // For an added child the text of its whole subtree is preferred, and the event's own text serves
  // only when that is empty. Events of other types yield no text.
  if (is("object:children-changed:add")) return data_subtree_text.empty() ? data_text : data_subtree_text;
  if (is("object:announcement")) return data_text;
  return {};
}

Event Event::from_json(const json& j) {
  Event e;
  e.type = j.value("type", std::string());
  e.detail1 = j.value("detail1", 0);
  e.detail2 = j.value("detail2", 0);
  e.source = Node::from_json(j.value("source", json::object()));
  e.live = j.value("live", std::string());
  // Stays unset when the reader sent no child, which source_just_added checks before it compares
  // ids.
  if (j.contains("child")) e.child = Node::from_json(j["child"]);
  e.data_text = j.value("dataText", std::string());
  e.data_subtree_text = j.value("dataSubtreeText", std::string());
  // This is the moment of parsing in the test, after the event was fetched by a take. Compare
  // events with each other by at_ms, which comes from the reader.
  e.received = std::chrono::steady_clock::now();
  e.at_ms = j.value("ms", 0LL);
  e.pid = j.value("pid", -1);
  return e;
}

namespace {

// The children die with the test, also when it ends through _Exit (so they
// are spawned without the double fork, whose middle process would end first).
void die_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

// One line from `fd`, waiting at most `timeout_ms` for it.
std::optional<std::string> read_line_blocking(int fd, int timeout_ms) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The time left is worked out anew on each round, so signals and single bytes that trickle in
    // can't stretch the wait past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    // Reads one byte at a time so that nothing after the newline is taken. Bytes that follow the
    // ready line stay in the pipe for the main loop's watch.
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // When the pipe ends or fails, an unfinished line is dropped rather than returned.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

// Reads the reader's answers on the main loop and hands each to its caller.
struct Reading {
  static gboolean on_output(GIOChannel*, GIOCondition condition, gpointer self) {
    auto* bus = static_cast<Bus*>(self);
    char buffer[65536];
    const ssize_t n = read(bus->from_reader_, buffer, sizeof buffer);
    // A hang-up can be reported while data is still in the pipe, so bytes that were read are kept
    // and the watch goes on. It ends only when a read brings nothing.
    if (n <= 0 || (condition & (G_IO_HUP | G_IO_ERR)) != 0) {
      if (n > 0) bus->pending_.append(buffer, static_cast<std::size_t>(n));
      else {
        std::fprintf(stderr, "FAIL the accessibility reader ended\n");
        // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared; otherwise the
        // destructor would remove it a second time.
        bus->watch_ = 0;
        return G_SOURCE_REMOVE;
      }
    } else {
      bus->pending_.append(buffer, static_cast<std::size_t>(n));
    }
    // One read may hold several replies or only part of one. Complete lines are handled here, and
    // the rest waits in pending_ for the next read.
    for (;;) {
      const auto newline = bus->pending_.find('\n');
      if (newline == std::string::npos) break;
      std::string line = bus->pending_.substr(0, newline);
      bus->pending_.erase(0, newline + 1);
      if (bus->waiting_.empty()) continue;
      // The callback leaves the queue before it runs, since it may send a request of its own and
      // so change waiting_.
      auto reply = std::move(bus->waiting_.front());
      bus->waiting_.erase(bus->waiting_.begin());
      // With exceptions off, bad JSON gives a discarded value. The caller then gets an object with
      // "error" and still finishes, and no exception passes through GLib's C code.
      json parsed = json::parse(line, nullptr, false);
      reply(parsed.is_discarded() ? json{{"error", "unreadable reply"}} : parsed);
    }
    return G_SOURCE_CONTINUE;
  }
};

// Every early return destroys `bus`, and its destructor stops whatever was started by then. That
// is why each pid and pipe is stored as soon as its process exists.
Result<std::unique_ptr<Bus>> Bus::start(const fs::path& work) {
  fs::create_directories(work);
  std::unique_ptr<Bus> bus(new Bus());

  // The session bus of the test's own, from the system's session setup (its
  // service files start the accessibility bus launcher on demand).
  std::string daemon = "dbus-daemon";
  std::string config = "--session";
  std::string nofork = "--nofork";
  std::string print = "--print-address=1";
  char* daemon_argv[] = {daemon.data(), config.data(), nofork.data(), print.data(), nullptr};
  GError* error = nullptr;
  int daemon_out = -1;
  GPid daemon_pid = 0;
  // DO_NOT_REAP_CHILD leaves the exit status to the destructor's waitpid.
  if (!g_spawn_async_with_pipes(nullptr, daemon_argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), &die_with_parent, nullptr,
                                &daemon_pid, nullptr, &daemon_out, nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected("the session bus could not be started: " + message);
  }
  bus->session_pid_ = daemon_pid;
  auto address = read_line_blocking(daemon_out, 20000);
  close(daemon_out);
  if (!address || address->empty()) return std::unexpected(std::string("the session bus printed no address"));
  // The environment has to be set before the reader is spawned, because the reader inherits it and
  // finds the private bus through it.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), TRUE);
  // Whatever accessibility bus a desktop around the test has is not ours.
  g_unsetenv("AT_SPI_BUS_ADDRESS");
  g_unsetenv("NO_AT_BRIDGE");
  g_setenv("GTK_A11Y", "atspi", TRUE);
  std::ofstream(work / "session-address") << *address << "\n";

  std::string reader = KVN_ATSPI_READER;
  char* reader_argv[] = {reader.data(), nullptr};
  int to = -1, from = -1;
  GPid reader_pid = 0;
  if (!g_spawn_async_with_pipes(nullptr, reader_argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, &die_with_parent, nullptr,
                                &reader_pid, &to, &from, nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected("the accessibility reader could not be started: " + message);
  }
  bus->reader_pid_ = reader_pid;
  bus->to_reader_ = to;
  bus->from_reader_ = from;
  // Blocks until the reader reports ready, before the watch exists. If the watch came first, it
  // would take this line and drop it, as no request is waiting for it.
  auto ready = read_line_blocking(from, 60000);
  if (!ready || ready->find("\"ready\"") == std::string::npos)
    return std::unexpected(std::string("the accessibility reader did not start listening"));
  GIOChannel* channel = g_io_channel_unix_new(from);
  // The watch keeps a plain pointer to the Bus. Moving the unique_ptr to the caller doesn't move
  // the object, and the destructor removes the watch before the object is gone.
  bus->watch_ = g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Reading::on_output,
                               bus.get());
  // The watch holds its own reference to the channel. The channel doesn't close the descriptor,
  // which remains for the destructor to close.
  g_io_channel_unref(channel);
  return bus;
}

Bus::~Bus() {
  // The watch goes first so that it can't fire on a closed descriptor. The reader is then stopped
  // before the bus it is connected to, and each waitpid blocks until its process has ended.
  if (watch_ != 0) g_source_remove(watch_);
  if (to_reader_ >= 0) close(to_reader_);
  if (from_reader_ >= 0) close(from_reader_);
  for (int pid : {reader_pid_, session_pid_}) {
    if (pid <= 0) continue;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

// Replies carry no id and are matched purely by order, so the callback is queued before the line
// is written, and the reader must answer each request with one line in turn.
void Bus::request(json message, std::function<void(json)> reply) {
  waiting_.push_back(std::move(reply));
  const std::string line = message.dump() + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    // A pipe may accept only part of the line, so writing resumes at the first byte not yet sent.
    const ssize_t n = write(to_reader_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

bool Bus::source_just_added(const Event& e, long long ms) const {
  for (const auto& earlier : received_) {
    // Relies on the record being in order of at_ms: past the event's own time, no earlier addition
    // can follow. With ms = 100, an event at 1000 counts as just added if its source was added at
    // 950, but not at 850.
    if (earlier.at_ms > e.at_ms) break;
    if (earlier.is("object:children-changed:add") && earlier.child && earlier.child->id == e.source.id &&
        e.at_ms - earlier.at_ms <= ms)
      return true;
  }
  return false;
}

void Bus::listen(std::function<void()> then) {
  // Empties the record at once, so indexes from before this call, such as a `from` for wait_for,
  // no longer fit. `then` runs only after the reader has answered.
  received_.clear();
  request({{"op", "listen"}}, [then = std::move(then)](json) { then(); });
}

void Bus::take(std::function<void()> then) {
  // Appends to the record and never replaces it. `then` also runs when the reply has no events, so
  // a failed take looks like a quiet one.
  request({{"op", "take"}}, [this, then = std::move(then)](json reply) {
    if (reply.contains("events"))
      for (const auto& e : reply["events"]) received_.push_back(Event::from_json(e));
    then();
  });
}

void Bus::events(std::function<void(const std::vector<Event>&)> done) {
  // Hands over the whole record since listening began, not just the new part. It is a reference to
  // the Bus's own vector, so a caller must copy what it needs after the callback.
  take([this, done = std::move(done)] { done(received_); });
}

void Bus::poll_until(std::function<bool(const Event&)> test, std::size_t from,
                     std::chrono::steady_clock::time_point deadline, std::function<void(std::optional<Event>)> done) {
  // The lambda is mutable because test and done are moved out of it into the next round.
  take([this, test = std::move(test), from, deadline, done = std::move(done)]() mutable {
    for (std::size_t i = from; i < received_.size(); ++i)
      if (test(received_[i])) return done(received_[i]);
    // Checked after the events are tested, so even a timeout of 0 gets one full look and an event
    // fetched in the last round still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done(std::nullopt);
    struct Next {
      Bus* bus;
      std::function<bool(const Event&)> test;
      std::size_t from;
      std::chrono::steady_clock::time_point deadline;
      std::function<void(std::optional<Event>)> done;
    };
    // The next round starts behind the events already tested: after 12 without a match it begins
    // at index 12. Each event is thus tested once.
    auto* next = new Next{this, std::move(test), received_.size(), deadline, std::move(done)};
    g_timeout_add(150, [](gpointer data) -> gboolean {
      auto* n = static_cast<Next*>(data);
      // The callbacks are moved out before the struct is deleted. The timer fires once, and a
      // further round sets up its own.
      n->bus->poll_until(std::move(n->test), n->from, n->deadline, std::move(n->done));
      delete n;
      return G_SOURCE_REMOVE;
    }, next);
  });
}

void Bus::wait_for(std::function<bool(const Event&)> test, int timeout_ms,
                   std::function<void(std::optional<Event>)> done, std::size_t from) {
  // The timeout becomes a fixed point in time here, so repeated rounds don't extend it.
  poll_until(std::move(test), from, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms),
             std::move(done));
}

namespace {

// Lives on the heap across the replies and timers of one settle call and is deleted by the round
// that finishes.
struct Settling {
  Bus* bus;
  int quiet_ms;
  std::size_t seen;
  std::function<void(const std::vector<Event>&)> done;
};

}  // namespace

void Bus::settle(int quiet_ms, std::function<void(const std::vector<Event>&)> done) {
  // The largest size_t can't equal a real count, so the first round never finishes, even with no
  // events. Counts of 5, 8 and 8 end at the third round.
  auto* s = new Settling{this, quiet_ms, static_cast<std::size_t>(-1), std::move(done)};
  // Asks again every quiet_ms until nothing new came in between.
  struct Step {
    static void run(Settling* s) {
      s->bus->events([s](const std::vector<Event>& all) {
        if (all.size() == s->seen) {
          // The callback is taken out and the state freed before it runs, so it can start another
          // settle or wait.
          auto finish = std::move(s->done);
          delete s;
          finish(all);
          return;
        }
        s->seen = all.size();
        g_timeout_add(static_cast<guint>(s->quiet_ms), [](gpointer d) -> gboolean {
          run(static_cast<Settling*>(d));
          return G_SOURCE_REMOVE;
        }, s);
      });
    }
  };
  Step::run(s);
}

void Bus::find(Query query, std::function<void(std::vector<Node>)> done) {
  json request_json{{"op", "find"},         {"role", query.role},   {"name", query.name},
                    {"nameContains", query.name_contains}, {"state", query.state}, {"limit", query.limit},
                    {"pid", static_cast<int>(getpid())}};
  request(std::move(request_json), [done = std::move(done)](json reply) {
    std::vector<Node> nodes;
    // A reply without nodes gives an empty vector, the same as a search that matched nothing.
    if (reply.contains("nodes"))
      for (const auto& n : reply["nodes"]) nodes.push_back(Node::from_json(n));
    done(std::move(nodes));
  });
}

void Bus::find_until(Query query, std::function<bool(const std::vector<Node>&)> ok, int timeout_ms,
                     std::function<void(std::vector<Node>)> done) {
  struct Search {
    Bus* bus;
    Query query;
    std::function<bool(const std::vector<Node>&)> ok;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(std::vector<Node>)> done;
    static void run(Search* s) {
      s->bus->find(s->query, [s](std::vector<Node> found) {
        // The deadline counts only after a search has come back, so at least one is made. On a
        // timeout `done` gets the last nodes found although `ok` refused them, so the caller has
        // to check them again.
        if (s->ok(found) || std::chrono::steady_clock::now() >= s->deadline) {
          auto finish = std::move(s->done);
          delete s;
          finish(std::move(found));
          return;
        }
        g_timeout_add(200, [](gpointer d) -> gboolean {
          run(static_cast<Search*>(d));
          return G_SOURCE_REMOVE;
        }, s);
      });
    }
  };
  Search::run(new Search{this, std::move(query), std::move(ok),
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), std::move(done)});
}

void Bus::focus(std::function<void(Focus)> done) {
  request({{"op", "focus"}, {"otherThanPid", static_cast<int>(getpid())}}, [done = std::move(done)](json reply) {
    Focus focus;
    for (const char* key : {"chain", "headings"}) {
      // A missing or malformed list is skipped and stays empty, and the other one is still read.
      if (!reply.contains(key) || !reply[key].is_array()) continue;
      auto& into = std::string_view(key) == "chain" ? focus.chain : focus.headings;
      for (const auto& n : reply[key]) into.push_back(Node::from_json(n));
    }
    done(std::move(focus));
  });
}

void Bus::dump(std::function<void(std::string)> done) {
  request({{"op", "dump"}, {"pid", static_cast<int>(getpid())}}, [done = std::move(done)](json reply) {
    // A reply without a tree, such as an error, gives an empty string.
    done(reply.value("tree", std::string()));
  });
}

}  // namespace kvn::test::atspi
