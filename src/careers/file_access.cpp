// File attributes and capped whole-file reads for the career readers.
#include "careers/file_access.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <new>

#include "core/os_error.h"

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

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

namespace {
// Makes room for `needed` bytes without ever holding more than `limit`: a
// fresh string reserves exactly what it is asked for, where growing one in
// place may double it.
void make_room(std::string& buffer, std::size_t needed, std::size_t limit) {
  if (needed <= buffer.capacity()) return;
  std::size_t target = std::min(limit, std::max(needed, buffer.capacity() + buffer.capacity() / 2));
  std::string bigger;
  bigger.reserve(target);
  bigger.assign(buffer);
  buffer.swap(bigger);
}
}  // namespace

namespace {
Result<FileBytes> read_file_bytes_or_throw(const fs::path& path, std::uint64_t cap);
}  // namespace

Result<FileBytes> read_file_bytes(const fs::path& path, std::uint64_t cap) {
  // A save may take half a gigabyte; running out of memory for it is a
  // read failure like any other, not the end of the process.
  try {
    return read_file_bytes_or_throw(path, cap);
  } catch (const std::bad_alloc&) {
    return fail(core::os_error_text(ENOMEM));
  }
}

namespace {

Result<FileBytes> read_file_bytes_or_throw(const fs::path& path, std::uint64_t cap) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(core::os_error_text(errno));
  FileBytes out;
  // The size read beforehand is only a hint for the first buffer: the game
  // may be rewriting the file, so the read itself decides, up to cap + 1.
  const std::size_t limit = static_cast<std::size_t>(cap) + 1;
  std::error_code ec;
  std::uint64_t hint = fs::file_size(path, ec);
  if (ec) hint = 0;
  make_room(out.bytes, static_cast<std::size_t>(std::min<std::uint64_t>(hint + 1, limit)), limit);
  constexpr std::size_t kStep = 1 << 20;
  std::size_t have = 0;
  while (have < limit) {
    if (have == out.bytes.capacity()) make_room(out.bytes, have + kStep, limit);
    std::size_t want = std::min({limit - have, kStep, out.bytes.capacity() - have});
    out.bytes.resize(have + want);
    std::size_t n = std::fread(out.bytes.data() + have, 1, want, file.get());
    have += n;
    if (n < want) {
      if (std::ferror(file.get())) {
        int err = errno != 0 ? errno : EIO;
        return fail(core::os_error_text(err));
      }
      break;
    }
  }
  out.bytes.resize(have);
  out.over_cap = have > cap;
  return out;
}

}  // namespace

}  // namespace kvn::careers
