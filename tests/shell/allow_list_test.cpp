// The page's permissions for shell commands: what the page uses is allowed,
// what changes the window beyond its four buttons, the other dialogs and the
// updater are refused, and unknown modules are not found.
#include "shell/allow_list.h"

#include <gtest/gtest.h>

#include "shell/shell_commands.h"

namespace kvn::shell {
namespace {

// Two refusals are told apart here. A command that the list doesn't grant, in a module it knows,
// ends in "not allowed by ACL"; an unknown module, or a key without the bar and command such as
// "plugin:window", ends in "not found". Names match by case, so "Minimize" is refused although
// "minimize" runs.
TEST(CommandAllowList, DecidesEachShellCommandAsThePageNeeds) {
  const CommandAllowList acl = default_allow_list();
  // Pins the whole size, so a grant added or dropped fails here even when no case below names its
  // key.
  EXPECT_EQ(acl.size(), 97u);
  struct Case {
    const char* key;
    const char* refusal;  // nullptr: runs
  } cases[] = {
      {"plugin:app|version", nullptr},
      {"plugin:window|is_maximized", nullptr},
      {"plugin:window|minimize", nullptr},
      {"plugin:window|toggle_maximize", nullptr},
      {"plugin:window|internal_toggle_maximize", nullptr},
      {"plugin:window|close", nullptr},
      {"plugin:window|start_dragging", nullptr},
      {"plugin:event|listen", nullptr},
      {"plugin:event|unlisten", nullptr},
      {"plugin:dialog|open", nullptr},
      {"plugin:window|maximize", "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|unmaximize", "Command plugin:window|unmaximize not allowed by ACL"},
      {"plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|hide", "Command plugin:window|hide not allowed by ACL"},
      {"plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:dialog|save", "Command plugin:dialog|save not allowed by ACL"},
      {"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
      {"plugin:updater|download_and_install", "Command plugin:updater|download_and_install not allowed by ACL"},
      {"plugin:webview|create_webview", "Command plugin:webview|create_webview not allowed by ACL"},
      {"plugin:webview|clear_all_browsing_data", "Command plugin:webview|clear_all_browsing_data not allowed by ACL"},
      {"plugin:window|Minimize", "Command plugin:window|Minimize not allowed by ACL"},
      {"plugin:fs|read_file", "Command plugin:fs|read_file not found"},
      {"plugin:shell|open", "Command plugin:shell|open not found"},
      {"plugin:window", "Command plugin:window not found"},
      // Allowed by the default sets but without a body in this shell.
      {"plugin:menu|new", "Command plugin:menu|new not found"},
  };
  for (const auto& c : cases) {
    // An empty optional means the command may run; otherwise it holds the exact text of the
    // refusal. The "<runs>" default below makes a command that wrongly passes show up as readable
    // text in the failed comparison.
    auto refusal = shell_command_refusal(acl, c.key);
    if (c.refusal == nullptr) EXPECT_FALSE(refusal.has_value()) << c.key << ": " << refusal.value_or("");
    else EXPECT_EQ(refusal.value_or("<runs>"), c.refusal) << c.key;
  }
}

// A grant needs both the right window label and a local page. The same key passes for "main" with
// true, and fails when either one alone is changed.
TEST(CommandAllowList, GrantsOnlyTheMainWindowsOwnPage) {
  const CommandAllowList acl = default_allow_list();
  EXPECT_FALSE(acl.check("plugin:window|minimize", "main", true).has_value());
  EXPECT_EQ(acl.check("plugin:window|minimize", "second", true), "Command plugin:window|minimize not allowed by ACL");
  EXPECT_EQ(acl.check("plugin:window|minimize", "main", false), "Command plugin:window|minimize not allowed by ACL");
  for (const auto& [key, grants] : acl.entries()) {
    // Stops the test before grants[0] is read from an empty list. A second grant for a key would
    // also fail here, since it could open the command to another window or origin.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].window_pattern, "main") << key;
    EXPECT_TRUE(grants[0].local) << key;
    // No updater key may be in the list at all, which is why the updater cases above are refused.
    EXPECT_FALSE(key.starts_with("plugin:updater|")) << key;
  }
  // The application's own commands are outside the list altogether.
  EXPECT_FALSE(acl.contains("launcher_catalog"));
}

}  // namespace
}  // namespace kvn::shell
