// The process entry: picks one of the three ways to run before anything of
// the window exists.
#pragma once

namespace kvn {

// Returns the process exit code.
int run_application(int argc, char** argv);

}  // namespace kvn
