// SHA-256 of a file's content, streamed through one fixed buffer so that
// archives of several gigabytes are hashed in constant memory. Shared by the
// store (archives, package files) and the game-data readers.
//
//   KVN_ASSIGN_OR_RETURN(std::string digest, platform::file_sha256(path));
//   if (digest != expected_lower_hex) ...
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/read_only_file.h"

namespace kvn::platform {

// Size of the one read buffer of a file_sha256 call.
inline constexpr std::size_t kHashBufferBytes = 131072;

// The digest as 64 lower-case hexadecimal characters. Links on the path are
// refused first (the link guard's message); an open or read failure gives
// the system's error text. Other processes may keep reading, writing or
// deleting the file meanwhile; a failed read is not retried.
[[nodiscard]] Result<std::string> file_sha256(const std::filesystem::path& path);

// As above, for a file already open for reading (one reached through a
// CheckedFolder, say), read from where it stands to its end: a folder gives
// the system's "is a directory" text, anything else that is no regular file
// kNotRegularFileMessage.
[[nodiscard]] Result<std::string> file_sha256(ReadOnlyFile& file);

// As above, for a file the caller has already found to be a regular file
// (ReadOnlyFile::regular_info): the system is not asked about it again.
[[nodiscard]] Result<std::string> regular_file_sha256(ReadOnlyFile& file);

}  // namespace kvn::platform
