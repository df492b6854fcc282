/*
 * Makes a folder behave like another kind of file system by mounting over it: an image file driven
 * through FUSE, a FUSE program kept as a child, or a bind mount with an extra flag. Mounting
 * starts only after own_mount_namespace() has moved the process into private mounts, so the
 * machine's own mounts stay as they were. A factory that cannot finish returns nullopt with the
 * reason in why_not. A returned SpecialFolder owns its mount, and its daemon if it has one, until
 * destruction.
 */
#include "support/special_folders.h"

#include "support/child_process.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace kvn::test {

namespace fs = std::filesystem;

namespace {

constexpr long kFuseMagic = 0x65735546;

// Reads errno, so call it before anything else that can change it.
std::string system_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool fail_with(std::string* why_not, std::string text) {
  if (why_not) *why_not = std::move(text);
  return false;
}

// The first of the places a Debian tool is installed to, or "".
std::string tool(const char* name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    std::string path = std::string(folder) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Returns the child's pid at once; the caller has to reap it. argv[0] must be a full path because
// execv does not search PATH. A program that cannot be executed shows up as exit code 127, and
// _exit keeps the child from running the parent's exit handlers.
pid_t start(const std::vector<std::string>& argv, bool quiet) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (quiet) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Retries when a signal interrupts the wait. A child killed by a signal yields -1, so a comparison
// with 0 also catches crashes.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder that is not mounted yet still answers statfs, for the file system it lies on, so the
// type has to be compared too.
bool is_fuse_mount(const fs::path& folder) {
  struct statfs info {};
  return ::statfs(folder.c_str(), &info) == 0 && info.f_type == kFuseMagic;
}

// A free loop device backed by `image` that goes away with its last user; its
// descriptor, or -1.
int attach_loop(const fs::path& image, std::string* why_not) {
  int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return fail_with(why_not, system_text("/dev/loop-control")), -1;
  int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (backing < 0) {
    ::close(control);
    return fail_with(why_not, system_text(image.string())), -1;
  }
  int device = -1;
  // Other tests take loop devices at the same time: a device taken between
  // the ask and the set-up is asked for again.
  for (int attempt = 0; attempt < 32 && device < 0; ++attempt) {
    // The number is a suggestion, not a reservation: another process can configure that device
    // first, and LOOP_CONFIGURE then gives EBUSY.
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      fail_with(why_not, system_text("no free loop device"));
      break;
    }
    const std::string name = "/dev/loop" + std::to_string(number);
    int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    loop_config config{};
    config.fd = static_cast<__u32>(backing);
    // Autoclear detaches the image at the last close, so the returned descriptor has to stay open
    // until the mounting program has opened the device.
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      device = fd;
      break;
    }
    if (errno != EBUSY) fail_with(why_not, system_text("loop set-up"));
    ::close(fd);
    if (errno != EBUSY) break;
  }
  ::close(backing);
  ::close(control);
  return device;
}

std::string loop_name(int device) {
  struct stat st {};
  if (::fstat(device, &st) != 0) return "";
  return "/dev/loop" + std::to_string(minor(st.st_rdev));
}

// Linux ignores a flag such as MS_RDONLY while it creates a bind mount, so the flag needs a second
// call. MS_BIND with MS_REMOUNT changes this mount point only, not the file system below it. If
// the second call fails, the plain bind is removed again, after errno has gone into the text.
bool bind_remount(const fs::path& folder, unsigned long flag, std::string* why_not) {
  std::string namespace_text = own_mount_namespace();
  if (!namespace_text.empty()) return fail_with(why_not, namespace_text);
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return fail_with(why_not, system_text("bind mount"));
  if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | flag, nullptr) != 0) {
    fail_with(why_not, system_text("remount"));
    ::umount2(folder.c_str(), MNT_DETACH);
    return false;
  }
  return true;
}

}  // namespace

// The move happens once per process: the static keeps the outcome, a failure included, and later
// calls only return that text. Empty means success.
std::string own_mount_namespace() {
  static const std::string why_not = [] {
    if (::geteuid() != 0) return std::string("mounting a test folder needs root here");
    // After the move /proc/self/exe may no longer name the file as seen here.
    (void)own_executable();
    if (::unshare(CLONE_NEWNS) != 0) return system_text("unshare");
    // A new namespace starts with copies of the mounts that may still share events with the old
    // one; making the whole tree private keeps test mounts from spreading back.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return system_text("private mounts");
    return std::string();
  }();
  return why_not;
}

std::optional<SpecialFolder> SpecialFolder::exfat(const fs::path& folder, std::string* why_not) {
  std::string namespace_text = own_mount_namespace();
  if (!namespace_text.empty()) return fail_with(why_not, namespace_text), std::nullopt;
  const std::string mkfs = tool("mkfs.exfat");
  const std::string mount = tool("mount.exfat-fuse");
  if (mkfs.empty() || mount.empty()) return fail_with(why_not, "exfatprogs or exfat-fuse is not installed"), std::nullopt;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return fail_with(why_not, system_text("/dev/fuse")), std::nullopt;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The image lies beside the folder, not in it, where the mount would hide it: /tmp/x/disk gets
  // /tmp/x/disk.exfat.
  const fs::path image = folder.parent_path() / (folder.filename().string() + ".exfat");
  {
    int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // 64 << 20 is 67108864 bytes, or 64 MiB, which read as zeros until mkfs writes to them.
    if (fd < 0 || ::ftruncate(fd, 64 << 20) != 0) return fail_with(why_not, system_text("image")), std::nullopt;
    ::close(fd);
  }
  if (wait_for(start({mkfs, image.string()}, true)) != 0) return fail_with(why_not, "mkfs.exfat failed"), std::nullopt;
  int device = attach_loop(image, why_not);
  if (device < 0) return std::nullopt;
  // exfat-fuse goes into the background once the folder is mounted.
  const int code = wait_for(start({mount, loop_name(device), folder.string()}, true));
  ::close(device);
  if (code != 0 || !is_fuse_mount(folder)) return fail_with(why_not, "mount.exfat-fuse failed"), std::nullopt;
  // The FUSE process put itself into the background and is no direct child, so there is no pid to
  // keep; unmounting ends it.
  return SpecialFolder(folder, -1);
}

std::optional<SpecialFolder> SpecialFolder::ntfs(const fs::path& folder, std::size_t bytes, const std::string& options,
                                                std::string* why_not) {
  std::string namespace_text = own_mount_namespace();
  if (!namespace_text.empty()) return fail_with(why_not, namespace_text), std::nullopt;
  const std::string mkfs = tool("mkntfs");
  const std::string mount = tool("ntfs-3g");
  if (mkfs.empty() || mount.empty()) return fail_with(why_not, "ntfs-3g is not installed"), std::nullopt;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return fail_with(why_not, system_text("/dev/fuse")), std::nullopt;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path image = folder.parent_path() / (folder.filename().string() + ".ntfs");
  {
    int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) return fail_with(why_not, system_text("image")), std::nullopt;
    ::close(fd);
  }
  // -F: an image file, not a device; -f: no zeroing, no bad-sector scan.
  if (wait_for(start({mkfs, "-F", "-f", "-q", image.string()}, true)) != 0)
    return fail_with(why_not, "mkntfs failed"), std::nullopt;
  // ntfs-3g goes into the background once the folder is mounted.
  std::vector<std::string> argv = {mount, image.string(), folder.string()};
  if (!options.empty()) argv.insert(argv.end(), {"-o", options});
  const int code = wait_for(start(argv, true));
  if (code != 0 || !is_fuse_mount(folder)) return fail_with(why_not, "ntfs-3g could not mount the image"), std::nullopt;
  return SpecialFolder(folder, -1);
}

std::optional<SpecialFolder> SpecialFolder::case_insensitive(const fs::path& backing, const fs::path& folder,
                                                             std::string* why_not) {
#ifndef KVN_TEST_CASE_FOLDER
  (void)backing;
  (void)folder;
  return fail_with(why_not, "built without libfuse3 (libfuse3-dev)"), std::nullopt;
#else
  std::string namespace_text = own_mount_namespace();
  if (!namespace_text.empty()) return fail_with(why_not, namespace_text), std::nullopt;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return fail_with(why_not, system_text("/dev/fuse")), std::nullopt;
  std::error_code ec;
  fs::create_directories(backing, ec);
  fs::create_directories(folder, ec);
  // Not quiet, so its messages reach the test output. It has to stay in the foreground: its exit
  // is taken as a failed mount, and the destructor signals this pid.
  const pid_t daemon = start({KVN_TEST_CASE_FOLDER, backing.string(), folder.string()}, false);
  // Mounting takes a moment; the wait ends when the folder is mounted or the
  // program has ended, bounded generously.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!is_fuse_mount(folder)) {
    int status = 0;
    // A match has also reaped the child, so nothing is left to kill here; 0 means it still runs.
    if (::waitpid(daemon, &status, WNOHANG) == daemon)
      return fail_with(why_not, "the case-insensitive folder could not be mounted"), std::nullopt;
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(daemon, SIGKILL);
      wait_for(daemon);
      return fail_with(why_not, "the case-insensitive folder was not mounted within a minute"), std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return SpecialFolder(folder, daemon);
#endif
}

std::optional<SpecialFolder> SpecialFolder::read_only(const fs::path& folder, std::string* why_not) {
  if (!bind_remount(folder, MS_RDONLY, why_not)) return std::nullopt;
  return SpecialFolder(folder, -1);
}

std::optional<SpecialFolder> SpecialFolder::no_exec(const fs::path& folder, std::string* why_not) {
  if (!bind_remount(folder, MS_NOEXEC, why_not)) return std::nullopt;
  return SpecialFolder(folder, -1);
}

// The source is cleared because a moved-from path has unspecified content, and a non-empty one
// would make its destructor unmount the folder that the new object owns.
SpecialFolder::SpecialFolder(SpecialFolder&& other) noexcept
    : path_(std::move(other.path_)), daemon_(other.daemon_) {
  other.path_.clear();
  other.daemon_ = -1;
}

SpecialFolder::~SpecialFolder() {
  if (path_.empty()) return;
  // A plain unmount fails while something still uses the folder; MNT_DETACH then takes it out of
  // the tree at once and finishes when the last user goes.
  if (::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
  if (daemon_ > 0) {
    ::kill(daemon_, SIGTERM);
    wait_for(daemon_);
  }
}

}  // namespace kvn::test
