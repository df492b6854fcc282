// The library move: checks of both folders, both install.lock files, a
// checked copy of each current release placed by one rename, then the rows
// of the new library in one transaction.
#include "store/library_relocation.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "distribution/installed.h"
#include "platform/files.h"
#include "platform/folder_copy.h"
#include "platform/new_file.h"
#include "store/installed_release.h"
#include "store/library_leftovers.h"
#include "store/system_texts.h"

namespace kvn::store {

namespace {

constexpr std::string_view kBusy = "Дождитесь завершения операции с библиотекой.";
constexpr std::string_view kNewLibraryFull = "В папке новой библиотеки нет свободного места: ";
constexpr std::string_view kNewLibraryReadOnly =
    "Папка новой библиотеки на диске, подключённом только для чтения. Выберите другую папку: ";

bool new_library_full(std::string_view message) {
  return is_library_drive_full(message) || is_database_full_message(message) ||
         core::mentions_disk_full_text(message);
}

// A step that writes into the new library: a full or read-only drive is
// told as such, the system's or SQLite's own text after it, rather than as
// whatever the step was doing when the space ran out, and naming the new
// library's folder, not the file of the copy being written.
std::string new_library_text(const std::string& message, const fs::path& new_library) {
  if (new_library_full(message)) return std::string(kNewLibraryFull) + drive_detail_in(message, new_library);
  if (is_library_drive_read_only(message) || core::mentions_read_only_drive_text(message))
    return std::string(kNewLibraryReadOnly) + drive_detail_in(message, new_library);
  return message;
}

template <typename T>
Result<T> in_new_library(const fs::path& new_library, Result<T> step) {
  if (!step) return fail(new_library_text(step.error(), new_library));
  return step;
}

bool has_parent_component(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

// The components that name a path: empty and "." ones left out.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    std::string text = part.string();
    if (text.empty() || text == ".") continue;
    out.push_back(std::move(text));
  }
  return out;
}

// One path lies inside the other: one's components are a proper prefix.
bool nested(const fs::path& a, const fs::path& b) {
  auto x = components(a);
  auto y = components(b);
  if (x.size() == y.size()) return false;
  if (x.size() > y.size()) std::swap(x, y);
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// The old library is only read: on a read-only drive, where nothing can
// install or remove, its lock is taken as the file stands, or not at all.
enum class LockUse { write, read };

Result<platform::LockFile> lock_library(const fs::path& library, LockUse use) {
  const fs::path lock_path = library / "install.lock";
  KVN_TRY(platform::reject_links_in_path(lock_path));
  KVN_ASSIGN_OR_RETURN(std::optional<platform::LockFile> lock,
                       use == LockUse::read ? platform::LockFile::try_acquire_for_reading(lock_path)
                                            : platform::LockFile::try_acquire(lock_path));
  if (!lock) return fail(std::string(kBusy));
  return std::move(*lock);
}

std::string conflict_message(const distribution::Installed& record) {
  return "В новой папке уже есть другая версия «" + record.release.title + "». Библиотеки оставлены без переключения.";
}

// A fresh ".relocate-" folder in the new library; a name that exists is drawn again.
Result<fs::path> make_temp_folder(const fs::path& library) {
  for (int attempt = 0;; ++attempt) {
    const fs::path folder = library / (".relocate-" + platform::random_temp_name().substr(4));
    // It becomes a release folder: never writable by others.
    auto created = platform::create_new_folder(folder);
    if (created) return folder;
    std::error_code ec;
    if (attempt < 16 && fs::exists(fs::symlink_status(folder, ec))) continue;  // the name exists
    return fail(created.error());
  }
}

// Removes a temporary folder when the placement of a release ends without a rename.
class TempFolderCleanup {
 public:
  explicit TempFolderCleanup(fs::path folder) : folder_(std::move(folder)) {}
  ~TempFolderCleanup() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);  // what cannot be removed is only an orphan, never library data
  }
  void release() { folder_.clear(); }

 private:
  fs::path folder_;
};

// Places one release at `target`: a checked copy renamed into place, or a
// folder an interrupted move left there, adopted after its check.
Status place_release(const fs::path& new_library, const distribution::Installed& record, const fs::path& target) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return check_release_folder(target, record.release);

  KVN_ASSIGN_OR_RETURN(fs::path temp, make_temp_folder(new_library));
  TempFolderCleanup cleanup(temp);
  KVN_TRY(copy_release_tree(record.directory, temp));
  KVN_TRY(check_release_folder(temp, record.release));
  KVN_TRY(platform::create_owned_folders(target.parent_path()));
  fs::rename(temp, target, ec);
  if (ec) return fail(core::os_error_text(ec));
  cleanup.release();
  // The rename is what makes the copy count; keep it across a power loss.
  (void)platform::sync_folder(target.parent_path());
  return {};
}

Status record_additions(const fs::path& new_library, const std::vector<distribution::Installed>& additions,
                        const LibraryDbOptions& options) {
  KVN_ASSIGN_OR_RETURN(LibraryDb db, open_library_db(new_library, options));
  return db.transaction(
      [&]() -> Status {
        for (const auto& record : additions) {
          KVN_ASSIGN_OR_RETURN(LibraryStatement insert,
                               db.prepare("INSERT INTO installed_releases(id,payload) VALUES(?1,?2)"));
          KVN_TRY(insert.bind_text(1, record.release.id));
          const std::string payload = distribution::write_installed_json(record);
          KVN_TRY(insert.bind_text(2, payload));
          KVN_ASSIGN_OR_RETURN(bool row, insert.step());
          (void)row;
        }
        return {};
      },
      "BEGIN DEFERRED");
}

}  // namespace

Status copy_release_tree(const fs::path& source, const fs::path& destination) {
  return platform::copy_folder_tree(source, destination, "В библиотеке обнаружен неподдерживаемый тип файла.");
}

namespace {

enum class DbPresence { absent, present };

// Whether the old folder holds library.sqlite. Only one that is not there
// means nothing is installed; one that cannot be looked at must not turn
// into an empty new library.
Result<DbPresence> library_db_presence(const fs::path& library) {
  std::error_code ec;
  (void)fs::status(library / kLibraryDbFile, ec);
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return DbPresence::absent;
  if (ec) return fail(core::os_error_text(ec));
  return DbPresence::present;
}

Status run_switch(const std::function<Status()>& switch_over) { return switch_over ? switch_over() : Status{}; }

// Build folders of the old library's releases that lie in the new library
// without a row there: an earlier move placed them and was killed before
// its rows were written, and the old library has since installed another
// build, so no move will adopt them. Called with both install.lock files
// held, once this move has recorded what it placed. A folder of a release
// the old library does not know, or anything when a listing cannot be read,
// is not the move's to judge and stays.
void remove_unrecorded_builds(const fs::path& old_library, const fs::path& new_library,
                              const LibraryDbOptions& options) {
  auto recorded = query_installed_releases(new_library, /*all_rows=*/true, options);
  auto known = query_installed_releases(old_library, /*all_rows=*/true, options);
  if (!recorded || !known) return;
  std::set<std::pair<std::string, std::string>> rows;
  for (const auto& record : *recorded) rows.emplace(record.release.id, record.release.build_id);
  std::set<std::string> ids;
  for (const auto& record : *known) ids.insert(record.release.id);
  for (const std::string& id : ids) {
    const fs::path release_folder = new_library / "releases" / id;
    std::error_code ec;
    if (fs::symlink_status(release_folder, ec).type() != fs::file_type::directory) continue;
    if (!platform::reject_links_in_path(release_folder)) continue;
    std::vector<fs::path> unrecorded;
    for (fs::directory_iterator it(release_folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
      if (!rows.contains({id, it->path().filename().string()})) unrecorded.push_back(it->path());
    }
    for (const auto& build : unrecorded) {
      std::error_code remove_ec;
      fs::remove_all(build, remove_ec);  // what cannot be removed waits for the next move
    }
    std::error_code empty_ec;
    if (!unrecorded.empty() && fs::is_empty(release_folder, empty_ec)) fs::remove(release_folder, empty_ec);
  }
}

}  // namespace

Status relocate_library(const fs::path& old_library, const fs::path& new_library, const LibraryDbOptions& options,
                        const std::function<Status()>& switch_over) {
  constexpr std::string_view kBadPath = "Неверный путь переноса библиотеки.";
  if (!old_library.is_absolute() || has_parent_component(old_library)) return fail(std::string(kBadPath));
  KVN_TRY(platform::reject_links_in_path(old_library));
  if (!new_library.is_absolute() || has_parent_component(new_library)) return fail(std::string(kBadPath));
  KVN_TRY(platform::reject_links_in_path(new_library));

  if (same_path_components(old_library.string(), new_library.string())) return run_switch(switch_over);
  if (nested(old_library, new_library))
    return fail("Новая библиотека не должна находиться внутри старой или содержать её.");

  KVN_ASSIGN_OR_RETURN(DbPresence presence, library_db_presence(old_library));
  std::optional<platform::LockFile> old_lock;
  if (presence == DbPresence::absent) {
    // A first install may be running in the old folder before it has a
    // library.sqlite: its install.lock decides, and the setting switches
    // while the lock is held, so that install either blocks the move or
    // finds under its own lock that the library has moved.
    // A lock file that cannot be opened at all (a folder without write
    // access) means no install can be running there either.
    std::error_code ec;
    if (fs::symlink_status(old_library, ec).type() == fs::file_type::directory) {
      const fs::path lock_path = old_library / "install.lock";
      KVN_TRY(platform::reject_links_in_path(lock_path));
      auto locked = platform::LockFile::try_acquire(lock_path);
      if (locked && !*locked) return fail(std::string(kBusy));
      if (locked) {
        old_lock = std::move(*locked);
        KVN_ASSIGN_OR_RETURN(presence, library_db_presence(old_library));
      }
    }
    if (presence == DbPresence::absent) return run_switch(switch_over);
  }

  std::error_code ec;
  if (auto created = platform::create_owned_folders(new_library); !created) {
    const std::string system_text = created.error();
    if (std::string told = new_library_text(system_text, new_library); told != system_text) return fail(told);
    return fail("Не удалось создать папку модов: " + system_text);
  }

  fs::path old_canonical = fs::canonical(old_library, ec);
  if (ec) return fail(core::os_error_text(ec));
  fs::path new_canonical = fs::canonical(new_library, ec);
  if (ec) return fail(core::os_error_text(ec));
  // The folders themselves decide: on a drive that ignores letter case the
  // resolved texts keep the case each was written in.
  if (same_path_components(old_canonical.string(), new_canonical.string()) ||
      platform::same_folder(old_library, new_library))
    return run_switch(switch_over);
  if (nested(old_canonical, new_canonical)) return fail("Папки библиотек пересекаются.");

  if (!old_lock) {
    KVN_ASSIGN_OR_RETURN(platform::LockFile locked, lock_library(old_library, LockUse::read));
    old_lock.emplace(std::move(locked));
  }
  KVN_ASSIGN_OR_RETURN(platform::LockFile new_lock,
                       in_new_library(new_library, lock_library(new_library, LockUse::write)));
  // Copies of a move that was killed; no move or install can be using them now.
  remove_stale_work_folders(new_library);

  KVN_ASSIGN_OR_RETURN(std::vector<distribution::Installed> present,
                       in_new_library(new_library, query_installed_releases(new_library, /*all_rows=*/false, options)));
  KVN_ASSIGN_OR_RETURN(std::vector<distribution::Installed> moving,
                       query_installed_releases(old_library, /*all_rows=*/false, options));

  std::vector<distribution::Installed> additions;
  for (const auto& listed : moving) {
    KVN_ASSIGN_OR_RETURN(distribution::Installed record,
                         load_checked_installed_release(old_library, listed.release.id, options));
    bool already_in_place = false;
    for (const auto& other : present) {
      if (other.public_key == record.public_key && other.release.project_id == record.release.project_id &&
          other.release.game == record.release.game && other.release.id != record.release.id)
        return fail(conflict_message(record));
      if (other.release.id != record.release.id) continue;
      KVN_ASSIGN_OR_RETURN(distribution::Installed checked,
                           load_checked_installed_release(new_library, other.release.id, options));
      if (checked.release.build_id != record.release.build_id ||
          checked.release.manifest_sha256 != record.release.manifest_sha256 || checked.public_key != record.public_key)
        return fail(conflict_message(record));
      already_in_place = true;
    }
    if (already_in_place) continue;

    const fs::path target = new_library / "releases" / record.release.id / record.release.build_id;
    KVN_TRY(platform::reject_links_in_path(target));
    KVN_TRY(in_new_library(new_library, place_release(new_library, record, target)));
    record.directory = target.string();
    additions.push_back(std::move(record));
  }

  if (!additions.empty()) KVN_TRY(in_new_library(new_library, record_additions(new_library, additions, options)));
  remove_unrecorded_builds(old_library, new_library, options);
  return run_switch(switch_over);  // both locks end here, after the switch
}

}  // namespace kvn::store
