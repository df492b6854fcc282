#include "exe/run_application.h"
#include "platform/process_end.h"

// The process ends without exit handlers: a detached thread that is still
// busy when the work is done must not meet libraries being torn down.
int main(int argc, char** argv) { kvn::platform::end_process(kvn::run_application(argc, argv)); }
