/*
 * Decides which of the shell's "plugin:<module>|<name>" commands a page may call. Two constant
 * tables are turned into a map from full key to grants, and a call passes when one grant under its
 * key fits both the page and the window label. A separate module table serves only to tell a key
 * of a known module from a foreign one; it grants nothing.
 */
#include "shell/allow_list.h"

#include <initializer_list>

namespace kvn::shell {

namespace {

// The default sets: read-only queries of the application, the window and
// the web view, events, images, menus, paths, the tray and resources.
struct ModuleSet {
  const char* module;
  std::initializer_list<const char*> commands;
};

const ModuleSet kDefaultSets[] = {
    {"app", {"version", "name", "identifier", "shell_version", "default_window_icon", "locale"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "is_checked", "set_checked", "set_icon", "set_as_help_menu", "set_as_windows_menu"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute", "sep", "delimiter", "temp_dir"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "webview_label"}},
    {"window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "internal_toggle_maximize", "is_skip_taskbar", "label"}},
};

// Complete keys, stored as they stand, so each needs its prefix and bar. A dialog command is
// granted only here, since that module has no default set.
const char* const kFurther[] = {
    "plugin:dialog|open",          "plugin:window|close",           "plugin:window|minimize",
    "plugin:window|start_dragging", "plugin:window|toggle_maximize",
};

// Kept by hand beside the default sets, not derived from them. "updater" is listed without a grant
// in the default list, so its keys count as known yet check() refuses them.
const char* const kModules[] = {"app", "event", "image", "menu", "path", "resources", "tray",
                                "webview", "window", "dialog", "updater"};

}  // namespace

std::string not_allowed_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }
std::string not_found_text(std::string_view key) { return "Command " + std::string(key) + " not found"; }

std::optional<std::string> CommandAllowList::check(std::string_view key, std::string_view window_label,
                                                   bool local_page) const {
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return not_allowed_text(key);
  // One fitting grant is enough. A grant with local set is skipped for a foreign page, and the
  // pattern is compared by plain equality, so "*" would fit only a window labelled "*".
  for (const auto& grant : it->second) {
    if (grant.local && !local_page) continue;
    if (grant.window_pattern == window_label) return std::nullopt;
  }
  return not_allowed_text(key);
}

CommandAllowList default_allow_list() {
  CommandAllowList list;
  for (const auto& set : kDefaultSets)
    for (const char* command : set.commands)
      list.allow("plugin:" + std::string(set.module) + "|" + command, {true, "main"});
  for (const char* key : kFurther) list.allow(key, {true, "main"});
  return list;
}

bool is_known_shell_module(std::string_view key) {
  if (!key.starts_with("plugin:")) return false;
  // The prefix holds no bar, so a bar found here is at index 7 or later and bar - 7 cannot wrap.
  // For "plugin:window|foo" it is 13, which gives the six characters "window"; the command name is
  // not looked at.
  auto bar = key.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view module = key.substr(7, bar - 7);
  for (const char* m : kModules)
    if (module == m) return true;
  return false;
}

}  // namespace kvn::shell
