// Language catalogs and the language-only audit. All walks run in key order
// over ordered maps, so the first fault reported is the same on every run.
#include "gamedata/language_audit.h"

#include <unordered_map>

#include <fmt/format.h>

#include "core/text.h"
#include "gamedata/db_object.h"
#include "gamedata/game_fs.h"
#include "gamedata/portable_baseline.h"
#include "gamedata/same_digest.h"
#include "gamedata/sha256.h"

namespace kvn::gamedata {

using nlohmann::json;

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

bool is_language_letters(std::string_view text) {
  return text.size() == 2 && is_lower_letter(text[0]) && is_lower_letter(text[1]);
}

// "cas_", one or more ASCII digits, ".cas".
bool is_cas_file_name(std::string_view rest) {
  // Nine characters is the shortest match: four for the prefix, one digit, four for the suffix.
  // Without this bound "cas_.cas" would pass with no digits to check.
  if (rest.size() < 9 || !rest.starts_with("cas_") || !rest.ends_with(".cas")) return false;
  for (char c : rest.substr(4, rest.size() - 8))
    if (!is_ascii_digit(c)) return false;
  return true;
}

// Null covers both a missing key and a value that is not an object, so callers need a single test
// before their type check. The pointer refers into the object and is valid only as long as that
// object is.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::unexpected<std::string> layout_changed() { return fail(std::string(kLanguageLayoutChangedMessage)); }

}  // namespace

bool same_digest(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Two absent digests match, so records without one are compared by size alone; an absent digest
  // against a present one is a difference.
  if (!a || !b) return !a && !b;
  return core::equals_ignore_ascii_case(*a, *b);
}

bool json_values_identical(const json& a, const json& b) {
  // The library's == treats 1 and 1.0 as equal, so the kinds are compared first.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      // Equal sizes, plus every key of a being found in b, prove the key sets equal, so b needs no
      // walk of its own.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_values_identical(it.value(), *other)) return false;
      }
      return true;
    }
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_values_identical(a[i], b[i])) return false;
      return true;
    }
    default:
      return a == b;  // same kind of scalar here, so == compares the values alone
  }
}

std::vector<std::string> split_path_components(std::string_view text) {
  std::vector<std::string> parts;
  for (std::string_view part : core::split(text, '/')) parts.emplace_back(part);
  return parts;
}

// The code comes from the chunk's name, not from its "language" text, which only has to be a
// non-empty string other than "WorstCase". "superbundlelayout/installpackage_07/de" gives "de"; a
// name of another shape gives nothing.
std::optional<std::string> language_code_of_chunk(const json& chunk) {
  const json* language = member(chunk, "language");
  if (!language || !language->is_string()) return std::nullopt;
  const auto& language_text = language->get_ref<const std::string&>();
  if (language_text.empty() || language_text == "WorstCase") return std::nullopt;
  const json* name = member(chunk, "name");
  if (!name || !name->is_string()) return std::nullopt;
  std::vector<std::string> parts = split_path_components(name->get_ref<const std::string&>());
  if (parts.size() != 3 || parts[0] != "superbundlelayout") return std::nullopt;
  const std::string& package = parts[1];
  // The prefix is 15 characters long, so the two digits sit at offsets 15 and 16. Testing the size
  // first keeps both reads in range.
  if (package.size() != 17 || !package.starts_with("installpackage_") || !is_ascii_digit(package[15]) ||
      !is_ascii_digit(package[16]))
    return std::nullopt;
  if (!is_language_letters(parts[2])) return std::nullopt;
  return parts[2];
}

// Entries accumulate, so one call per area fills a single catalog. A failure midway leaves the
// entries already added, so the catalog must not be used after an error.
Status build_language_catalog(LanguageCatalog& catalog, std::string_view area, const json& layout) {
  const json* chunks = find_install_chunks(layout);
  if (!chunks) return fail(std::string("Missing language install manifest"));
  for (const json& chunk : *chunks) {
    std::optional<std::string> code = language_code_of_chunk(chunk);
    if (!code) continue;
    // A code was found, so the chunk has a string "name" and the unchecked lookup is valid. The
    // final slash keeps a folder from matching another one whose name merely starts the same way.
    const std::string folder =
        core::ascii_lower(fmt::format("{}/Win32/{}/", area, chunk["name"].get_ref<const std::string&>()));
    catalog.folders.insert_or_assign(folder, *code);
    catalog.tocs.insert_or_assign(core::ascii_lower(fmt::format("{}/Win32/loc/{}.toc", area, *code)), *code);
    const json* split = member(chunk, "splitSuperbundles");
    if (!split || !split->is_array()) return fail(std::string("Missing language superbundles"));
    for (const json& element : *split) {
      const json* superbundle = member(element, "superbundle");
      if (!superbundle || !superbundle->is_string()) return fail(std::string("Invalid language superbundle"));
      std::string_view text = superbundle->get_ref<const std::string&>();
      if (!text.starts_with("Win32/loc/")) return fail(std::string("Unknown language superbundle shape"));
      std::string_view letters = text.substr(10);
      if (!is_language_letters(letters)) return fail(std::string("Unknown language superbundle code"));
      // The entry carries the chunk's code even when the superbundle's letters differ: under Data,
      // chunk "superbundlelayout/installpackage_07/de" with "Win32/loc/en" maps
      // "data/win32/superbundlelayout/installpackage_07/de/loc/en.toc" to "de".
      catalog.tocs.insert_or_assign(folder + "loc/" + std::string(letters) + ".toc", *code);
    }
  }
  return {};
}

std::optional<std::string> language_of_path(const LanguageCatalog& catalog, std::string_view path) {
  const std::string key = core::ascii_lower(path);
  if (auto toc = catalog.tocs.find(key); toc != catalog.tocs.end()) return toc->second;
  // Only a CAS file directly inside a folder counts. A deeper file leaves a '/' in the remainder,
  // which is_cas_file_name refuses.
  for (const auto& [folder, code] : catalog.folders) {
    if (key.size() > folder.size() && key.starts_with(folder) && is_cas_file_name(std::string_view(key).substr(folder.size())))
      return code;
  }
  return std::nullopt;
}

Result<std::map<std::string, json>> language_chunks_by_name(const json& layout, const LanguageSet& languages) {
  const json* chunks = find_install_chunks(layout);
  if (!chunks) return fail(std::string("Missing language install manifest"));
  std::map<std::string, json> out;
  for (const json& chunk : *chunks) {
    std::optional<std::string> code = language_code_of_chunk(chunk);
    if (!code || !languages.contains(*code)) continue;
    // A repeated name would make the pairing in compare_super_bundles ambiguous, so it is an error
    // even when both chunks are identical.
    if (!out.emplace(chunk["name"].get<std::string>(), chunk).second) return fail(std::string("Duplicate language catalog"));
  }
  return out;
}

Status compare_super_bundles(const json& installed_layout, const json& release_layout, const LanguageSet& languages) {
  const json* installed = member(installed_layout, "superBundles");
  if (!installed || !installed->is_array()) return layout_changed();
  const json* release = member(release_layout, "superBundles");
  // The release needs no array check of its own: identity with the installed array already demands
  // the same type.
  if (!release || !json_values_identical(*release, *installed)) return layout_changed();
  KVN_ASSIGN_OR_RETURN(auto installed_chunks, language_chunks_by_name(installed_layout, languages));
  KVN_ASSIGN_OR_RETURN(auto release_chunks, language_chunks_by_name(release_layout, languages));
  if (installed_chunks.size() != release_chunks.size()) return layout_changed();
  // Both maps are sorted by name and equal in size, so stepping them together pairs equal names; a
  // name mismatch means a chunk was added, removed or renamed.
  for (auto a = installed_chunks.begin(), b = release_chunks.begin(); a != installed_chunks.end(); ++a, ++b) {
    if (a->first != b->first || !json_values_identical(a->second, b->second)) return layout_changed();
  }
  return {};
}

Status check_cas_reference(const LayoutCatalogs& catalogs, const std::map<std::string, std::uint64_t>& archive_sizes,
                           const CasLocation& location) {
  KVN_ASSIGN_OR_RETURN(std::string archive, cas_archive_path(catalogs, location));
  auto found = archive_sizes.find(core::ascii_lower(archive));
  if (found == archive_sizes.end())
    return fail("Моду нужен отсутствующий архив " + archive +
                ". Установите необходимый языковой пакет или получите совместимую сборку мода.");
  // The end is computed in 64 bits and may equal the archive's size: offset 100 with size 50
  // passes for 150 bytes and fails for 149.
  if (found->second < std::uint64_t{location.offset} + location.size)
    return fail("Ссылка мода выходит за размер игрового архива: " + archive);
  return {};
}

Result<std::uint64_t> audit_language_portability(const std::filesystem::path& prepared_folder,
                                                 std::span<const GameFile> baseline_files,
                                                 std::span<const GameFile> delta_files, const GameIndex& game) {
  // 1-2: the installation's language catalog from both layouts.
  if (!game.patch_layout) return fail(std::string("Missing Patch layout"));
  LanguageCatalog catalog;
  KVN_TRY(build_language_catalog(catalog, "Data", game.data_layout));
  KVN_TRY(build_language_catalog(catalog, "Patch", *game.patch_layout));

  // 3-8: every difference must be a whole language on one side only.
  KVN_ASSIGN_OR_RETURN(PortableBaseline expected, build_portable_baseline(baseline_files));
  KVN_ASSIGN_OR_RETURN(PortableBaseline installed, build_portable_baseline(game.files));
  LanguageSet missing_here, extra_here;
  for (const auto& [key, record] : expected) {
    auto found = installed.find(key);
    if (found == installed.end()) {
      // The catalog comes from the installed layouts, so an absent pack is recognised only if
      // those layouts still list its chunk.
      std::optional<std::string> code = language_of_path(catalog, key);
      if (!code) return fail("Отсутствует обязательный игровой файл: " + record->path);
      missing_here.insert(*code);
      continue;
    }
    // A file present on both sides must match even when it belongs to a language; only whole
    // absences are tolerated.
    if (found->second->bytes != record->bytes || !same_digest(found->second->sha256, record->sha256))
      return fail("Изменён общий игровой файл: " + record->path);
  }
  for (const auto& [key, record] : installed) {
    if (expected.contains(key)) continue;
    std::optional<std::string> code = language_of_path(catalog, key);
    if (!code) return fail("Неизвестный дополнительный игровой архив: " + record->path);
    extra_here.insert(*code);
  }
  // A language with a missing file must have no file here at all. If the baseline has two "de"
  // archives and one is installed, the first loop puts "de" in the missing set and this loop finds
  // the other archive.
  for (const auto& [key, record] : installed) {
    std::optional<std::string> code = language_of_path(catalog, key);
    if (code && missing_here.contains(*code)) return fail(std::string(kLanguageIncompleteMessage));
  }
  // The mirror case: a language with extra files here may have none in the baseline, otherwise
  // only part of the pack differs.
  for (const auto& [key, record] : expected) {
    std::optional<std::string> code = language_of_path(catalog, key);
    if (code && extra_here.contains(*code)) return fail(std::string(kLanguageIncompleteMessage));
  }
  LanguageSet differing = missing_here;
  differing.insert(extra_here.begin(), extra_here.end());
  // Matching baselines end in an error, since there is then no language difference to judge.
  if (differing.empty()) return fail(std::string("No language-only difference"));

  // 9: the release may not touch a differing language; its files overlay the sizes.
  std::map<std::string, std::uint64_t> archive_sizes = bytes_by_lower_path(std::span<const GameFile>(game.files));
  for (const GameFile& delta : delta_files) {
    std::optional<std::string> code = language_of_path(catalog, delta.path);
    if (code && differing.contains(*code))
      return fail("Мод содержит изменения языкового пакета: " + delta.path + ". Нужна соответствующая установка игры.");
    // A delta file replaces the installed size or adds a new path, so references are later
    // measured against the game with the release applied.
    archive_sizes.insert_or_assign(core::ascii_lower(delta.path), delta.bytes);
  }

  // 10: the compiled TOC files must be exactly the ones the descriptor lists.
  std::map<std::string, std::filesystem::path> compiled;
  for (const GameFile& delta : delta_files) {
    std::string key = core::ascii_lower(delta.path);
    if (!key.ends_with(".toc")) continue;
    KVN_ASSIGN_OR_RETURN(std::filesystem::path file, resolve_game_relative_path(prepared_folder, "files/" + delta.path));
    KVN_ASSIGN_OR_RETURN(EntryInfo info, entry_info(file, /*follow_links=*/true));
    if (info.size != delta.bytes) return fail("Prepared index changed: " + delta.path);
    KVN_ASSIGN_OR_RETURN(std::string digest, game_file_sha256(file));
    // A TOC record without a digest fails, and the text must match exactly, letter case included,
    // unlike in same_digest.
    if (!delta.sha256 || digest != *delta.sha256) return fail("Prepared index changed: " + delta.path);
    compiled.insert_or_assign(std::move(key), std::move(file));
  }

  // 11-13: the release's layouts keep the language structure of the installation.
  std::optional<json> release_data, release_patch;
  if (auto it = compiled.find("data/layout.toc"); it != compiled.end()) {
    KVN_ASSIGN_OR_RETURN(release_data, read_layout_file(it->second));
  }
  if (auto it = compiled.find("patch/layout.toc"); it != compiled.end()) {
    KVN_ASSIGN_OR_RETURN(release_patch, read_layout_file(it->second));
  }
  // Where the release has no layout of its own, the installed one stands in, and the comparison
  // below then sets that layout against itself.
  const json& data_layout = release_data ? *release_data : game.data_layout;
  const json& patch_layout = release_patch ? *release_patch : *game.patch_layout;
  KVN_TRY(compare_super_bundles(game.data_layout, data_layout, differing));
  KVN_TRY(compare_super_bundles(*game.patch_layout, patch_layout, differing));
  KVN_ASSIGN_OR_RETURN(LayoutCatalogs catalogs, build_layout_catalogs(data_layout, &patch_layout));

  // 14-15: every referenced byte range lies in an archive that is here and large enough.
  // A TOC names few archives many times over: remember each archive's size
  // once its first reference has been checked in full.
  std::unordered_map<std::uint64_t, std::uint64_t> checked_archives;
  std::uint64_t verified = 0;
  for (const auto& [key, file] : compiled) {
    if (key.ends_with("/layout.toc")) continue;
    auto locations = read_toc_cas_locations(file);
    if (!locations) return fail(key + ": " + locations.error());
    for (const CasLocation& location : *locations) {
      const std::uint64_t archive_key =
          (std::uint64_t{location.patch} << 40) | (std::uint64_t{location.cas} << 32) | location.catalog;
      auto known = checked_archives.find(archive_key);
      // A remembered size that covers the reference skips building and looking up the path. One
      // that is too small goes through the full check again, which fails with the proper message.
      if (known == checked_archives.end() || known->second < std::uint64_t{location.offset} + location.size) {
        KVN_TRY(check_cas_reference(catalogs, archive_sizes, location));
        if (known == checked_archives.end()) {
          // The reference passed, so the archive is in the sizes.
          std::string archive = *cas_archive_path(catalogs, location);
          checked_archives.emplace(archive_key, archive_sizes.find(core::ascii_lower(archive))->second);
        }
      }
      // References answered from the remembered sizes count too. Reaching the limit exactly is
      // allowed; one more fails.
      if (++verified > kLanguageAuditMaxReferences) return fail(std::string("Prepared dependency audit exceeds limits"));
    }
  }
  // A release whose only TOC files are layouts, or that has none, gets here with zero, and that
  // must not pass as a successful audit.
  if (verified == 0) return fail(std::string("No compiled references to verify for language portability"));
  return verified;
}

}  // namespace kvn::gamedata
