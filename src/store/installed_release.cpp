// The installed-release lookup and the release folder check.
#include "store/installed_release.h"

#include <optional>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "store/package_check.h"
#include "store/path_guards.h"
#include "store/signed_catalog.h"
#include "store/system_texts.h"

namespace kvn::store {

namespace {

// The components are views into the text given to path_form, so a PathForm must not outlive that
// text. The defaulted comparison covers rooted as well, which keeps "/a/b" apart from "a/b".
struct PathForm {
  bool rooted = false;
  std::vector<std::string_view> components;
  bool operator==(const PathForm&) const = default;
};

// Splits on either separator and drops empty and "." parts: "/lib//a/./b\" gives rooted with lib,
// a, b. A ".." part is kept as plain text and never resolved, and the disk is not consulted.
PathForm path_form(std::string_view text) {
  PathForm form;
  form.rooted = !text.empty() && (text.front() == '/' || text.front() == '\\');
  std::size_t start = 0;
  // At the last part end becomes text.size(), so start moves to size + 1 and the loop ends. With
  // "a/" the pass at start == size yields an empty part, which is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") form.components.push_back(part);
    start = end + 1;
  }
  return form;
}

// A non-object, a missing key and a value that is not a string all count as unequal. The is_string
// test must come before get_ref, which throws on another type.
bool is_text_equal(const nlohmann::json& object, const char* key, const std::string& expected) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

bool same_path_components(std::string_view a, std::string_view b) { return path_form(a) == path_form(b); }

Result<distribution::Installed> find_installed_release(const fs::path& library_dir, std::string_view release_id,
                                                       const LibraryDbOptions& options) {
  // The id later becomes a folder name in the expected path, so its form is checked before the
  // database is opened.
  if (!check_uuid_text(release_id)) return fail("Неверный идентификатор мода.");
  // The rows are told apart by their heads; only the one to prove is read
  // whole, on the same snapshot of the table.
  KVN_ASSIGN_OR_RETURN(LibraryDb db, open_library_db(library_dir, options));
  std::optional<distribution::Installed> record;
  // The body only reads, so it begins deferred: the default BEGIN IMMEDIATE would make a lookup
  // wait for the write lock while an install holds it.
  KVN_TRY(db.transaction(
      [&]() -> Status {
        KVN_ASSIGN_OR_RETURN(std::vector<LibraryHeadRow> rows, read_library_heads(db, /*all_rows=*/true));
        for (const auto& row : rows) {
          // A damaged row stands for the release of its id column; it fails
          // only the lookup of that release.
          if (!row.head) {
            if (row.id == release_id) return fail(damaged_row_message(row.id, row.head.error()));
            continue;
          }
          // A readable row is matched by the id inside its payload, not by its id column. Rows
          // come newest first, so the first match that also reads whole wins.
          if (row.head->release.id != release_id) continue;
          auto whole = read_library_record(db, row.rowid);
          if (!whole) {
            // When the head matches but the id column names another release, the damage is not
            // charged to this lookup and the search goes on to older rows.
            if (row.id == release_id) return fail(damaged_row_message(row.id, whole.error()));
            continue;
          }
          record = std::move(*whole);
          break;
        }
        return {};
      },
      "BEGIN DEFERRED"));
  if (!record) return fail("Этот мод не установлен.");
  const distribution::Installed* found = &*record;

  KVN_ASSIGN_OR_RETURN(distribution::Catalog catalog, verify_signed_catalog(found->signed_catalog, found->public_key));
  // Points into catalog.releases, so catalog must stay alive and unchanged while this is used.
  const distribution::Release* signed_release = nullptr;
  for (const auto& release : catalog.releases) {
    if (release.id == release_id) {
      signed_release = &release;
      break;
    }
  }
  if (!signed_release) return fail("Нет подписи установленного выпуска.");
  // Both sides go through the same writer, so a difference in any field it writes refuses the row.
  if (distribution::write_release_json(*signed_release) != distribution::write_release_json(found->release))
    return fail("Повреждена запись установленного мода.");

  // Built from the signed build id, not from the row, so the stored directory is only compared
  // with it and cannot choose the folder.
  const fs::path expected = library_dir / "releases" / fs::path(std::string(release_id)) / fs::path(signed_release->build_id);
  if (!same_path_components(expected.string(), found->directory)) return fail("Неверный путь установленного мода.");
  return *found;
}

Status check_release_folder(const fs::path& folder, const distribution::Release& release) {
  // The folder's path is checked for links once; the manifest and every
  // file of the package are reached through the folder held open.
  auto held = platform::CheckedFolder::open(folder);
  if (!held) return fail(explained(kPackageFilesFailed, held.error()));
  auto manifest_file = held->open_file("Package/manifest.json");
  if (!manifest_file) return fail(explained(kPackageFilesFailed, manifest_file.error()));
  auto hashed = file_sha256(*manifest_file);
  if (!hashed) return fail(explained(kPackageFilesFailed, hashed.error()));
  const std::string& digest = *hashed;
  // The computed digest is lower case; the signed one may be written in
  // either case (the catalog check accepts both).
  if (digest != core::ascii_lower(release.manifest_sha256))
    return fail(std::string(kManifestMismatch));
  // Runs after the digest has matched, so a manifest other than the signed one is reported as a
  // mismatch before its content is judged.
  KVN_ASSIGN_OR_RETURN(nlohmann::json manifest, check_package_manifest(*held));
  if (!is_text_equal(manifest, "buildId", release.build_id) || !is_text_equal(manifest, "projectId", release.project_id) ||
      !is_text_equal(manifest, "game", release.game))
    return fail("Архив относится к другому проекту или сборке.");
  return {};
}

std::string release_files_missing_message(std::string_view title) {
  return "Файлы мода «" + std::string(title) +
         "» не найдены в библиотеке. Удалите этот мод в лаунчере и при необходимости установите его заново.";
}

Result<distribution::Installed> load_checked_installed_release(const fs::path& library_dir, std::string_view release_id,
                                                               const LibraryDbOptions& options) {
  KVN_ASSIGN_OR_RETURN(distribution::Installed installed, find_installed_release(library_dir, release_id, options));
  std::error_code ec;
  // symlink_status does not follow a final link, so a dangling link counts as present and goes on
  // to check_release_folder. So does a path whose status cannot be read, since only not_found gets
  // the missing-files text.
  if (fs::symlink_status(fs::path(installed.directory), ec).type() == fs::file_type::not_found)
    return fail(release_files_missing_message(installed.release.title));
  KVN_TRY(check_release_folder(fs::path(installed.directory), installed.release));
  return installed;
}

}  // namespace kvn::store
