// Which part of a path is a link: the path itself first, then each folder
// above it, the way the runner names the offending part in its refusal
// ("Ссылки и junction не поддерживаются: " + that part). Parts that do not
// exist or cannot be examined are passed over; nothing is made absolute, so
// a relative path is examined up to its first component.
//
//   if (auto linked = platform::first_linked_component(target)) return fail(prefix + linked->string());
#pragma once

#include <filesystem>
#include <optional>

namespace kvn::platform {

// The first of path, its parent, the parent's parent ... (root included)
// that is a symbolic link (a junction or other reparse point on Windows).
// A link owned by the system administrator inside a folder only the
// administrator may write is not counted, as for path_has_link.
std::optional<std::filesystem::path> first_linked_component(const std::filesystem::path& path);

}  // namespace kvn::platform
