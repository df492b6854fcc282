// The cache reset: items listed and hashed first, the journal written as
// "preparing" before the first move, files put back last-moved first.
#include "runtime/cache_reset.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/text.h"
#include "core/uuid.h"
#include "platform/files.h"
#include "prepared/build_uuid.h"
#include "runtime/file_primitives.h"

namespace kvn::runtime {

namespace {

namespace fs = std::filesystem;

// A file chosen for the reset. `relative` is its path below the local application data folder with
// '/' separators; it is written to the journal and repeated below the backup folder, so one string
// finds both places.
struct Item {
  fs::path source;
  std::string relative;
};

struct MovedFile {
  fs::path source;
  fs::path backup;
};

bool is_ascii_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// The two folders of an edition, relative to the local application data folder.
std::vector<std::pair<std::string, bool (*)(std::string_view)>> reset_folders(const std::string& game) {
  // For "OLVO ZARO 27" this gives "OLVO ZARO 27/settings" and "Temp/OLVO ZARO 27/cache0/data/loc",
  // each with the test its file names must pass. Both the listing and the journal path check use
  // this table, so a folder added here is covered by both.
  return {{game + "/settings", &is_settings_assets_name}, {"Temp/" + game + "/cache0/data/loc", &is_dynamic_loc_name}};
}

// Appends the fitting files of one folder to `items` without descending into subfolders. Names
// that do not fit are passed over, but a link or a folder under a fitting name fails the whole
// reset, before anything has been moved.
Status collect(const fs::path& base, const std::string& relative, bool (*fits)(std::string_view),
               std::vector<Item>& items) {
  const fs::path folder = base / relative;
  KVN_TRY(refuse_linked_path(folder));
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A game that has not made this folder yet has nothing to reset there.
    if (ec.value() == ENOENT || ec.value() == ENOTDIR) return {};
    return fail("Не удалось проверить кэш " + path_text(folder) + ": " + core::os_error_text(ec));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(core::os_error_text(ec));
    const std::string name = core::lossy_utf8(it->path().filename().string());
    if (!fits(name)) continue;
    KVN_TRY(refuse_linked_path(it->path()));
    const bool folder_entry = it->is_directory(ec);
    if (ec) return fail(core::os_error_text(ec));
    if (folder_entry) return fail("Вместо файла кэша обнаружена папка: " + path_text(it->path()));
    items.push_back({it->path(), relative + "/" + name});
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops; this
  // check tells that apart from a complete listing.
  if (ec) return fail(core::os_error_text(ec));
  return {};
}

Status move_file(const RuntimeHost& host, const fs::path& from, const fs::path& to) {
  platform::MoveOutcome moved = host.files->move(from, to);
  if (moved.result != platform::MoveOutcome::Result::moved) return fail(std::move(moved.message));
  return {};
}

// Puts moved files back, last moved first; the texts of those left in the backup.
std::vector<std::string> put_back(const RuntimeHost& host, const std::vector<MovedFile>& moved) {
  std::vector<std::string> errors;
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    // A file that has reappeared at the old place is kept, and the copy stays in the backup. One
    // such refusal does not stop the rest from going back.
    if (entry_exists(it->source)) {
      errors.push_back(path_text(it->source) + " уже создан другим процессом");
      continue;
    }
    if (auto back = move_file(host, it->backup, it->source); !back)
      errors.push_back(path_text(it->source) + ": " + back.error());
  }
  return errors;
}

// A journal path may only name a file of one of the reset folders.
bool is_reset_path(std::string_view relative) {
  for (const char* game : {"OLVO ZARO 26", "OLVO ZARO 27"})
    for (const auto& [folder, fits] : reset_folders(game)) {
      // With "OLVO ZARO 27/settings/assets1" the rest after the folder is "assets1", which fits. A
      // further '/' in the rest is refused, so a journal cannot reach into subfolders or climb out
      // with "..".
      if (!relative.starts_with(folder + "/")) continue;
      const std::string_view name = relative.substr(folder.size() + 1);
      if (name.find('/') == std::string_view::npos && fits(name)) return true;
    }
  return false;
}

}  // namespace

bool is_settings_assets_name(std::string_view name) {
  // "assets" alone fits, as do "Assets" and "assets12"; "assets1.bak" does not, because only
  // digits may follow the first six characters.
  if (name.size() < 6 || !core::equals_ignore_ascii_case(name.substr(0, 6), "assets")) return false;
  return std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_dynamic_loc_name(std::string_view name) {
  // The fixed length makes the indexes below valid: 13 characters of prefix, three letters, '_',
  // two letters and ".xml", as in "dynamiclocdb-eng_us.xml". Case does not matter.
  if (name.size() != 23) return false;
  const std::string lower = core::ascii_lower(name);
  if (!lower.starts_with("dynamiclocdb-") || !lower.ends_with(".xml") || lower[16] != '_') return false;
  for (std::size_t i : {13u, 14u, 15u, 17u, 18u})
    if (!is_ascii_lower_letter(lower[i])) return false;
  return true;
}

Result<nlohmann::json> restore_cache_reset(const fs::path& local_app_data, const fs::path& backup,
                                           const RuntimeHost& host) {
  const fs::path journal_path = backup / kCacheJournalFile;
  KVN_TRY(refuse_linked_path(journal_path));
  KVN_ASSIGN_OR_RETURN(nlohmann::json journal, read_json_file(journal_path));
  const auto files = journal.is_object() ? journal.find("files") : journal.end();
  if (!journal.is_object() || files == journal.end() || !files->is_array())
    return fail("Повреждён журнал сброса кэша: " + path_text(journal_path));
  std::vector<MovedFile> moved;
  // All entries are checked before the first file goes back, so a bad path late in the list leaves
  // everything where it was.
  for (const nlohmann::json& entry : *files) {
    const auto path = entry.is_object() ? entry.find("path") : entry.end();
    if (!entry.is_object() || path == entry.end() || !path->is_string() ||
        !is_reset_path(path->get_ref<const std::string&>()))
      return fail("Повреждён журнал сброса кэша: " + path_text(journal_path));
    KVN_ASSIGN_OR_RETURN(fs::path source, resolve_package_path(local_app_data, path->get_ref<const std::string&>()));
    KVN_ASSIGN_OR_RETURN(fs::path copy, resolve_package_path(backup, path->get_ref<const std::string&>()));
    // A file that never reached the backup folder was not moved.
    if (is_plain_file(copy)) moved.push_back({std::move(source), std::move(copy)});
  }
  // Read before the status is overwritten below; it decides whether an interruption is noted as
  // the error.
  const bool interrupted = journal.value("status", nlohmann::json()) == "preparing";
  std::vector<std::string> errors = put_back(host, moved);
  journal["status"] = errors.empty() ? "rolledBack" : "restoreRequired";
  if (interrupted && !journal.contains("error")) journal["error"] = "Сброс кэша был прерван.";
  journal["restoreErrors"] = errors;
  KVN_TRY(write_json_file_atomic(journal_path, journal, host));
  return journal;
}

Status recover_interrupted_cache_resets(const fs::path& local_app_data, const RuntimeHost& host) {
  const fs::path backups = local_app_data / kCacheBackupsFolder;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(backups, ec))) return {};
  KVN_TRY(refuse_linked_path(backups));
  std::vector<fs::path> folders;
  fs::directory_iterator it(backups, ec);
  if (ec) return fail(core::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(core::os_error_text(ec));
    // A backup folder without a journal is passed over: the journal is written before the first
    // move, so nothing was moved into it.
    if (is_plain_file(it->path() / kCacheJournalFile)) folders.push_back(it->path());
  }
  for (const fs::path& backup : folders) {
    KVN_ASSIGN_OR_RETURN(nlohmann::json journal, read_json_file(backup / kCacheJournalFile));
    const auto status = journal.is_object() ? journal.find("status") : journal.end();
    // Only "preparing" marks a reset that was cut short; the other statuses are written once the
    // moves or the rollback have ended.
    if (status == journal.end() || *status != "preparing") continue;
    KVN_TRY(restore_cache_reset(local_app_data, backup, host));
  }
  return {};
}

Result<nlohmann::json> reset_game_cache(const fs::path& base, std::string_view build_id, std::string_view edition,
                                        const RuntimeHost& host) {
  KVN_TRY(prepared::read_build_uuid(build_id));
  if (edition != "ZARO26" && edition != "ZARO27")
    return fail("Неизвестная версия игры: " + std::string(edition) + ".");
  const std::string game = edition == "ZARO26" ? "OLVO ZARO 26" : "OLVO ZARO 27";
  // Files from a reset that was cut short must be back in place before the listing below, or they
  // would be missing from it.
  KVN_TRY(recover_interrupted_cache_resets(base, host));

  std::vector<Item> items;
  for (const auto& [relative, fits] : reset_folders(game)) KVN_TRY(collect(base, relative, fits, items));
  // Directory order is unspecified; sorting makes the journal and the order of moves repeatable.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.relative < b.relative; });
  if (items.empty()) return nlohmann::json{{"backup", nullptr}, {"files", nlohmann::json::array()}, {"status", "prepared"}};

  const fs::path backup = base / kCacheBackupsFolder / core::format_uuid(core::uuid_v4());
  KVN_TRY(refuse_linked_path(backup));
  // What lies here goes back into the game's folders: no write access for
  // group and others, whatever the umask.
  KVN_TRY(platform::create_owned_folders(backup));

  nlohmann::json files = nlohmann::json::array();
  // Hashing finishes before any move, so an unreadable file ends the reset with the game's folders
  // unchanged.
  for (const Item& item : items) {
    KVN_ASSIGN_OR_RETURN(std::string digest, package_file_sha256(item.source));
    files.push_back({{"path", item.relative}, {"sha256", digest}});
  }
  nlohmann::json journal = {
      {"backup", path_text(backup)}, {"buildId", std::string(build_id)}, {"files", files}, {"status", "preparing"}};
  const fs::path journal_path = backup / kCacheJournalFile;
  KVN_TRY(write_json_file_atomic(journal_path, journal, host));

  std::vector<MovedFile> moved;
  // The lambda catches the early returns of KVN_TRY, so that a failure in here leads to the
  // rollback below and does not leave the function. Failing to write the final "prepared" journal
  // counts too and undoes all the moves.
  Status step = [&]() -> Status {
    for (const Item& item : items) {
      const fs::path target = backup / item.relative;
      KVN_TRY(platform::create_owned_folders(target.parent_path()));
      if (auto result = move_file(host, item.source, target); !result)
        return fail("Не удалось сбросить кэш " + path_text(item.source) + ": " + result.error());
      // Recorded only after the move succeeded, so the rollback handles just the files that really
      // left their place.
      moved.push_back({item.source, target});
    }
    journal["status"] = "prepared";
    return write_json_file_atomic(journal_path, journal, host);
  }();
  if (step) return journal;

  std::vector<std::string> errors = put_back(host, moved);
  journal["status"] = errors.empty() ? "rolledBack" : "restoreRequired";
  journal["error"] = step.error();
  journal["restoreErrors"] = errors;
  (void)write_json_file_atomic(journal_path, journal, host);
  return fail(step.error() + ". Игра не запущена. Резервная копия и журнал: " + path_text(backup));
}

}  // namespace kvn::runtime
