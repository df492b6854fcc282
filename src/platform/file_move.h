// The replacing move of a finished temporary file over its target, with the
// failure classified the way the runner's writer retries it: Windows'
// access denied, sharing and lock violations (5, 32, 33) are passing states
// of a file another program holds; here the nearest are EACCES, EBUSY and
// ETXTBSY. Everything else is final.
//
//   MoveOutcome m = platform::move_file_replacing(temp, target);
//   if (m.result == MoveOutcome::Result::retryable) ... sleep and try again ...
#pragma once

#include <filesystem>
#include <string>

namespace kvn::platform {

struct MoveOutcome {
  enum class Result { moved, retryable, failed };
  Result result = Result::moved;
  std::string message;  // the system's text of the failure
};

// Renames `from` over `to` (both in the same folder), replacing `to`
// atomically; the caller flushes the folder afterwards.
MoveOutcome move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kvn::platform
