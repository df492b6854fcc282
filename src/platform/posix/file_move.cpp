// rename(2), which replaces atomically within one file system.
#include "platform/file_move.h"

#include <cerrno>
#include <cstdio>

#include "core/os_error.h"

namespace kvn::platform {

MoveOutcome move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  // Saved at once, before a later call can change errno.
  const int error = errno;
  // These errors can clear once another program lets go of the file, so the caller may try again;
  // others, such as EXDEV, are final.
  const bool passing = error == EACCES || error == EBUSY || error == ETXTBSY;
  return {passing ? MoveOutcome::Result::retryable : MoveOutcome::Result::failed, core::os_error_text(error)};
}

}  // namespace kvn::platform
