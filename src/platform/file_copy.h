// Copying one file over another with the system's own error texts. The
// library copy (sendfile underneath) turns a short copy on a full disk into
// "Input/output error"; a player must read "No space left on device".
//
//   KVN_TRY(platform::copy_file_replacing(original, backup_copy));
#pragma once

#include <filesystem>

#include "core/result.h"

namespace kvn::platform {

// Copies the content and the permission bits of the regular file `from`
// over `to` (created when missing, truncated otherwise; a final link in
// place of `to` is refused). `from` is opened without blocking, and a FIFO
// or a device is refused with kNotRegularFileMessage (read_only_file.h).
// Failures carry the system's text alone; a failed copy may leave `to`
// partly written.
[[nodiscard]] Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kvn::platform
