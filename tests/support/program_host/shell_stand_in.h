// The stand-in hosts' one way of running a Windows program: a file that
// starts with "MZ" is run as a shell script (its first line "MZ=stand-in"
// is harmless to the shell) with the host's own command line, host,
// program, arguments, as real hosts show it. Anything else is refused.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace kvn::test {

// argv[1] is the program; returns only when it cannot be run.
inline int exec_shell_stand_in(int argc, char** argv) {
  std::FILE* file = std::fopen(argv[1], "rb");
  char head[2] = {};
  const bool windows = file && std::fread(head, 1, 2, file) == 2 && head[0] == 'M' && head[1] == 'Z';
  if (file) std::fclose(file);
  if (!windows) {
    std::fprintf(stderr, "%s: not a Windows program: %s\n", argv[0], argv[1]);
    return 126;
  }
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  ::execv("/bin/sh", args.data());
  std::perror("/bin/sh");
  return 127;
}

}  // namespace kvn::test
