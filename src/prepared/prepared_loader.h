// The prepared mod loader: CryptBase.dll, placed beside the game executable
// for one prepared session, recognised by its built-in digest, and removed
// again only when this session placed it. A file of that name with any
// other content is never replaced, changed or deleted.
//
//   KVN_ASSIGN_OR_RETURN(bool placed, install_prepared_loader(game, prepared_folder));
//   ... the game runs ...
//   KVN_TRY(remove_prepared_loader(game, placed));
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace kvn::prepared {

inline constexpr std::uint64_t kPreparedLoaderLimit = 1048576;

// Success when CryptBase.dll beside the game is absent or ours; the text of
// the path guard or the hasher, or "Another CryptBase.dll is installed;
// prepared launch will not replace it".
[[nodiscard]] Status inspect_prepared_loader(const std::filesystem::path& game_folder);

// True when this call created the loader, false when ours was already there.
// The loader is written and flushed under a temporary name beside the game
// and moved to its name only while that is free; on any failure the
// temporary file is removed, so no partial CryptBase.dll is ever left.
[[nodiscard]] Result<bool> install_prepared_loader(const std::filesystem::path& game_folder,
                                                   const std::filesystem::path& prepared_folder);

// Deletes the loader only when `installed` and it is still ours.
[[nodiscard]] Status remove_prepared_loader(const std::filesystem::path& game_folder, bool installed);

}  // namespace kvn::prepared
