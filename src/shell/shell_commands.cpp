/*
 * Answers the page's calls about the application's identity, the window, event listeners and the
 * folder picker. run_shell_command asks shell_command_refusal first, then compares the key with
 * one branch after another, and the branch that matches answers and returns. Results leave as
 * compact JSON text, refusals as the error side of the Result. The folder picker differs in that
 * it hands the answer on to a GTK signal handler, which calls it when the user responds.
 */
#include "shell/shell_commands.h"

#include <memory>

namespace kvn::shell {

namespace {

// Keep this list in step with the branches of run_shell_command. A branch whose key is missing
// here is never reached, because the refusal check comes first.
const char* const kImplemented[] = {
    "plugin:app|version",           "plugin:app|name",
    "plugin:app|identifier",        "plugin:window|is_maximized",
    "plugin:window|minimize",       "plugin:window|toggle_maximize",
    "plugin:window|internal_toggle_maximize", "plugin:window|close",
    "plugin:window|start_dragging", "plugin:event|listen",
    "plugin:event|unlisten",        "plugin:dialog|open",
};

// Indent -1 keeps the text on one line. Invalid UTF-8 is replaced instead of making dump throw,
// which matters for folder names, since on Linux they can hold arbitrary bytes.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing key, a value of another type and arguments that are no object all give nullopt; an
// empty string counts as present.
std::optional<std::string> text_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts: the number 1 or the text "true" reads as false.
bool bool_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
  else gtk_window_maximize(window);
}

// The native folder chooser; answers the chosen folder or null.
void open_folder_dialog(GtkWindow* parent, const FolderDialogOptions& options, std::function<void(Result<std::string>)> answer) {
  // Null button labels select GTK's default ones.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (options.default_path)
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.default_path->c_str());
  // A signal handler gets only a plain pointer, so the answer moves to the heap until the response
  // arrives.
  auto* callback = new std::function<void(Result<std::string>)>(std::move(answer));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     // Takes the callback back, so it is deleted when the handler ends, also if
                     // the call below throws.
                     std::unique_ptr<std::function<void(Result<std::string>)>> cb(
                         static_cast<std::function<void(Result<std::string>)>*>(data));
                     // Stays null when the user cancels or the choice has no local file name; the
                     // page then gets a successful null, not a failure.
                     nlohmann::json chosen = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         chosen = std::string(name);
                         g_free(name);
                       }
                     }
                     (*cb)(json_text(chosen));
                     // The creator owns a native dialog's reference, so it is dropped here, after
                     // the file name was read.
                     g_object_unref(d);
                   }),
                   callback);
  // Returns at once; the response comes later through the main loop.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Example: {"options": {"directory": true, "defaultPath": ""}} passes with an empty title and no
// default_path.
Result<FolderDialogOptions> folder_dialog_options(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("options") || !args["options"].is_object())
    return fail("invalid args `options` for command `open`: expected an object");
  const nlohmann::json& options = args["options"];
  // Only the folder picker is offered: the page never asks for files.
  if (!bool_arg(options, "directory")) return fail("only folders can be chosen");
  if (bool_arg(options, "multiple")) return fail("only one folder can be chosen");
  FolderDialogOptions out;
  out.title = text_arg(options, "title").value_or("");
  if (auto start = text_arg(options, "defaultPath"); start && !start->empty()) out.default_path = *start;
  return out;
}

bool is_implemented_shell_command(std::string_view key) {
  for (const char* k : kImplemented)
    if (key == k) return true;
  return false;
}

// The order decides the text: an unknown module is not found whatever the list says, a known
// module's command outside the list gets the ACL refusal, and only an allowed one is checked for a
// body.
std::optional<std::string> shell_command_refusal(const CommandAllowList& acl, std::string_view key) {
  if (!is_known_shell_module(key)) return not_found_text(key);
  if (auto refused = acl.check(key, "main", /*local_page=*/true)) return refused;
  if (!is_implemented_shell_command(key)) return not_found_text(key);
  return std::nullopt;
}

void run_shell_command(ShellCommandHost& host, const std::string& key, const nlohmann::json& args,
                       std::function<void(Result<std::string>)> answer) {
  if (auto refused = shell_command_refusal(host.context().allow_list, key)) return answer(fail(*refused));
  GtkWindow* window = host.window();
  // A default json is null, the reply of commands that have no result.
  const nlohmann::json null_value;
  if (key == "plugin:app|version") return answer(json_text(host.context().package_info.version_text));
  if (key == "plugin:app|name") return answer(json_text(host.context().configuration.product_name));
  if (key == "plugin:app|identifier") return answer(json_text(host.context().configuration.identifier));
  if (key == "plugin:window|is_maximized") return answer(json_text(gtk_window_is_maximized(window) == TRUE));
  if (key == "plugin:window|minimize") {
    gtk_window_iconify(window);
    return answer(json_text(null_value));
  }
  if (key == "plugin:window|toggle_maximize" || key == "plugin:window|internal_toggle_maximize") {
    toggle_maximize(window);
    return answer(json_text(null_value));
  }
  if (key == "plugin:window|close") {
    // Answered before the close request, while the window is still there to take the reply.
    answer(json_text(null_value));
    gtk_window_close(window);
    return;
  }
  if (key == "plugin:window|start_dragging") {
    if (!host.begin_move_drag()) return answer(fail("no mouse button is pressed"));
    return answer(json_text(null_value));
  }
  if (key == "plugin:event|listen") {
    auto event = text_arg(args, "event");
    if (!event) return answer(fail("invalid args `event` for command `listen`: missing event name"));
    // The reply is the listener's id, which the page gives back as eventId to unlisten.
    return answer(json_text(host.add_listener(*event)));
  }
  if (key == "plugin:event|unlisten") {
    if (args.is_object()) {
      auto it = args.find("eventId");
      // A missing, negative or non-numeric eventId removes nothing, and the call still succeeds
      // with null.
      if (it != args.end() && it->is_number_unsigned()) host.remove_listener(it->get<std::uint64_t>());
    }
    return answer(json_text(null_value));
  }
  if (key == "plugin:dialog|open") {
    auto options = folder_dialog_options(args);
    if (!options) return answer(fail(options.error()));
    // The answer is moved away here and must not be used in this function afterwards.
    return open_folder_dialog(window, *options, std::move(answer));
  }
  answer(fail(not_found_text(key)));
}

}  // namespace kvn::shell
