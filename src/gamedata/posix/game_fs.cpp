// POSIX implementation of the game-data file facilities: opendir for
// listings and realpath for canonical folders.
#include "gamedata/game_fs.h"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/os_error.h"

namespace kvn::gamedata {

// Lists a folder's entry names and resolves a folder to its canonical path; both report the errno
// text on failure. The unique_ptr wrappers release the directory handle and the path allocated by
// realpath on every return.
Result<std::vector<std::string>> list_folder_names(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return fail(core::os_error_text(errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null at the end as well as on error; errno, cleared before each call, tells
    // the two apart.
    errno = 0;
    struct dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return fail(core::os_error_text(errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

Result<fs::path> canonical_folder(const fs::path& folder) {
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
  if (!resolved) return fail(core::os_error_text(errno));
  return fs::path(resolved.get());
}

}  // namespace kvn::gamedata
