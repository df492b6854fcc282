// kvn-test-program-host: the tests' stand-in for a Windows program host.
// It is started as such a host is, with a Windows program's path and then
// the program's arguments. The tests' Windows programs are stand-ins: files
// that start with "MZ" like a Windows executable and whose text is a shell
// script ("MZ=stand-in" is a harmless first line for the shell). The host
// refuses anything else, then becomes that script's interpreter, keeping
// its own command line (host, program, arguments) as real hosts show it.
#include <cstdio>

#include "shell_stand_in.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  return kvn::test::exec_shell_stand_in(argc, argv);
}
