// kvn-test-program-host: the tests' stand-in for a Windows program host.
// It is started as such a host is, with a Windows program's path and then
// the program's arguments. The tests' Windows programs are stand-ins: files
// that start with "MZ" like a Windows executable and whose text is a shell
// script ("MZ=stand-in" is a harmless first line for the shell). The host
// refuses anything else, then becomes that script's interpreter, keeping
// its own command line (host, program, arguments) as real hosts show it.
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  char head[2] = {};
  bool windows = file && std::fread(head, 1, 2, file) == 2 && head[0] == 'M' && head[1] == 'Z';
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
