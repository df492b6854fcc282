// What an install (".install-" work folders), a library move (".relocate-"
// work folders) or the library's write check (empty ".tmp" probe files)
// leaves in a library folder when its process is killed. None of it holds
// anything the library needs; whoever holds the library's install.lock may
// remove it, since no other install or move can be using it then.
//
//   // with install.lock held:
//   store::remove_stale_work_folders(library);
#pragma once

#include <filesystem>
#include <string_view>

namespace kvn::store {

// Removes every real folder (never a link) directly in `library_dir` whose
// name starts with ".install-" or ".relocate-", and every empty regular file
// there named like a write probe (is_probe_file_name). Call only with the
// library's install.lock held. What cannot be removed stays for the next
// holder.
void remove_stale_work_folders(const std::filesystem::path& library_dir);

// ".tmp" and six ASCII letters or digits: the name of the empty file that
// the library folder's write check and the same-folder test make and remove
// at once.
[[nodiscard]] bool is_probe_file_name(std::string_view name);

}  // namespace kvn::store
