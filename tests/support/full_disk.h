// Runs a piece of a test with a folder on a file system that is full, or
// nearly so: a forked child takes a mount namespace of its own (with a user
// namespace where the tests do not run as root), mounts a small tmpfs on the
// folder and fills it with one file until only `free_bytes` are left. The
// mount is private to the child and goes with it. The piece's text comes
// back to the test; nothing when such a mount is not permitted here (or the
// piece ended on a signal, which fails the test).
//
//   auto said = test::run_on_full_disk(folder, 0, [&] { return check(folder).message; }, &why_not);
//   if (!said) GTEST_SKIP() << why_not;
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kvn::test {

// Size of the file system; what does not fit on it fails with ENOSPC.
inline constexpr const char* kFullDiskSize = "size=1m";
// The file that takes the space, at the top of the file system.
inline constexpr const char* kFullDiskFiller = ".filler";

namespace full_disk_detail {

inline bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// Takes a private mount namespace; "" or why not.
inline std::string enter_mount_namespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map the user into its namespace";
  }
  // Without this the mount would be seen outside, through shared propagation.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  return "";
}

// Fills the file system at `folder` until ENOSPC, then gives back whole
// pages until `free_bytes` are free; "" or why not.
inline std::string fill(const std::filesystem::path& folder, std::size_t free_bytes) {
  const std::string filler = (folder / kFullDiskFiller).string();
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::string("filler: ") + std::strerror(errno);
  std::string block(4096, 'f');
  off_t size = 0;
  while (true) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n > 0) {
      size += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (errno != ENOSPC) return std::string("filling: ") + std::strerror(errno);
  const off_t give_back = static_cast<off_t>((free_bytes + 4095) / 4096 * 4096);
  if (give_back > size || ::ftruncate(fd, size - give_back) != 0) return "cannot leave the free space asked for";
  ::close(fd);
  return "";
}

}  // namespace full_disk_detail

// Fills a drive mounted at `drive` (one this test mounted itself) until it
// takes no more data and, with `records`, no more empty files either (the
// last file records of NTFS); "" or why not.
inline std::string fill_drive(const std::filesystem::path& drive, bool records) {
  std::string why_not = full_disk_detail::fill(drive, 0);
  if (!why_not.empty() || !records) return why_not;
  for (int n = 0; n < 100000; ++n) {
    const std::string name = (drive / (".record-" + std::to_string(n))).string();
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ENOSPC ? "" : std::string("record files: ") + std::strerror(errno);
    ::close(fd);
  }
  return "the drive kept taking empty files";
}

inline std::optional<std::string> run_on_full_disk(const std::filesystem::path& folder, std::size_t free_bytes,
                                                   const std::function<std::string()>& piece, std::string* why_not) {
  std::filesystem::create_directories(folder);
  int out[2];
  if (::pipe(out) != 0) {
    if (why_not) *why_not = "pipe";
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (why_not) *why_not = "fork";
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(out[0]);
    std::string text = full_disk_detail::enter_mount_namespace();
    int code = 3;
    if (text.empty()) {
      if (::mount("kvn-full-disk", folder.c_str(), "tmpfs", 0, kFullDiskSize) != 0)
        text = std::string("mount: ") + std::strerror(errno);
    }
    if (text.empty()) text = full_disk_detail::fill(folder, free_bytes);
    if (text.empty()) {
      code = 0;
      text = piece();
    }
    for (std::size_t sent = 0; sent < text.size();) {
      ssize_t n = ::write(out[1], text.data() + sent, text.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(code);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
  if (!WIFEXITED(status)) ADD_FAILURE() << "the piece on a full disk ended on signal " << WTERMSIG(status);
  if (why_not) *why_not = "a full file system cannot be made here: " + text;
  return std::nullopt;
}

}  // namespace kvn::test
