// Hard links and file identity, for prepared data generations: a generation
// mirrors the game's archive tree with hard links to the game's own files,
// and two paths are proved to be one file by comparing their identities.
//
//   KVN_TRY(platform::create_hard_link(game / "Data/a.cas", stage / "Data/a.cas"));
//   KVN_ASSIGN_OR_RETURN(auto id, platform::read_file_identity(path));
//
// Failures carry the operating system's text alone; callers add the path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace kvn::platform {

// A file's identity on its volume. Windows reports a 32-bit volume serial
// number and a 64-bit file index; this machine's device numbers need 64 bits.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Creates `link` as a new name of the existing file `existing`. An existing
// `link` is never replaced, and no copy is made where the volume refuses.
Status create_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);

// Opens the file for reading (links followed) and reports its identity.
// `open_failed` tells an open failure from a failed identity query.
struct FileIdentityFailure {
  bool open_failed = false;
  std::string text;
};
std::expected<FileIdentity, FileIdentityFailure> read_file_identity(const std::filesystem::path& path);

}  // namespace kvn::platform
