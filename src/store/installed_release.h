// Nothing the library holds is trusted as it lies on disk. Before a release
// is launched, verified, moved or removed, its row is looked up again, its
// stored signed catalog re-verified with the stored publisher key, the row
// compared with the signed release, and its folder checked against the
// signed release and the package manifest.
//
//   KVN_ASSIGN_OR_RETURN(distribution::Installed installed,
//                        store::load_checked_installed_release(library, release_id));
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "distribution/installed.h"
#include "distribution/release.h"
#include "store/library_db.h"

namespace kvn::store {

namespace fs = std::filesystem;

// The newest row (superseded ones included) of exactly this id text, proved
// against its own signed catalog and its expected folder
// <library>/releases/<id>/<buildId>. Writes nothing.
[[nodiscard]] Result<distribution::Installed> find_installed_release(const fs::path& library_dir,
                                                                     std::string_view release_id,
                                                                     const LibraryDbOptions& options = {});

// Package/manifest.json is not the one the signed release names.
inline constexpr std::string_view kManifestMismatch = "Манифест не соответствует подписанному выпуску.";

// An unpacked release folder against a signed release: the manifest's
// SHA-256, the whole package check, then buildId, projectId and game.
[[nodiscard]] Status check_release_folder(const fs::path& folder, const distribution::Release& release);

// A row whose release folder is gone (an uninstall that removed the files
// but could not remove the row, a folder deleted by hand): the release is
// named, with what frees the library of it.
[[nodiscard]] std::string release_files_missing_message(std::string_view title);

// find_installed_release, then check_release_folder on its folder; a folder
// that is not there at all is told with release_files_missing_message.
[[nodiscard]] Result<distribution::Installed> load_checked_installed_release(const fs::path& library_dir,
                                                                             std::string_view release_id,
                                                                             const LibraryDbOptions& options = {});

// Whether two path texts name the same path component by component: "\" and
// "/" both separate, repeated and trailing separators and "." components do
// not count, every other component's text must match exactly.
[[nodiscard]] bool same_path_components(std::string_view a, std::string_view b);

}  // namespace kvn::store
