// The image path from /proc/<pid>/exe (without the " (deleted)" the kernel
// adds once the file is gone), or from /proc/<pid>/cmdline when the
// executable file is a loader of another name: its absolute first argument,
// or the absolute program path a Windows program host was given.
#include "platform/process_image.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os_error.h"
#include "core/text.h"
#include "platform/posix/proc_cmdline.h"

namespace kvn::platform {

namespace {

std::string_view last_component(std::string_view text) {
  std::size_t cut = text.find_last_of('/');
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

bool names_image(std::string_view argument, std::string_view expected_name) {
  return argument.starts_with('/') && core::equals_ignore_ascii_case(last_component(argument), expected_name);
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
  if (target.ends_with(" (deleted)")) target.resize(target.size() - 10);
  image.outcome = ProcessImage::Outcome::found;
  image.path = target;
  if (core::equals_ignore_ascii_case(last_component(target), expected_name)) return image;
  std::vector<std::string> args = posix::read_command_line(pid, 3);
  if (!args.empty() && names_image(args[0], expected_name)) {
    image.path = args[0];
    return image;
  }
  std::size_t hosted = posix::hosted_program_index(args, last_component(target));
  if (hosted != std::string_view::npos && names_image(args[hosted], expected_name)) image.path = args[hosted];
  return image;
}

}  // namespace kvn::platform
