// Runs a real executable as a child process and collects what it printed,
// for tests of the command-line ways and of programs the launcher starts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvn::test {

struct ChildResult {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

struct ChildOptions {
  // Variables to set (value) or remove (nullopt) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> working_dir;
  std::string stdin_text;
};

ChildResult run_child(const std::string& exe, const std::vector<std::string>& args, const ChildOptions& options = {});

}  // namespace kvn::test
