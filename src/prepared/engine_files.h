// The two file operations the prepared-data code shares: a bounded
// whole-file reader that refuses a file which changes size while it is
// read, and a writer that only ever creates a new file and flushes it to
// the disk.
//
//   KVN_ASSIGN_OR_RETURN(std::string bytes, read_file_with_size_check(path, 16777216));
//   KVN_TRY(write_new_file_synced(generation / "kvn-prepared.json", receipt));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kvn::prepared {

inline constexpr std::string_view kFileChangedSizeMessage = "File changed size while reading";

// The whole file. Failures: "<path>: <system text>" when it cannot be
// opened; "<path> exceeds <limit> bytes"; "File changed size while reading"
// when the bytes read differ from the size first seen (at most limit + 1
// bytes are read); the system text alone for a failed size query or read.
[[nodiscard]] Result<std::string> read_file_with_size_check(const std::filesystem::path& path, std::uint64_t limit);

// Creates the file (never replacing an existing one), writes the bytes and
// flushes them to the disk. Failures: "<path>: <system text>" when it
// cannot be created; the system text alone when writing or flushing fails,
// in which case the partly written file stays.
[[nodiscard]] Status write_new_file_synced(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kvn::prepared
