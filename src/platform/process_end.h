// Ending the launcher's own process once its work is done.
//
//   int main(int argc, char** argv) { kvn::platform::end_process(run(argc, argv)); }
//
// A run may leave detached threads behind that are still busy: a Title
// Update refresh opening libcurl and TLS, a worker of the window, a message
// box. An ordinary exit runs the libraries' exit handlers and the static
// destructors while those threads go on, and a thread that then touches
// libcrypto's freed locks (or any other torn-down global) crashes a process
// whose reply was already complete. So the process ends without them: what
// it wrote to the standard streams is flushed, then it ends at once. Every
// file the launcher keeps is written through its atomic writer and closed
// before the work returns, so nothing is lost by skipping the handlers.
#pragma once

namespace kvn::platform {

// Flushes the standard output and error streams and ends the process with
// `code`, running no exit handlers and no static destructors.
[[noreturn]] void end_process(int code);

}  // namespace kvn::platform
