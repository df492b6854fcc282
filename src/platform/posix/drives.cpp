// Drives on this machine: the mount table of /proc/self/mountinfo. Mount
// points whose text is not UTF-8, and the kernel's own file systems under
// /proc, /sys, /dev and /run, are left out.
#include "platform/drives.h"

#include <fstream>
#include <set>
#include <sstream>

#include "core/text.h"

namespace kvn::platform {

namespace {

// mountinfo escapes blanks, tabs, line feeds and backslashes as \ooo.
std::string unescape_mount_field(const std::string& text) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a backslash followed by three octal digits is an escape; any other is copied as it
    // stands. For \040 the sum is 0 * 64 + 4 * 8 + 0 = 32, a blank.
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// The slash keeps the match to whole names: "/dev" and "/dev/shm" are under "/dev", "/device" is
// not.
bool under(const std::string& mount, const char* prefix) {
  std::string p(prefix);
  return mount == p || mount.starts_with(p + "/");
}

}  // namespace

// The mount point is judged before the file system type, so a tmpfs on /dev/shm is no_root_dir
// while one on /tmp is a ramdisk. A type in none of the sets counts as fixed.
DriveType drive_type_of_mount(const std::string& fs_type, const std::string& mount_point) {
  if (under(mount_point, "/proc") || under(mount_point, "/sys") || under(mount_point, "/dev") || under(mount_point, "/run"))
    return DriveType::no_root_dir;
  static const std::set<std::string> pseudo = {
      "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "mqueue", "securityfs", "debugfs", "tracefs",
      "pstore", "bpf", "autofs", "configfs", "fusectl", "hugetlbfs", "binfmt_misc", "nsfs", "efivarfs", "rpc_pipefs",
      "squashfs", "selinuxfs"};
  static const std::set<std::string> network = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs",
                                                "afs", "ceph", "glusterfs", "fuse.glusterfs", "9p", "davfs", "fuse.rclone"};
  static const std::set<std::string> ram = {"tmpfs", "ramfs"};
  static const std::set<std::string> optical = {"iso9660", "udf"};
  static const std::set<std::string> removable = {"vfat", "exfat", "msdos"};
  if (pseudo.count(fs_type)) return DriveType::no_root_dir;
  if (network.count(fs_type)) return DriveType::network;
  if (ram.count(fs_type)) return DriveType::ramdisk;
  if (optical.count(fs_type)) return DriveType::cdrom;
  // These types also serve built-in partitions, so the place decides: vfat on /media/stick is
  // removable, vfat on /boot/efi is fixed.
  if (removable.count(fs_type) && (mount_point.starts_with("/media/") || mount_point.starts_with("/mnt/")))
    return DriveType::removable;
  return DriveType::fixed;
}

// If the mount table cannot be opened the loop does not run and the list is empty.
std::vector<Drive> list_drives() {
  std::vector<Drive> drives;
  std::ifstream in("/proc/self/mountinfo");
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point, options, field;
    if (!(fields >> id >> parent >> device >> root >> mount_point >> options)) continue;
    // The number of optional fields varies and may be zero, so words are skipped up to the lone
    // "-"; the next word is the file system type.
    while (fields >> field && field != "-") {
    }
    std::string fs_type;
    if (!(fields >> fs_type)) continue;
    mount_point = unescape_mount_field(mount_point);
    // The text is unescaped first, so the UTF-8 check sees the real bytes. A mount point listed
    // twice is reported once, with the type from its first line.
    if (!core::is_valid_utf8(mount_point) || !seen.insert(mount_point).second) continue;
    drives.push_back({mount_point, drive_type_of_mount(fs_type, mount_point)});
  }
  return drives;
}

}  // namespace kvn::platform
