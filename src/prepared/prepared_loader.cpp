// Placing, recognising and removing the prepared mod loader.
#include "prepared/prepared_loader.h"

#include <system_error>

#include "core/os_error.h"
#include "core/path_text.h"
#include "gamedata/game_fs.h"
#include "gamedata/game_index.h"
#include "gamedata/sha256.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/no_replace_move.h"
#include "prepared/builtin_prepared.h"
#include "prepared/engine_files.h"
#include "prepared/prepared_descriptor.h"

namespace kvn::prepared {

namespace {

bool exists_following_links(const std::filesystem::path& path) {
  return gamedata::entry_info(path, /*follow_links=*/true).has_value();
}

}  // namespace

Status inspect_prepared_loader(const std::filesystem::path& game_folder) {
  if (!exists_following_links(game_folder / kPreparedLoaderFile)) return {};
  KVN_ASSIGN_OR_RETURN(std::filesystem::path loader, gamedata::resolve_game_relative_path(game_folder, kPreparedLoaderFile));
  KVN_ASSIGN_OR_RETURN(std::string digest, gamedata::game_file_sha256(loader));
  if (digest == kExpectedLoaderSha256) return {};
  return fail(std::string("Another CryptBase.dll is installed; prepared launch will not replace it"));
}

Result<bool> install_prepared_loader(const std::filesystem::path& game_folder,
                                     const std::filesystem::path& prepared_folder) {
  KVN_TRY(inspect_prepared_loader(game_folder));
  const std::filesystem::path target = game_folder / kPreparedLoaderFile;
  if (exists_following_links(target)) return false;
  KVN_ASSIGN_OR_RETURN(std::filesystem::path source, gamedata::resolve_game_relative_path(prepared_folder, kPreparedLoaderFile));
  KVN_ASSIGN_OR_RETURN(std::string digest, gamedata::game_file_sha256(source));
  if (digest != kExpectedLoaderSha256) return fail(std::string("Prepared loader hash mismatch"));
  KVN_ASSIGN_OR_RETURN(std::string bytes, read_file_with_size_check(source, kPreparedLoaderLimit));
  // The file may have changed between hashing and reading: what is written
  // must be the loader itself, or it would be a foreign file left behind.
  gamedata::Sha256 copy_digest;
  copy_digest.update(bytes);
  if (copy_digest.finish_hex() != kExpectedLoaderSha256) return fail(std::string("Prepared loader hash mismatch"));
  // Written and flushed under a temporary name first, then moved to the
  // loader's name only if that is still free: a write that fails midway
  // (disk full, file size limit) leaves no partial CryptBase.dll for the
  // game to load and for every later launch to refuse as foreign.
  const std::filesystem::path temp = game_folder / (std::string(kPreparedLoaderFile) + platform::random_temp_name());
  bool created = false;
  Status placed = [&]() -> Status {
    auto file = platform::NewFile::create(temp);
    if (!file) return fail(core::display_path(temp) + ": " + file.error());
    created = true;
    KVN_TRY(file->write_all(bytes));
    return file->flush_to_disk();
  }();
  if (placed) {
    if (auto moved = platform::move_without_replacing(temp, target); !moved)
      placed = fail(core::display_path(target) + ": " + moved.error());
  }
  if (!placed) {
    // Only a file this call created is removed; a failed removal leaves a
    // stray temporary name, never a file under the loader's name.
    if (created) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
    }
    return fail(placed.error());
  }
  return true;
}

Status remove_prepared_loader(const std::filesystem::path& game_folder, bool installed) {
  if (!installed) return {};
  const std::filesystem::path target = game_folder / kPreparedLoaderFile;
  if (!exists_following_links(target)) return {};
  KVN_TRY(inspect_prepared_loader(game_folder));
  std::error_code ec;
  if (!std::filesystem::remove(target, ec) && ec) return fail(core::os_error_text(ec));
  return {};
}

}  // namespace kvn::prepared
