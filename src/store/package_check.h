// Whether an unpacked release package may be installed and run: its manifest
// lists every file with size and SHA-256 and nothing else lies in the
// folder; its profile starts directly through the prepared-data runtime;
// the required files are there; no project sources or Mod Manager files
// slipped in. Also the two small predicates shared with the catalog, the
// archive extraction and the launch session.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json manifest, store::check_package_manifest(folder));
//   if (!store::is_safe_relative_path(name)) return fail(...);
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/checked_folder.h"

namespace kvn::store {

namespace fs = std::filesystem;

// Largest sum of the listed files' sizes.
inline constexpr std::uint64_t kMaxPackageBytes = 8ull * 1024 * 1024 * 1024;
// Deepest folder the walk enters below the package folder.
inline constexpr int kMaxPackageDepth = 32;
// Files the walk may have found when it enters another folder.
inline constexpr std::size_t kMaxPackageFiles = 10000;

// The check's refusals that the archive extraction also gives, when it
// finds the same fault in an archive before unpacking it.
inline constexpr std::string_view kNoPackageFileList = "Нет списка файлов комплекта.";
inline constexpr std::string_view kNoPackageFilePath = "Нет пути файла.";
inline constexpr std::string_view kDamagedPackageFile = "Файл повреждён: ";  // + the path as listed
inline constexpr std::string_view kUnlistedPackageFiles = "В комплекте есть посторонние файлы.";

// The one rule for relative names inside catalogs, archives and packages:
// "/"-separated components, none empty, "." or "..", none ending in a space
// or a dot, none named after a Windows device (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9 before the first dot, any letter case); no NUL, ":" or "\" anywhere
// and no leading "/".
[[nodiscard]] bool is_safe_relative_path(std::string_view text);

// The rule for names that become files on the player's drive (an archive's
// entries, a package's files): a safe relative path whose components hold
// none of the other characters Windows refuses in a name either (< > " | ?
// * and the control characters), which would otherwise fail only once the
// drive refuses them, half-way through writing.
[[nodiscard]] bool is_safe_package_path(std::string_view text);

// Exactly "ZARO26" or "ZARO27", letter case included: the editions that can
// run with mods.
[[nodiscard]] bool is_supported_game_code(std::string_view text);

// The package's manifest value when the folder passes every check, else the
// first failing check's message.
[[nodiscard]] Result<nlohmann::json> check_package_manifest(const fs::path& package);
// The same for a package folder already held open: everything below it is
// reached through it, so no path above it is examined again.
[[nodiscard]] Result<nlohmann::json> check_package_manifest(const platform::CheckedFolder& package);

// Appends the "/"-separated paths (relative to `root`) of all files below
// `folder` to `found`, refusing links, unsafe names and folders or file
// counts past the limits.
[[nodiscard]] Status walk_package_tree(const fs::path& root, const fs::path& folder, std::vector<std::string>& found,
                                       int depth);

// True as soon as a found path other than exactly "Package/manifest.json" has
// a lower-cased form that the listed set (lower-cased manifest paths) lacks.
[[nodiscard]] bool has_unlisted_package_file(const std::vector<std::string>& found, const std::set<std::string>& listed);

// The refusal of files the manifest does not list, naming one of them (the
// publisher has to find it: "__MACOSX/…", "Thumbs.db" and ".DS_Store" are
// put in by tools, unseen), or the bare sentence when `first` is empty.
[[nodiscard]] std::string unlisted_package_files_text(std::string_view first);

}  // namespace kvn::store
