// The language-only audit: when a prepared release's baseline differs from
// the installed game, decide whether every difference is a whole language
// pack present on one side only, untouched by the release, and whether every
// CAS byte range the release's compiled TOC files reference lies inside an
// archive that exists, large enough, here. The language catalog, built from
// the installation's layouts, tells which game files belong to which language.
//
//   KVN_ASSIGN_OR_RETURN(std::uint64_t verified,
//       audit_language_portability(prepared_folder, baseline_files, delta_files, index));
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "gamedata/game_file.h"
#include "gamedata/game_index.h"
#include "gamedata/layout_catalog.h"
#include "gamedata/toc.h"

namespace kvn::gamedata {

inline constexpr std::uint64_t kLanguageAuditMaxReferences = 5000000;

inline constexpr std::string_view kLanguageLayoutChangedMessage =
    "Мод изменяет языковые разделы или структуру архивов. Нужна сборка для установленного языкового пакета.";
inline constexpr std::string_view kLanguageIncompleteMessage =
    "Языковой пакет установлен не полностью. Завершите его загрузку или проверку файлов в Steam/Olvo app.";

// Both maps are keyed by ASCII-lower-cased game paths and give a language code.
struct LanguageCatalog {
  std::map<std::string, std::string> folders;  // "<area>/win32/<chunk name>/"
  std::map<std::string, std::string> tocs;     // the language's TOC files
};

using LanguageSet = std::set<std::string>;

// Adds one layout's language chunks under `area` ("Data" or "Patch").
Status build_language_catalog(LanguageCatalog& catalog, std::string_view area, const nlohmann::json& layout);

// The two lower-case letters of a language chunk's name, or nothing when the
// chunk is not a language chunk.
std::optional<std::string> language_code_of_chunk(const nlohmann::json& chunk);

// Components split at '/', empty ones kept.
std::vector<std::string> split_path_components(std::string_view text);

std::optional<std::string> language_of_path(const LanguageCatalog& catalog, std::string_view path);

// Chunk name to the whole chunk, for the language chunks whose code is in the set.
Result<std::map<std::string, nlohmann::json>> language_chunks_by_name(const nlohmann::json& layout,
                                                                     const LanguageSet& languages);

// The release's layout must keep the installation's "superBundles" and the
// install chunks of the given languages exactly.
Status compare_super_bundles(const nlohmann::json& installed_layout, const nlohmann::json& release_layout,
                             const LanguageSet& languages);

// The location's archive must be among the sizes (lower-cased paths) and at
// least offset + size long.
Status check_cas_reference(const LayoutCatalogs& catalogs, const std::map<std::string, std::uint64_t>& archive_sizes,
                           const CasLocation& location);

// The release is given by its prepared folder (holding files/), its checked
// descriptor's baseline and its delta (each delta record carries the digest
// the descriptor states). Returns the number of verified references.
Result<std::uint64_t> audit_language_portability(const std::filesystem::path& prepared_folder,
                                                 std::span<const GameFile> baseline_files,
                                                 std::span<const GameFile> delta_files, const GameIndex& game);

// Equality of JSON values that also tells number kinds apart (unsigned,
// signed and floating numbers of one value differ).
bool json_values_identical(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace kvn::gamedata
