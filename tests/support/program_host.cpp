/*
 * Swaps one process-wide environment variable for an object's lifetime, so overlapping objects
 * must end in reverse order.
 */
#include "support/program_host.h"

#include <cstdlib>

namespace kvn::test {

namespace {
constexpr const char* kVariable = "KVN_WINDOWS_PROGRAM_HOST";
}

std::string program_host_path() { return KVN_TEST_PROGRAM_HOST; }

ProgramHost::ProgramHost(Kind kind) {
  // An unset variable leaves old_ empty, which differs from one set to empty text.
  if (const char* old = std::getenv(kVariable)) old_ = old;
  if (kind == stand_in)
    ::setenv(kVariable, KVN_TEST_PROGRAM_HOST, 1);
  else
    ::unsetenv(kVariable);
}

ProgramHost::~ProgramHost() {
  if (old_)
    ::setenv(kVariable, old_->c_str(), 1);
  else
    ::unsetenv(kVariable);
}

}  // namespace kvn::test
