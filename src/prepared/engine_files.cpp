// Bounded reads and create-new synced writes for prepared data.
#include "prepared/engine_files.h"

#include "core/path_text.h"
#include "gamedata/game_fs.h"
#include "platform/new_file.h"

namespace kvn::prepared {

Result<std::string> read_file_with_size_check(const std::filesystem::path& path, std::uint64_t limit) {
  auto file = gamedata::ReadOnlyFile::open(path);
  if (!file) return fail(core::display_path(path) + ": " + file.error().text);
  KVN_ASSIGN_OR_RETURN(gamedata::EntryInfo info, file->info());
  // Refused on the reported size, before any content is read.
  if (info.size > limit) return fail(core::display_path(path) + " exceeds " + std::to_string(limit) + " bytes");
  // The extra byte makes growth visible: with a limit of 100, a 100-byte file that grows yields
  // 101 bytes and fails the comparison below. At UINT64_MAX adding one would wrap to 0, so the
  // limit itself is used.
  const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  KVN_ASSIGN_OR_RETURN(std::string bytes, file->read_at_most(cap, info.size));
  // Catches a file that shrank as well as one that grew.
  if (bytes.size() != info.size) return fail(std::string(kFileChangedSizeMessage));
  return bytes;
}

Status write_new_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  auto file = platform::NewFile::create(path);
  if (!file) return fail(core::display_path(path) + ": " + file.error());
  KVN_TRY(file->write_all(bytes));
  KVN_TRY(file->flush_to_disk());
  return {};
}

}  // namespace kvn::prepared
