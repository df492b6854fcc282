// lstat(2) on the path and each ancestor, nearest first.
#include "platform/linked_path.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kvn::platform {

namespace {

// As the file layer's check, but an empty parent means the current folder.
bool is_trusted_system_link_or_here(const struct stat& link, const std::filesystem::path& parent) {
  if (::geteuid() == 0 || link.st_uid != 0) return false;
  struct stat folder;
  const std::filesystem::path examined = parent.empty() ? std::filesystem::path(".") : parent;
  if (::lstat(examined.c_str(), &folder) != 0) return false;
  return folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::filesystem::path> first_linked_component(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  while (!current.empty()) {
    struct stat st;
    if (::lstat(current.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        !is_trusted_system_link_or_here(st, current.parent_path()))
      return current;
    std::filesystem::path parent = current.parent_path();
    if (parent == current) break;  // the root
    current = std::move(parent);
  }
  return std::nullopt;
}

}  // namespace kvn::platform
