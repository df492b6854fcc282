// Release removal: confirmation and build checks, the library's install.lock,
// the folder proved to lie where the release belongs and walked for links
// before anything is deleted, then the row.
#include "store/release_uninstall.h"

#include <string>
#include <system_error>
#include <vector>

#include "core/os_error.h"
#include "distribution/installed.h"
#include "platform/files.h"
#include "store/installed_release.h"
#include "store/system_texts.h"

namespace kvn::store {

namespace {

constexpr std::string_view kReadOnlyDrive =
    "Диск с папкой модов подключён только для чтения, удалить мод с него нельзя. "
    "Подключите диск с правом записи и повторите удаление. ";
constexpr std::string_view kRowKeptOnFullDrive =
    "Файлы мода удалены, но на диске с папкой модов не хватило места, чтобы убрать мод из библиотеки. "
    "Освободите место на диске и повторите удаление. ";

// A lock file that cannot be opened on a read-only or full drive is told as such.
std::string lock_failure(std::string message, const fs::path& library_dir) {
  if (is_library_drive_read_only(message)) return std::string(kReadOnlyDrive) + drive_detail_in(message, library_dir);
  return library_drive_text(std::move(message), library_dir);
}

// The row that outlived its files: a full drive leaves it, and only the
// removal, repeated with space freed, takes it away (the folder is gone).
Status remove_row(const fs::path& library_dir, std::string_view release_id, const LibraryDbOptions& options) {
  KVN_ASSIGN_OR_RETURN(LibraryDb db, open_library_db(library_dir, options));
  KVN_ASSIGN_OR_RETURN(LibraryStatement remove, db.prepare("DELETE FROM installed_releases WHERE id=?1"));
  KVN_TRY(remove.bind_text(1, release_id));
  KVN_ASSIGN_OR_RETURN(bool row, remove.step());
  (void)row;
  return {};
}

// Every entry below `target` passes the link guard; folders that are not
// links are walked in turn. Nothing is deleted here.
Status check_tree_for_links(const fs::path& target) {
  std::vector<fs::path> stack = {target};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail("Не удалось проверить файлы мода. Удаление отменено.");
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail(core::os_error_text(ec));
      KVN_TRY(platform::reject_links_in_path(it->path()));
      fs::file_status status = it->symlink_status(ec);
      if (ec) return fail(core::os_error_text(ec));
      if (fs::is_directory(status) && !fs::is_symlink(status)) stack.push_back(it->path());
    }
    if (ec) return fail(core::os_error_text(ec));
  }
  return {};
}

}  // namespace

Status uninstall_release(const fs::path& library_dir, std::string_view release_id, std::string_view build_id,
                         bool confirmed, const LibraryDbOptions& options) {
  if (!confirmed) return fail("Подтвердите удаление мода с компьютера.");
  if (!library_dir.is_absolute()) return fail("Неверный путь библиотеки.");
  KVN_TRY(platform::reject_links_in_path(library_dir));
  const fs::path lock_path = library_dir / "install.lock";
  KVN_TRY(platform::reject_links_in_path(lock_path));
  auto locked = platform::LockFile::try_acquire(lock_path);
  if (!locked) return fail(lock_failure(locked.error(), library_dir));
  std::optional<platform::LockFile> lock = std::move(*locked);
  if (!lock) return fail("Дождитесь завершения установки или удаления.");

  KVN_ASSIGN_OR_RETURN(distribution::Installed installed, find_installed_release(library_dir, release_id, options));
  if (installed.release.build_id != build_id)
    return fail("Версия мода изменилась. Обновите библиотеку и подтвердите удаление ещё раз.");

  // find_installed_release accepted the id only in UUID form, so it is one
  // plain name component.
  const fs::path target = library_dir / "releases" / std::string(release_id);
  KVN_TRY(platform::reject_links_in_path(target));

  std::error_code ec;
  fs::file_status status = fs::symlink_status(target, ec);
  if (!ec && fs::exists(status)) {
    fs::path library_canonical = fs::canonical(library_dir, ec);
    if (ec) return fail(core::os_error_text(ec));
    fs::path target_canonical = fs::canonical(target, ec);
    if (ec) return fail(core::os_error_text(ec));
    const fs::path expected = library_canonical / "releases" / std::string(release_id);
    if (!same_path_components(target_canonical.string(), expected.string()))
      return fail("Удаление за пределами папки мода запрещено.");
    KVN_TRY(check_tree_for_links(target));
    fs::remove_all(target, ec);
    if (ec) return fail("Не удалось удалить все файлы мода. Закройте игру и Play.exe, затем повторите удаление.");
  }

  if (auto removed = remove_row(library_dir, release_id, options); !removed) {
    if (is_library_drive_full(removed.error()))
      return fail(std::string(kRowKeptOnFullDrive) + drive_detail_in(removed.error(), library_dir));
    return fail(library_drive_text(removed.error(), library_dir));
  }
  return {};  // the lock ends here
}

}  // namespace kvn::store
