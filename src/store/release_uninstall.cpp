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

namespace kvn::store {

namespace {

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
  KVN_ASSIGN_OR_RETURN(std::optional<platform::LockFile> lock, platform::LockFile::try_acquire(lock_path));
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

  KVN_ASSIGN_OR_RETURN(LibraryDb db, open_library_db(library_dir, options));
  KVN_ASSIGN_OR_RETURN(LibraryStatement remove, db.prepare("DELETE FROM installed_releases WHERE id=?1"));
  KVN_TRY(remove.bind_text(1, release_id));
  KVN_ASSIGN_OR_RETURN(bool row, remove.step());
  (void)row;
  return {};  // the lock ends here
}

}  // namespace kvn::store
