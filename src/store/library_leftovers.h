// Work folders that an install (".install-") or a library move
// (".relocate-") leaves in a library folder when its process is killed.
// They hold nothing the library needs; whoever holds the library's
// install.lock may remove them, since no other install or move can be
// using them then.
//
//   // with install.lock held:
//   store::remove_stale_work_folders(library);
#pragma once

#include <filesystem>

namespace kvn::store {

// Removes every real folder (never a link) directly in `library_dir` whose
// name starts with ".install-" or ".relocate-". Call only with the library's
// install.lock held. What cannot be removed stays for the next holder.
void remove_stale_work_folders(const std::filesystem::path& library_dir);

}  // namespace kvn::store
