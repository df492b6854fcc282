// The image path from /proc/<pid>/exe, or from the absolute first argument
// in /proc/<pid>/cmdline when the executable file is a loader of another name.
#include "platform/process_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os_error.h"
#include "core/text.h"

namespace kvn::platform {

namespace {

std::string_view last_component(std::string_view text) {
  std::size_t cut = text.find_last_of('/');
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// The first argument, or empty when it cannot be read.
std::string first_argument(std::uint32_t pid) {
  std::string file = "/proc/" + std::to_string(pid) + "/cmdline";
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return {};
  std::string_view args(buffer, static_cast<std::size_t>(n));
  std::size_t end = args.find('\0');
  if (end == std::string_view::npos) return {};  // longer than the buffer: not trusted
  return std::string(args.substr(0, end));
}

}  // namespace

ProcessImage process_image_path(std::uint32_t pid, std::string_view expected_name) {
  ProcessImage image;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) {
    int error = errno;
    if (error == ENOENT || error == ESRCH) return image;  // ended (or a zombie without an image)
    if (error == EACCES || error == EPERM) {
      image.outcome = ProcessImage::Outcome::open_failed;
      image.code = 5;  // ERROR_ACCESS_DENIED
      return image;
    }
    image.outcome = ProcessImage::Outcome::query_failed;
    image.text = core::os_error_text(error);
    return image;
  }
  if (static_cast<std::size_t>(n) >= target.size()) {
    image.outcome = ProcessImage::Outcome::query_failed;
    image.text = core::os_error_text(ENAMETOOLONG);
    return image;
  }
  target.resize(static_cast<std::size_t>(n));
  image.outcome = ProcessImage::Outcome::found;
  image.path = target;
  if (!core::equals_ignore_ascii_case(last_component(target), expected_name)) {
    std::string first = first_argument(pid);
    if (first.starts_with('/') && core::equals_ignore_ascii_case(last_component(first), expected_name))
      image.path = first;
  }
  return image;
}

}  // namespace kvn::platform
