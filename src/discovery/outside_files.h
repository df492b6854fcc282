// Reading files that other programs wrote (the game's installer record,
// Steam's manifests and library list, Epic's manifests, the feed cache).
// Every read has a size cap, accepts only regular files, and may refuse a
// file that is itself a link; the content is handed back as bytes for the
// caller's UTF-8 and JSON checks.
//
//   auto text = read_outside_file(folder / "__Installer" / "installerdata.xml",
//                                 {.cap = builtin::kGameFileCap, .refuse_link = true});
//   if (!text || !core::is_valid_utf8(*text)) return no_build;
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace kvn::discovery {

struct OutsideFileRules {
  std::uint64_t cap = 0;
  bool refuse_link = false;  // refuse a file that is itself a symbolic link
};

// The whole file, or why it is not read: missing, a link (when refused), not
// a regular file (folders, pipes, devices), larger than the cap, unreadable.
Result<std::string> read_outside_file(const std::filesystem::path& path, const OutsideFileRules& rules);

// read_outside_file that also requires valid UTF-8.
Result<std::string> read_outside_text(const std::filesystem::path& path, const OutsideFileRules& rules);

}  // namespace kvn::discovery
