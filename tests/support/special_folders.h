// Folders on the drives players use, for tests that must meet them for
// real: exFAT (exfat-fuse on a loop image), NTFS (ntfs-3g on an image), a case-insensitive and
// case-preserving folder (support/case_folder), and read-only or noexec
// mounts (a bind mount remounted with the flag). Each is mounted in a mount
// namespace that this test process takes for itself, so the machine never
// sees it; it is unmounted when the object goes away, and child processes
// of the test (the launcher, the runner) see it as the test does.
//
//   std::string why_not;
//   auto drive = test::SpecialFolder::exfat(temp / "drive", &why_not);
//   if (!drive) GTEST_SKIP() << why_not;
//   ... drive->path() ...
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kvn::test {

class SpecialFolder {
 public:
  // An empty exFAT file system of 64 MiB mounted at `folder` (created).
  static std::optional<SpecialFolder> exfat(const std::filesystem::path& folder, std::string* why_not);
  // An empty NTFS file system of `bytes` (ntfs-3g over an image file)
  // mounted at `folder` (created), with ntfs-3g's mount options (say "ro").
  static std::optional<SpecialFolder> ntfs(const std::filesystem::path& folder, std::size_t bytes,
                                           const std::string& options, std::string* why_not);
  // `folder` (created) shows `backing` (created) ignoring letter case.
  static std::optional<SpecialFolder> case_insensitive(const std::filesystem::path& backing,
                                                       const std::filesystem::path& folder, std::string* why_not);
  // `folder` (which must exist) itself, remounted read-only or noexec.
  static std::optional<SpecialFolder> read_only(const std::filesystem::path& folder, std::string* why_not);
  static std::optional<SpecialFolder> no_exec(const std::filesystem::path& folder, std::string* why_not);

  SpecialFolder(SpecialFolder&& other) noexcept;
  SpecialFolder& operator=(SpecialFolder&&) = delete;
  SpecialFolder(const SpecialFolder&) = delete;
  ~SpecialFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  SpecialFolder(std::filesystem::path path, pid_t daemon) : path_(std::move(path)), daemon_(daemon) {}
  std::filesystem::path path_;
  pid_t daemon_ = -1;  // the FUSE program this test started, or -1
};

// Takes a mount namespace of its own for this process, once; "" or why not.
std::string own_mount_namespace();

}  // namespace kvn::test
