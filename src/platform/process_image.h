// The full path of the executable image a running process was started from,
// for telling a game started from the selected installation apart from a
// same-named executable elsewhere.
//
//   ProcessImage image = platform::process_image_path(pid, "ZARO26.exe");
//   if (image.outcome == ProcessImage::Outcome::found) ... image.path ...
//
// On this machine a Windows program runs under a loader whose own file is
// the kernel's executable, while the image the user started is the absolute
// path its first argument names. So the image is the process's executable
// file (without the " (deleted)" the system adds once that file is gone),
// unless that file's name is not `expected_name` and the first argument is
// an absolute path whose last component is (letter case of ASCII ignored):
// then it is that path. A program started through the Windows program host
// is found the same way by the program path that follows the host in its
// command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kvn::platform {

struct ProcessImage {
  enum class Outcome {
    found,         // `path` is the image path as the system reports it (not yet canonical)
    ended,         // the process is gone: skip it
    open_failed,   // the process could not be opened for the query: `code` (a Windows error code)
    query_failed,  // the path query failed: `text`
  };
  Outcome outcome = Outcome::ended;
  std::filesystem::path path;
  std::uint32_t code = 0;
  std::string text;
};

ProcessImage process_image_path(std::uint32_t pid, std::string_view expected_name);

}  // namespace kvn::platform
