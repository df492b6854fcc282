// The once-opened archive: the link guard on the path, an open that neither
// follows a final link nor blocks, and the open file's own type.
#include "store/archive_file.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/os_error.h"
#include "core/sha256.h"
#include "platform/files.h"
#include "store/system_texts.h"

namespace kvn::store {

namespace {

constexpr std::size_t kHashBufferBytes = 131072;

}  // namespace

Result<ArchiveFile> ArchiveFile::open(const fs::path& path) {
  KVN_TRY(platform::reject_links_in_path(path));
  auto file = platform::ReadOnlyFile::open(path, /*refuse_final_link=*/true);
  if (!file) {
    // A link put in place after the guard looked.
    if (file.error().final_link) return fail(std::string(platform::kLinkRefusedMessage));
    return fail(explained(kArchiveReadFailed, std::move(file.error().text)));
  }
  auto info = file->info();
  if (!info) return fail(explained(kArchiveReadFailed, info.error()));
  if (info->kind == platform::EntryKind::directory) return fail(explained(kArchiveReadFailed, core::os_error_text(EISDIR)));
  if (info->kind != platform::EntryKind::regular)
    return fail(explained(kArchiveReadFailed, std::string(platform::kNotRegularFileMessage)));
  return ArchiveFile(std::move(*file), info->size);
}

Result<std::string> ArchiveFile::sha256() {
  KVN_ASSIGN_OR_RETURN(core::Sha256Digest digest, core::Sha256Digest::start());
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBufferBytes);
  std::uint64_t offset = 0;
  for (;;) {
    auto n = file_.read_at(offset, buffer.get(), kHashBufferBytes);
    if (!n) return fail(explained(kArchiveReadFailed, n.error()));
    if (*n == 0) break;
    digest.update(buffer.get(), *n);
    offset += *n;
  }
  size_ = offset;
  return digest.finish_hex();
}

Result<std::size_t> ArchiveFile::read_at(std::uint64_t offset, void* buffer, std::size_t count) const {
  if (offset >= size_) return std::size_t{0};
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  return file_.read_at(offset, buffer, count);
}

}  // namespace kvn::store
