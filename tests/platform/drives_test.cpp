// Drives on this machine: mounted file systems classed like Windows drive
// types, with the kernel's own file systems left out.
#include "platform/drives.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace kvn::platform {
namespace {

TEST(Drives, FileSystemTypesMapToDriveKinds) {
  struct Case {
    const char* type;
    const char* mount;
    DriveType kind;
  };
  // The type alone does not settle the kind; the mount point counts too. A tmpfs is a ramdisk at
  // /tmp but no drive at /run/user/1000, vfat is removable at /media/usb but fixed at /boot/efi,
  // and even ext4 is no drive when mounted below /sys.
  const Case cases[] = {
      {"ext4", "/", DriveType::fixed},          {"btrfs", "/home", DriveType::fixed},
      {"overlay", "/", DriveType::fixed},       {"xfs", "/srv/games", DriveType::fixed},
      {"nfs4", "/mnt/share", DriveType::network}, {"cifs", "/mnt/win", DriveType::network},
      {"fuse.sshfs", "/mnt/ssh", DriveType::network}, {"tmpfs", "/tmp", DriveType::ramdisk},
      {"tmpfs", "/run/user/1000", DriveType::no_root_dir}, {"iso9660", "/media/cd", DriveType::cdrom},
      {"vfat", "/media/usb", DriveType::removable}, {"vfat", "/boot/efi", DriveType::fixed},
      {"proc", "/proc", DriveType::no_root_dir},  {"sysfs", "/sys", DriveType::no_root_dir},
      {"ext4", "/sys/fs/x", DriveType::no_root_dir}, {"devpts", "/dev/pts", DriveType::no_root_dir},
      {"squashfs", "/snap/core/1", DriveType::no_root_dir}, {"cgroup2", "/sys/fs/cgroup", DriveType::no_root_dir},
  };
  for (const auto& c : cases) EXPECT_EQ(drive_type_of_mount(c.type, c.mount), c.kind) << c.type << " " << c.mount;
}

TEST(Drives, TheRootFileSystemIsADrive) {
  auto drives = list_drives();
  auto root = std::find_if(drives.begin(), drives.end(), [](const Drive& d) { return d.root == "/"; });
  // Must be an ASSERT, because the next line dereferences the iterator.
  ASSERT_NE(root, drives.end());
  EXPECT_NE(root->type, DriveType::no_root_dir);
  for (const auto& d : drives) {
    EXPECT_FALSE(d.root.empty());
    // The count includes the drive itself, so 1 means that its root is unique; a mount point
    // listed twice would give 2.
    EXPECT_EQ(std::count_if(drives.begin(), drives.end(), [&](const Drive& o) { return o.root == d.root; }), 1);
  }
}

}  // namespace
}  // namespace kvn::platform
