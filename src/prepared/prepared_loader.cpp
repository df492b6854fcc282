// Placing, recognising and removing the prepared mod loader.
#include "prepared/prepared_loader.h"

#include <system_error>

#include "core/os_error.h"
#include "gamedata/game_fs.h"
#include "gamedata/game_index.h"
#include "gamedata/sha256.h"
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
  KVN_TRY(write_new_file_synced(target, bytes));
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
