// A release archive opened once, for its digest and its extraction alike:
// what was hashed is what is unpacked, whatever is put in the archive's
// place meanwhile. The name is opened without following a link and without
// blocking, and only a regular file is taken, so a FIFO or a device planted
// as download.part is refused at once instead of being waited on.
//
//   KVN_ASSIGN_OR_RETURN(store::ArchiveFile archive, store::ArchiveFile::open(part));
//   KVN_ASSIGN_OR_RETURN(std::string digest, archive.sha256());
//   KVN_TRY(store::extract_release_archive(archive, payload, release.manifest_sha256));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/read_only_file.h"

namespace kvn::store {

namespace fs = std::filesystem;

class ArchiveFile {
 public:
  // Links on the path are refused with the link guard's message; a file
  // that cannot be opened, or is not a regular file, gives
  // kArchiveReadFailed and the system's text.
  [[nodiscard]] static Result<ArchiveFile> open(const fs::path& path);

  // The SHA-256 of the whole content as 64 lower-case hexadecimal
  // characters, read through one 131,072-byte buffer. From then on the
  // archive is exactly the bytes hashed, even if the file grows.
  [[nodiscard]] Result<std::string> sha256();

  // The archive's length: the size of the open file, or the bytes hashed.
  std::uint64_t size() const { return size_; }

  // Up to `count` bytes at `offset`, never past size(); 0 at the end. Any
  // thread may read at once; a failure carries the system's text alone.
  [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset, void* buffer, std::size_t count) const;

 private:
  ArchiveFile(platform::ReadOnlyFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  platform::ReadOnlyFile file_;
  std::uint64_t size_ = 0;
};

}  // namespace kvn::store
