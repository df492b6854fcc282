// The GTK window, its WebKit view, the asset scheme and the command bridge.
// Everything here runs on the main thread; answers from other threads come
// back through the main loop.
#include "shell/shell.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "json/value_reader.h"
#include "shell/bridge_script.h"
#include "shell/shell_commands.h"

namespace kvn::shell {

namespace {

// The largest message the page may send; bigger ones are refused unread.
constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

// Whether the machine has a GPU the page could draw with: a DRM render node.
// Without one, WebKit's GL compositor would run on Mesa's software
// rasteriser, and the first frame comes markedly later than when the page
// is drawn on the CPU alone.
bool has_gpu_render_node() {
  // The error_code forms keep a missing or unreadable /dev/dri from throwing: the iterator is then
  // the end iterator and the answer is false. Only names such as "renderD128" count; a "card0"
  // node alone does not.
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// Quotes and escapes a text so that it can stand as a literal in JSON or in a script. With the
// default error handler dump would throw on bytes that are not UTF-8; here they are replaced.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The reply envelope that the bridge script unpacks.
std::string envelope(const Result<std::string>& reply) {
  // The success text is spliced in as it is, so a command must answer with finished JSON: the text
  // 5 gives {"ok":true,"value":5}, while an empty text would make JSON.parse fail in the page.
  // Error texts are plain and get their quotes here.
  if (reply) return "{\"ok\":true,\"value\":" + *reply + "}";
  return "{\"ok\":false,\"error\":" + json_string(reply.error()) + "}";
}

// A page's pending call. It answers once; whatever thread lets go of it
// last, the WebKit objects are released on the main thread.
class PendingReply {
 public:
  // Takes references of its own on both objects, because the answer may come long after the signal
  // handler that received them has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    // The pointers go into a block of their own, because this object is gone by the time a queued
    // callback runs. g_main_context_invoke calls the function at once when the current thread owns
    // the main context or can acquire it, and queues it for the loop otherwise.
    auto* parts = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply_, context_);
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
          webkit_script_message_reply_unref(p->first);
          g_object_unref(p->second);
          delete p;
          return G_SOURCE_REMOVE;
        },
        parts);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Any thread.
  static void answer(const std::shared_ptr<PendingReply>& self, Result<std::string> reply) {
    // exchange lets one caller through, even when two threads answer together; later answers are
    // dropped silently. That is why handle_message can answer "not found" without asking whether
    // the handler has answered already.
    if (self->answered_.exchange(true)) return;
    // The delivery holds a shared pointer, so the reply and its context live until the main loop
    // has used them, even if the caller drops its copy first. The envelope is built on the calling
    // thread; only the WebKit calls wait for the main one.
    auto* delivery = new std::pair<std::shared_ptr<PendingReply>, std::string>(self, envelope(reply));
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* d = static_cast<std::pair<std::shared_ptr<PendingReply>, std::string>*>(data);
          JSCValue* value = jsc_value_new_string(d->first->context_, d->second.c_str());
          webkit_script_message_reply_return_value(d->first->reply_, value);
          g_object_unref(value);
          delete d;
          return G_SOURCE_REMOVE;
        },
        delivery);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

// The last single press, with its position on the root window. begin_move_drag runs later than the
// press itself, when the page asks for the move by message, and by then the GDK event is gone; the
// move still needs its button, position and time.
struct ButtonPress {
  guint button = 0;
  gint root_x = 0, root_y = 0;
  guint32 time = 0;
  bool valid = false;
};

// The page's first or last control the keyboard can reach, in document order
// (the page sets no positive tab index), inside an open modal dialog when
// there is one.
#define KVN_FOCUS_AROUND(PICK)                                                                          \
  "(() => {"                                                                                            \
  "const scope = [...document.querySelectorAll('dialog[open]')].pop() ?? document;"                     \
  "const all = [...scope.querySelectorAll('button, [href], input, select, textarea, summary, "          \
  "[tabindex]:not([tabindex=\"-1\"])')].filter((el) => !el.matches(':disabled') && "                   \
  "!el.closest('[inert], [hidden]') && (el.checkVisibility ? el.checkVisibility() : true));"            \
  "const target = " PICK ";"                                                                            \
  "if (target) target.focus();"                                                                         \
  "})()"
constexpr const char* kFocusAroundForward = KVN_FOCUS_AROUND("all[0]");
// With no control to reach, the index is -1 and the pick is undefined, as all[0] is for an empty
// list; the script's test of target then leaves the focus alone.
constexpr const char* kFocusAroundBackward = KVN_FOCUS_AROUND("all[all.length - 1]");
#undef KVN_FOCUS_AROUND

// Joins the paths between page and program: requests for files go to serve, the page's messages go
// to handle_message, and emit sends events back as scripts. GTK and WebKit get a raw pointer to
// this object with their callbacks, so it must keep its address and outlive the main loop. The
// context is held by reference and must live as long; the handler and the options are held by
// value.
class Shell final : public ShellWindow, public ShellCommandHost {
 public:
  Shell(const ApplicationContext& context, CommandHandler handler, const ShellOptions& options)
      : context_(context), handler_(std::move(handler)), options_(options) {}

  ~Shell() override {
    // Either pointer is still null when build failed before creating it. The window is not
    // released here: GTK owns a toplevel, and the view goes with the window that contains it.
    if (web_context_ != nullptr) g_object_unref(web_context_);
    if (content_manager_ != nullptr) g_object_unref(content_manager_);
  }

  Status build();
  void run() { gtk_main(); }

  // ShellWindow
  void run_script(const std::string& body, std::function<void(Result<std::string>)> done) override;
  void save_snapshot(const std::filesystem::path& png, std::function<void(Status)> done) override;
  void close() override {
    // Asks for the close as a click on a close button would. When the window is then destroyed,
    // its "destroy" handler ends the main loop and run returns.
    if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
  }

  // ShellCommandHost
  GtkWindow* window() override { return GTK_WINDOW(window_); }
  const ApplicationContext& context() override { return context_; }
  bool begin_move_drag() override {
    // Until a first press is recorded there is no button, position or time to start a move with.
    if (!last_press_.valid) return false;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_.button), last_press_.root_x,
                               last_press_.root_y, last_press_.time);
    return true;
  }
  std::uint64_t add_listener(const std::string& event) override {
    // Ids start at 1 and are not handed out twice. Several ids may name the same event, so
    // removing one leaves the others listening.
    std::uint64_t id = next_listener_++;
    listeners_[id] = event;
    return id;
  }
  void remove_listener(std::uint64_t id) override { listeners_.erase(id); }

  void emit(const std::string& event, const nlohmann::json& payload);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_wrap(GtkWidget* window, GtkDirectionType direction, gpointer self);

  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void serve(WebKitURISchemeRequest* request);

  const ApplicationContext& context_;
  CommandHandler handler_;
  ShellOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  ButtonPress last_press_;
  std::map<std::uint64_t, std::string> listeners_;
  std::uint64_t next_listener_ = 1;
  // Zero until the first configure event, which therefore counts as a change of size.
  int last_width_ = 0, last_height_ = 0;
  bool loaded_once_ = false;
};

Status Shell::build() {
  // Has to come before the other GTK and WebKit calls. Unlike gtk_init, it reports a display that
  // cannot be opened instead of ending the process, so run_shell can return the error.
  if (!gtk_init_check(nullptr, nullptr)) return fail("the display could not be opened");
  if (context_.configuration.windows.empty()) return fail("no window is configured");
  const MainWindowSettings& settings = context_.configuration.windows.front();

  // The page's storage lives in a folder of its own, so it survives restarts.
  WebKitWebsiteDataManager* data_manager = nullptr;
  // An empty folder means an ephemeral store: what the page saves is gone when the process ends.
  // Otherwise storage and cache get the folders "data" and "cache" side by side.
  if (options_.website_data_dir.empty()) {
    data_manager = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string data = (options_.website_data_dir / "data").string();
    std::string cache = (options_.website_data_dir / "cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  // The web context holds its own reference by now, so the local one is given up.
  g_object_unref(data_manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The context must know the scheme before the view loads its first address at the end of this
  // method; that first page is already fetched through serve.
  webkit_web_context_register_uri_scheme(web_context_, kPageScheme, &Shell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Marked secure, the page is not treated as insecure content; marked CORS-enabled, the scheme
  // can be reached by requests in CORS mode, for which serve sends the Access-Control-Allow-Origin
  // header.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  // The bridge: one handler with replies, and its script in the top frame of
  // the page's own origin only.
  content_manager_ = webkit_user_content_manager_new();
  const std::string own_pages = std::string(kPageOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_manager_, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive while nobody is
  // there to take it.
  g_signal_connect(content_manager_, "script-message-with-reply-received::kvn", G_CALLBACK(&Shell::on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kBridgeHandlerName,
                                                                              nullptr))
    return fail("the command bridge could not be registered");

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, options_.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(web_settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(web_settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
  // Only a machine without a render node has its policy changed; elsewhere WebKit's default stays
  // in force.
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The web context and the content manager can be set only while the view is being constructed,
  // hence one g_object_new call with the properties and no setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_manager_, "settings", web_settings, nullptr));
  g_object_unref(web_settings);
  if (view_ == nullptr) return fail("the web view could not be created");
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&Shell::on_button_press), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     std::fprintf(stderr, "the page's web process ended (reason %d)\n", static_cast<int>(reason));
                   }),
                   nullptr);
  if (!options_.developer_extras) {
    // No "Reload" or "Inspect Element" menu in a shipped build.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
                                    -> gboolean { return TRUE; }),
                     nullptr);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window, settings.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, settings.resizable ? TRUE : FALSE);
  if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // The pixbuf reads the icon in place and does not copy it: 16 rows of 16 * 4 = 64 bytes. The
  // null destroy function leaves the array to the application context, which must therefore
  // outlive the window's use of the icon.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16,
                                             16 * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  // This is what ends gtk_main in run, and so lets run_shell go on to its last steps.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&Shell::on_configure), this);
  g_signal_connect(window_, "focus", G_CALLBACK(&Shell::on_focus_wrap), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  const std::string start = std::string(kPageOrigin) + "/" + settings.url;
  webkit_web_view_load_uri(view_, start.c_str());
  if (settings.visible) gtk_widget_show_all(window_);
  if (settings.focus) gtk_window_present(window);
  return {};
}

// --- The asset scheme.

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Shell*>(self)->serve(request);
}

void Shell::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_own_page_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an address of the page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A path that names no file still succeeds while the table has "/index.html": the reply is then
  // the page's HTML with status 200. The error branch is left for a table without the page and for
  // a damaged entry.
  auto served = context_.assets.serve(path != nullptr ? path : "/");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes move into a heap string that the GBytes reads in place, so a large file is not
  // copied again. The free function deletes the string when the last holder lets go; the unref of
  // bytes below gives up only the local reference, and the stream keeps its own.
  auto* bytes_owner = new std::string(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(bytes_owner->data(), bytes_owner->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  // The response takes ownership of the headers when they are set, so they are not released at the
  // end as response and stream are.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
  if (!context_.configuration.content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy",
                                context_.configuration.content_security_policy.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
  // With sniffing off, the page depends on mime_type_for: a script whose extension is not listed
  // there would go out as application/octet-stream and would not be run.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// --- Navigation: the window only ever shows the page's own origin.

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  // Covers window.open and links that ask for a new window, whatever their address, the page's own
  // included. TRUE tells WebKit that the decision has been made.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A link to another site therefore does nothing except leave a line on stderr; it is not
    // passed on to a browser.
    if (uri == nullptr || !is_own_page_uri(uri)) {
      std::fprintf(stderr, "refused navigation to %s\n", uri != nullptr ? uri : "(none)");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves the decision to WebKit's default; navigations within the own origin and response
  // decisions take this way.
  return FALSE;
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  // WebKit reports several stages for each load, and only the first finished one counts. The flag
  // is set before the callback runs, so a reload started from there does not call it again.
  if (event != WEBKIT_LOAD_FINISHED || shell->loaded_once_) return;
  shell->loaded_once_ = true;
  if (shell->options_.on_page_loaded) shell->options_.on_page_loaded(*shell);
}

gboolean Shell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  // A double click sends GDK_2BUTTON_PRESS on top of its two single presses; those have been
  // recorded already, so the extra event is passed over.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  shell->last_press_ = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                        event->time, true};
  // Without a system frame the window's edges resize it.
  if (event->button == 1 && !gtk_window_is_maximized(GTK_WINDOW(shell->window_))) {
    int w = gtk_widget_get_allocated_width(shell->window_), h = gtk_widget_get_allocated_height(shell->window_);
    constexpr int kEdge = 5;
    // In a window 1200 wide, x below 5 is the left edge and x from 1195 the right one.
    bool left = event->x < kEdge, right = event->x >= w - kEdge, top = event->y < kEdge, bottom = event->y >= h - kEdge;
    if (left || right || top || bottom) {
      // Two edges at once make a corner: a press at (2, 3) is both top and left, so north-west.
      // With neither top nor bottom, left or right must hold, because the test above let the press
      // in; the last choice needs no further case.
      GdkWindowEdge edge = top ? (left ? GDK_WINDOW_EDGE_NORTH_WEST : right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH)
                               : bottom ? (left ? GDK_WINDOW_EDGE_SOUTH_WEST : right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH)
                                        : (left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST);
      gtk_window_begin_resize_drag(GTK_WINDOW(shell->window_), edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      // TRUE keeps the press from the view, so a control lying under the edge does not react as
      // well.
      return TRUE;
    }
  }
  return FALSE;
}

// Tab past the page's last control (or Shift+Tab before its first) makes the
// web view hand the focus back to the window, whose only child it is: left
// alone, the focus then rests on the window's own unnamed filler for one
// press, which a screen reader reads as an empty, greyed object, and taking
// the focus back into the view passes through that filler as well. So the
// view keeps the focus and the page's focus goes straight round, to its
// first control going forward and its last going back.
gboolean Shell::on_focus_wrap(GtkWidget* window, GtkDirectionType direction, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  // The wrap is handled only when the view itself holds the focus; focus that enters the view from
  // elsewhere takes GTK's normal course.
  if (gtk_window_get_focus(GTK_WINDOW(window)) != GTK_WIDGET(shell->view_)) return FALSE;
  const char* script = direction == GTK_DIR_TAB_FORWARD ? kFocusAroundForward : kFocusAroundBackward;
  webkit_web_view_evaluate_javascript(shell->view_, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return TRUE;  // handled: the window's own wrap, through no focus, is not run
}

gboolean Shell::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  // Configure events also come when the window is moved, and comparing sizes keeps a move from
  // sending resize events. The size is stored even if nobody listens, so a page that starts
  // listening later hears nothing until the next change.
  if (event->width != shell->last_width_ || event->height != shell->last_height_) {
    shell->last_width_ = event->width;
    shell->last_height_ = event->height;
    shell->emit("kvn://resize", {{"width", event->width}, {"height", event->height}});
  }
  // FALSE lets GTK's own handling of the event run, which the window's layout depends on.
  return FALSE;
}

void Shell::emit(const std::string& event, const nlohmann::json& payload) {
  bool listened = false;
  // Without a listener for the name no script is run. With several, one script is enough, because
  // deliverEvent goes through the page's own list and calls each callback that matches.
  for (const auto& [id, name] : listeners_) listened = listened || name == event;
  if (!listened || view_ == nullptr) return;
  std::string script = "window.__KVN_BRIDGE__&&window.__KVN_BRIDGE__.deliverEvent(" + json_string(event) + "," +
                       payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// --- The bridge.

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer self) {
  static_cast<Shell*>(self)->handle_message(message, reply);
  // TRUE tells WebKit that the message is handled here, even if its answer comes later.
  return TRUE;
}

void Shell::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Only the window's own page is answered. Navigation never leaves the
  // origin and the page may hold no frames, so the main frame's address is
  // the sender's; a message from anywhere else gets no answer at all.
  const char* current = webkit_web_view_get_uri(view_);
  if (current == nullptr || !is_own_page_uri(current)) {
    std::fprintf(stderr, "ignored a command from %s\n", current != nullptr ? current : "(no page)");
    return;
  }
  // From here on the page's promise waits for an answer, so each path below has to call answer or
  // hand a copy of it on. The copies share one PendingReply, and the first to answer wins.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  auto answer = [pending](Result<std::string> r) { PendingReply::answer(pending, std::move(r)); };

  if (!jsc_value_is_object(message)) return answer(fail("invalid command message"));
  JSCValue* cmd_value = jsc_value_object_get_property(message, "cmd");
  JSCValue* payload = jsc_value_object_get_property(message, "payload");
  // Looked at before the payload, so a message that has both counts as raw bytes.
  const bool raw_bytes = jsc_value_object_has_property(message, "bytes");
  std::string cmd;
  // A missing cmd, or one that is not a string, leaves the name empty; that is refused once the
  // values are released.
  if (jsc_value_is_string(cmd_value)) {
    char* text = jsc_value_to_string(cmd_value);
    cmd = text;
    g_free(text);
  }
  std::optional<nlohmann::json> args;
  // Errors are collected here and not returned at once, so that the text and both property values
  // are released on every path before the page is answered.
  Status read = {};
  if (raw_bytes) {
    args = std::nullopt;  // raw bytes: the commands answer their own text for it
  } else if (jsc_value_is_string(payload)) {
    char* text = jsc_value_to_string(payload);
    std::string_view view(text);
    // The limit is in UTF-8 bytes and is checked before parsing: 16 * 1024 * 1024 = 16777216 bytes
    // still pass, one more is refused. view points into text, so the text may be freed only after
    // the parse.
    if (view.size() > kMaxMessageBytes) read = fail("the command message is too large");
    else if (auto parsed = json::parse_value(view)) args = std::move(*parsed);
    else read = fail(parsed.error());
    g_free(text);
  } else {
    // A message without a payload text counts as one with an empty argument object.
    args = nlohmann::json::object();
  }
  g_object_unref(cmd_value);
  g_object_unref(payload);
  if (cmd.empty()) return answer(fail("invalid command message"));
  if (!read) return answer(fail(read.error()));

  // The prefix splits the commands: "plugin:event|listen" and its like are run by the shell on the
  // main thread and do not reach handler_. Raw bytes leave args empty, so such a command gets an
  // empty object for them.
  if (cmd.starts_with("plugin:")) {
    run_shell_command(*this, cmd, args ? *args : nlohmann::json::object(), answer);
    return;
  }
  WebKitWebView* view = view_;
  g_object_ref(view);
  // send_channel may be held by a job on another thread, and the last copy may be dropped there.
  // The deleter therefore sends the unref to the main thread, as ~PendingReply does. The reference
  // keeps the view object in existence for messages still queued when the window is gone.
  auto view_holder = std::shared_ptr<WebKitWebView>(view, [](WebKitWebView* v) {
    g_main_context_invoke(nullptr, [](gpointer p) -> gboolean { g_object_unref(p); return G_SOURCE_REMOVE; }, v);
  });
  Invocation call{
      .name = cmd,
      .args = std::move(args),
      .answer = answer,
      .send_channel =
          [view_holder](std::uint64_t channel, std::string json_text) {
            // The queued message has its own share of the view and owns the text, so send_channel
            // can return before the loop gets to it.
            auto* message = new std::tuple<std::shared_ptr<WebKitWebView>, std::uint64_t, std::string>(
                view_holder, channel, std::move(json_text));
            g_main_context_invoke(
                nullptr,
                [](gpointer data) -> gboolean {
                  auto* m = static_cast<std::tuple<std::shared_ptr<WebKitWebView>, std::uint64_t, std::string>*>(data);
                  // The text goes in unescaped and must be one complete JSON value: channel 7 with
                  // {"done":1} runs deliverChannel(7,{"done":1}). A message for a channel the page
                  // has closed does nothing there.
                  std::string script = "window.__KVN_BRIDGE__&&window.__KVN_BRIDGE__.deliverChannel(" +
                                       std::to_string(std::get<1>(*m)) + "," + std::get<2>(*m) + ")";
                  webkit_web_view_evaluate_javascript(std::get<0>(*m).get(), script.c_str(), -1, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr);
                  delete m;
                  return G_SOURCE_REMOVE;
                },
                message);
          },
  };
  // False from the handler means that it did not take the command. call holds a copy of answer, so
  // the one used here still works after the move.
  if (!handler_ || !handler_(std::move(call))) answer(fail(not_found_text(cmd)));
}

// --- Test and benchmark access.

void Shell::run_script(const std::string& body, std::function<void(Result<std::string>)> done) {
  // Completion comes after this method has returned, so the callback lives on the heap until the
  // completion function takes it into a unique_ptr, which frees it on both ways out. body is the
  // inside of an async function: it must use return to give a result, and a returned promise is
  // waited for.
  auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> cb(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string text = error != nullptr ? error->message : "script failed";
          if (error != nullptr) g_error_free(error);
          return (*cb)(fail(text));
        }
        char* json = jsc_value_to_json(value, 0);
        // A result without a JSON form, such as undefined, gives a null pointer and is reported as
        // "null"; g_free accepts the null as well.
        std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*cb)(text);
      },
      callback);
}

void Shell::save_snapshot(const std::filesystem::path& png, std::function<void(Status)> done) {
  // Path and callback travel together on the heap, because the file is written only when WebKit
  // has delivered the picture. As in run_script, the unique_ptr in the completion function frees
  // them on each return.
  auto* state = new std::pair<std::string, std::function<void(Status)>>(png.string(), std::move(done));
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<std::string, std::function<void(Status)>>> s(
            static_cast<std::pair<std::string, std::function<void(Status)>>*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface == nullptr) {
          std::string text = error != nullptr ? error->message : "snapshot failed";
          if (error != nullptr) g_error_free(error);
          return s->second(fail(text));
        }
        cairo_status_t written = cairo_surface_write_to_png(surface, s->first.c_str());
        cairo_surface_destroy(surface);
        // Looked at only after the surface has been destroyed, so that a failed write, to a
        // missing folder for instance, does not leak it.
        if (written != CAIRO_STATUS_SUCCESS) return s->second(fail(cairo_status_to_string(written)));
        s->second({});
      },
      state);
}

}  // namespace

bool is_own_page_uri(std::string_view uri) {
  std::string_view origin = kPageOrigin;
  if (!uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

Status run_shell(const ApplicationContext& context, CommandHandler handler, const ShellOptions& options) {
  // When build fails, KVN_TRY returns its error and the destructor releases what had been created
  // up to then. Otherwise run blocks until the window is destroyed, and the shell itself goes only
  // when this function returns, after the last step below.
  auto shell = std::make_unique<Shell>(context, std::move(handler), options);
  KVN_TRY(shell->build());
  shell->run();
  // The window is destroyed: the display is told now, so that it is gone
  // while the caller still waits for work to end. The main context stays
  // owned by this thread, so that an answer of a job still running is
  // queued for a loop that no longer runs, never run on the job's thread
  // against a page that is gone.
  gdk_display_flush(gdk_display_get_default());
  (void)g_main_context_acquire(nullptr);
  return {};
}

}  // namespace kvn::shell
