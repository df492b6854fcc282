// Which EntryKind a file's mode on this machine is, for the readers that
// classify an open file (fstat) and the listings that classify a name
// (fstatat) alike.
#pragma once

#include <sys/stat.h>

#include "platform/read_only_file.h"

namespace kvn::platform::posix {

inline EntryKind entry_kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

}  // namespace kvn::platform::posix
