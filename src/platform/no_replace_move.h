// Moving a finished file into place under a name that must still be free:
// the rename fails, and nothing moves, when anything of that name exists
// (a link included). Used to publish a file that was written and flushed
// under a temporary name, so its final name never shows a partial file.
//
//   KVN_TRY(platform::move_without_replacing(temp, final_name));
#pragma once

#include <filesystem>

#include "core/result.h"

namespace kvn::platform {

// Both paths on one volume. Failures carry the operating system's text
// alone ("File exists (os error 17)" when the name is taken).
[[nodiscard]] Status move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kvn::platform
