// Copying a folder tree without ever following a link: every folder is
// opened through its parent's handle, refusing a link in its place, and
// every file is opened relative to its folder the same way. A folder that
// is swapped for a link while the copy runs is therefore refused, not
// followed to wherever the link points.
//
//   KVN_TRY(platform::copy_folder_tree(release, temp, "unsupported entry"));
//
// Failures: kLinkRefusedMessage (files.h) for a link on either root path or
// in place of any entry; `unsupported_entry` for an entry that is neither a
// folder nor a regular file (a pipe or device is never opened for reading);
// the system's error text for anything else.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kvn::platform {

// Copies the contents of `source` into `destination` (created with its
// missing parents; an existing folder is fine). Files are created new (an
// existing one fails), hold the file contents only and are flushed to disk
// one by one. The walk is depth first: a folder's files are copied before
// its subfolders are entered, the last-listed subfolder first.
[[nodiscard]] Status copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                                      std::string_view unsupported_entry);

}  // namespace kvn::platform
