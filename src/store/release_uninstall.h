// Removing one installed release: its folder <library>/releases/<id> and its
// row in library.sqlite. Removal is destructive, so it is guarded four ways:
// the user confirmed it, the confirmed build is still the installed one, the
// folder resolves inside the library's releases folder, and the whole tree
// is walked for links before anything is deleted.
//
//   KVN_TRY(store::uninstall_release(library, id, build_id, confirmed));
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "store/library_db.h"

namespace kvn::store {

namespace fs = std::filesystem;

// Under the library's install.lock (refused at once when held). A release
// folder that is already gone leaves only the row to remove.
[[nodiscard]] Status uninstall_release(const fs::path& library_dir, std::string_view release_id,
                                       std::string_view build_id, bool confirmed,
                                       const LibraryDbOptions& options = {});

}  // namespace kvn::store
