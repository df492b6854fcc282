// The shell's own commands ("plugin:<module>|<name>") that the page uses:
// the application version, the frameless window's buttons and drag, window
// events, and the folder picker. Each call is checked against the page's
// allow-list first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "core/result.h"
#include "shell/app_context.h"

namespace kvn::shell {

// What the commands need of the open window.
class ShellCommandHost {
 public:
  virtual ~ShellCommandHost() = default;
  virtual GtkWindow* window() = 0;
  virtual const ApplicationContext& context() = 0;
  // Starts moving the window with the last button press; false when there was none.
  virtual bool begin_move_drag() = 0;
  virtual std::uint64_t add_listener(const std::string& event) = 0;
  virtual void remove_listener(std::uint64_t id) = 0;
};

// What the page asks of the folder picker: {"options": {"directory": true,
// "multiple": false, "defaultPath"?: text, "title": text}}. Only one folder
// may be chosen; a file picker or a multiple choice is refused.
struct FolderDialogOptions {
  std::string title;
  std::optional<std::string> default_path;  // absent or empty: the chooser's own start
};
Result<FolderDialogOptions> folder_dialog_options(const nlohmann::json& args);

// The keys that have a body here.
bool is_implemented_shell_command(std::string_view key);

// The refusal of a call, or nullopt when it may run: an unknown module or a
// command without a body here is "not found", a known one outside the list
// "not allowed by ACL". The page is always the window "main"'s own page
// (the bridge answers nothing else).
std::optional<std::string> shell_command_refusal(const CommandAllowList& acl, std::string_view key);

// Checks and runs one call; answers it once (possibly later, for the dialog).
void run_shell_command(ShellCommandHost& host, const std::string& key, const nlohmann::json& args,
                       std::function<void(Result<std::string>)> answer);

}  // namespace kvn::shell
