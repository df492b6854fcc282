// File attributes and capped whole-file reads for the career readers.
#include "careers/file_access.h"

#include <chrono>

namespace kvn::careers {

std::optional<std::uint64_t> unix_millis(fs::file_time_type time) {
  auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (ns < 0) return std::nullopt;
  auto value = static_cast<std::uint64_t>(ns);
  return value / 1'000'000'000 * 1000 + value % 1'000'000'000 / 1'000'000;
}

std::optional<FileAttributes> file_attributes(const fs::path& path) {
  std::error_code ec;
  fs::file_status target = fs::status(path, ec);
  if (ec || !fs::exists(target)) return std::nullopt;
  FileAttributes attrs;
  attrs.is_directory = fs::is_directory(target);
  attrs.is_pipe_or_device = !attrs.is_directory && !fs::is_regular_file(target);
  fs::file_status own = fs::symlink_status(path, ec);
  if (ec) return std::nullopt;
  attrs.is_link = fs::is_symlink(own);
  if (fs::is_regular_file(target)) {
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    attrs.size = size;
  }
  auto written = fs::last_write_time(path, ec);
  if (!ec) attrs.modified_ms = unix_millis(written);
  return attrs;
}

Result<FileBytes> read_file_bytes(const fs::path& path, std::uint64_t cap) {
  // The attributes looked at before are only a hint: the name may have been
  // swapped for a link to a pipe or a device since, so the open itself
  // refuses a final link and never blocks, and the opened file's own type
  // decides.
  return platform::read_regular_file_capped(path, cap, /*refuse_final_link=*/true);
}

}  // namespace kvn::careers
