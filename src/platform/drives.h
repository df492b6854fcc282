// The drives of the machine, as game discovery walks them. On Windows these
// are the logical drives (GetLogicalDrives, GetDriveTypeW) with roots "C:\".
// Here a drive is a mounted local file system: its mount point is the root,
// and its kind follows the file system type (network shares, RAM disks,
// optical media); kernel pseudo file systems are not drives.
//
//   for (const auto& d : platform::list_drives())
//     if (d.type == DriveType::fixed) walk(d.root);
#pragma once

#include <string>
#include <vector>

namespace kvn::platform {

// The Windows drive type numbers.
enum class DriveType : int { unknown = 0, no_root_dir = 1, removable = 2, fixed = 3, network = 4, cdrom = 5, ramdisk = 6 };

struct Drive {
  std::string root;  // "C:\" on Windows, a mount point such as "/" or "/home" here
  DriveType type = DriveType::unknown;
};

// In drive-letter order on Windows, in mount order here.
std::vector<Drive> list_drives();

// The kind of a mounted file system by its type name ("ext4", "nfs4", ...),
// for a mount point; no_root_dir for pseudo file systems that are no drive.
DriveType drive_type_of_mount(const std::string& fs_type, const std::string& mount_point);

}  // namespace kvn::platform
