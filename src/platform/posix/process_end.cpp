/*
 * Flushes the stdio output streams, then ends the process without running exit handlers or static
 * destructors.
 */
#include "platform/process_end.h"

#include <unistd.h>

#include <cstdio>

namespace kvn::platform {

void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace kvn::platform
