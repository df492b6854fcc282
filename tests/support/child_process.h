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

// This test executable's path, as /proc/self/exe named it the first time
// this was asked. The first ask comes before the executable moves into a
// mount namespace of its own (support/own_process_table.cpp): after that,
// inside a chroot, /proc/self/exe names the file as seen from outside the
// chroot, a path that does not exist inside it.
const std::string& own_executable();

}  // namespace kvn::test
