// The page's permissions for the shell's own commands ("plugin:<module>|<name>"),
// fixed at build time. The eleven application commands are outside it: the
// page may always call them.
//
//   const CommandAllowList& acl = default_allow_list();
//   if (auto refusal = acl.check("plugin:window|maximize", "main", /*local_page=*/true)) reject(*refusal);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvn::shell {

// One grant: the call must come from the application's own page in a
// window whose label matches the pattern.
struct CommandGrant {
  bool local = true;
  std::string window_pattern;
};

class CommandAllowList {
 public:
  void allow(std::string key, CommandGrant grant) { entries_[std::move(key)].push_back(std::move(grant)); }

  // nullopt when the call may run; otherwise the refusal text
  // "Command <key> not allowed by ACL".
  std::optional<std::string> check(std::string_view key, std::string_view window_label, bool local_page) const;

  std::size_t size() const { return entries_.size(); }
  bool contains(std::string_view key) const { return entries_.find(std::string(key)) != entries_.end(); }
  const std::map<std::string, std::vector<CommandGrant>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::vector<CommandGrant>> entries_;
};

// The shell's default command sets, the folder picker and the four window
// commands, each for the window "main".
CommandAllowList default_allow_list();

// True when the key names a module the shell has (window, dialog, updater, ...);
// a key of another module is "not found" rather than "not allowed".
bool is_known_shell_module(std::string_view key);

std::string not_allowed_text(std::string_view key);
std::string not_found_text(std::string_view key);

}  // namespace kvn::shell
