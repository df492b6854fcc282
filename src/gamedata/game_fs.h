// The few file-system facilities the game-data readers need, kept behind an
// interface free of POSIX types: folder listings and canonical folders, with
// entry attributes and the read-only file handle (which answers metadata
// questions about the file it has open) taken from the platform layer.
// Failures carry the operating system's text alone; callers add the path
// where their messages name one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/read_only_file.h"

namespace kvn::gamedata {

namespace fs = std::filesystem;

// The read-only file, its attributes and its capped reader live in the
// platform layer; the game-data readers know them by these names.
using platform::EntryInfo;
using platform::EntryKind;
using platform::entry_info;
using platform::ReadOnlyFile;

// Names of the entries of a folder ("." and ".." left out), in listing order.
Result<std::vector<std::string>> list_folder_names(const fs::path& folder);

// The folder with every link resolved, as an absolute path; the same folder
// always gives the same path.
Result<fs::path> canonical_folder(const fs::path& folder);

}  // namespace kvn::gamedata
