// The runtime file installation: plan, three phases with one backup per
// file, the record last, and the rollback in ascending byte order of path.
// The install journal names every path the plan may touch, whether a file
// stood there and the digest the install leaves there (null: no file), so
// an install cut off at any point can be undone from the backup folder
// alone. Both that recovery and the rollback of a failed install leave a
// path that no longer holds what the install wrote (the player saved over
// it meanwhile) as the player left it.
//
// Paths are compared as the target's file system names files. Where it
// ignores letter case (exFAT, a Windows drive), Mods/Case.lua and
// Mods/case.lua are one file: they share one lower-cased key, and a build
// that only changes a name's case replaces that file once, never removing
// one name and writing the other. Where the file system tells them apart
// they are two files, each with its own exact key.
#include "runtime/runtime_install.h"

#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/uuid.h"
#include "json/repeated_keys.h"
#include "platform/files.h"
#include "prepared/build_uuid.h"
#include "runtime/file_primitives.h"
#include "runtime/json_equality.h"
#include "runtime/package_manifest.h"
#include "runtime/whole_file.h"

namespace kvn::runtime {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDamagedRecord =
    "Повреждено описание установленного мода. Восстановите kvn-install.json из резервной копии.";

struct PlannedFile {
  fs::path source;
  std::string sha256;
};

// What the install leaves at a path: a file with this digest, or none.
using Outcome = std::optional<std::string>;

// One path of the journal: whether a file stood there before the install,
// and what the install leaves there.
struct JournalEntry {
  bool existed = false;
  Outcome written;
};

// What apply_install_plan works on. Previous entries are keyed by their
// path key (key()); planned paths by their exact text, with planned_keys
// holding the key of each.
struct InstallState {
  bool ignores_case = false;  // the target's file system folds letter case
  std::map<std::string, InstalledFile> previous;
  std::map<std::string, std::string> planned_keys;  // key -> planned path
  fs::path target;
  fs::path backup;            // full path
  std::string backup_text;    // "KVN Backups/<id>"
  std::string install_id;
  std::map<std::string, bool> touched;
  std::vector<InstalledFile> installed;
  std::string build_id;
  bool include_direct_files = false;
  nlohmann::json previous_record;  // null when none
  fs::path record_path;
  std::map<std::string, PlannedFile> plan;
  const RuntimeHost* host = nullptr;

  // The journal: candidate paths with their outcomes, and the entries once
  // it is written.
  std::map<std::string, Outcome> candidates;
  bool journal_written = false;
  bool backups_existed = false;  // "KVN Backups" stood before this install
  std::map<std::string, JournalEntry> journal;

  std::string key(std::string_view rel) const { return ignores_case ? core::unicode_lower(rel) : std::string(rel); }
  bool planned(std::string_view rel) const { return planned_keys.contains(key(rel)); }

  // A later source's file takes the path, and on a file system that folds
  // letter case also any other spelling of it, which names the same file.
  void add_to_plan(const std::string& rel, PlannedFile file) {
    auto [known, added] = planned_keys.try_emplace(key(rel), rel);
    if (!added && known->second != rel) {
      plan.erase(known->second);
      known->second = rel;
    }
    plan[rel] = std::move(file);
  }
};

std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Whether the folder's file system ignores letter case: a lower-case name
// that exists is looked for under its upper-case spelling. The record
// answers where there is one (the only case in which earlier files meet new
// ones); otherwise a probe file is made, with a temporary file's name, so one
// left by a cut-off run is removed with the others. A folder that takes no
// probe tells names apart as far as this install can know.
bool folder_ignores_case(const fs::path& folder) {
  const fs::path record = folder / kInstallRecordFile;
  if (entry_exists(record)) return entry_exists(folder / ascii_upper(std::string(kInstallRecordFile)));
  const std::string name = temporary_file_name();
  auto probe = platform::OutputFile::create_in_checked_folder(folder / name, /*exclusive=*/true);
  if (!probe) return false;
  (void)probe->close();
  const bool folds = entry_exists(folder / ascii_upper(name));
  std::error_code ec;
  fs::remove(folder / name, ec);
  return folds;
}

fs::path journal_path(const fs::path& backup) { return backup / kInstallJournalFile; }

Result<std::string> bytes_sha256(std::string_view bytes) {
  KVN_ASSIGN_OR_RETURN(core::Sha256Digest digest, core::Sha256Digest::start());
  digest.update(bytes.data(), bytes.size());
  return digest.finish_hex();
}

Status write_journal(InstallState& s) {
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& [path, entry] : s.journal)
    paths.push_back({{"existed", entry.existed},
                     {"path", path},
                     {"written", entry.written ? nlohmann::json(*entry.written) : nlohmann::json()}});
  return write_json_file_atomic(journal_path(s.backup), {{"installId", s.install_id}, {"paths", paths}}, *s.host);
}

void add_to_journal(InstallState& s, const std::string& rel, const Outcome& written) {
  auto t = resolve_package_path(s.target, rel);
  if (t) s.journal.emplace(rel, JournalEntry{is_plain_file(*t), written});
}

// Before the first change: every candidate path, whether a file stands
// there and what the install leaves there. A path met later that was not
// foreseen is added before it is touched.
Status journal_before_change(InstallState& s, const std::string& rel, const Outcome& written) {
  if (!s.journal_written) {
    std::error_code ec;
    s.backups_existed = fs::exists(fs::symlink_status(s.backup.parent_path(), ec));
    for (const auto& [candidate, outcome] : s.candidates) add_to_journal(s, candidate, outcome);
    add_to_journal(s, rel, written);
    s.journal_written = true;
    return write_journal(s);
  }
  if (s.journal.contains(rel)) return {};
  add_to_journal(s, rel, written);
  return write_journal(s);
}

// Copies the file into the backup folder under a temporary name first, so a
// copy under the backup's own name is always complete.
Status copy_into_backup(const RuntimeHost& host, const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return fail(core::os_error_text(ec));
  const fs::path temporary = to.parent_path() / temporary_file_name();
  if (auto copied = host.files->copy_file(from, temporary); !copied) {
    host.files->discard(temporary);
    return copied;
  }
  platform::MoveOutcome moved = host.files->move(temporary, to);
  if (moved.result != platform::MoveOutcome::Result::moved) {
    host.files->discard(temporary);
    return fail(std::move(moved.message));
  }
  return {};
}

// B: the once-per-file backup; `written` is what the change that follows
// leaves at the path.
Status backup_once(InstallState& s, const std::string& rel, const Outcome& written) {
  if (s.touched.contains(rel)) return {};
  KVN_ASSIGN_OR_RETURN(fs::path t, resolve_package_path(s.target, rel));
  const bool was_file = is_plain_file(t);
  if (entry_exists(t) && !was_file) return fail("Файл назначения занят папкой: " + rel);
  KVN_TRY(journal_before_change(s, rel, written));
  if (was_file) {
    KVN_ASSIGN_OR_RETURN(fs::path b, resolve_package_path(s.backup, rel));
    KVN_TRY(copy_into_backup(*s.host, t, b));
  }
  s.touched[rel] = was_file;
  return {};
}

// What phase 1 leaves at a previous entry's path: the digest of the copy it
// gives back, or no file. Unknown when the copy cannot be read (phase 1
// then stops there before it changes the path).
Outcome phase_previous_outcome(const InstallState& s, const InstalledFile& entry) {
  if (!entry.original || is_own_autorun_script(entry.path) || !entry.original->starts_with("KVN Backups/"))
    return std::nullopt;
  auto original = resolve_package_path(s.target, *entry.original);
  if (!original || !is_plain_file(*original)) return std::nullopt;
  auto digest = package_file_sha256(*original);
  if (!digest) return std::nullopt;
  return *digest;
}

Status phase_previous_files(InstallState& s) {
  for (const auto& [key, entry] : s.previous) {
    if (s.planned(entry.path) || is_editor_settings_file(entry.path)) continue;
    KVN_ASSIGN_OR_RETURN(fs::path t, resolve_package_path(s.target, entry.path));
    if (!is_plain_file(t)) continue;
    KVN_ASSIGN_OR_RETURN(std::string digest, package_file_sha256(t));
    if (digest != entry.sha256) continue;
    auto foreseen = s.candidates.find(entry.path);
    KVN_TRY(backup_once(s, entry.path, foreseen == s.candidates.end() ? phase_previous_outcome(s, entry)
                                                                      : foreseen->second));
    if (!entry.original || is_own_autorun_script(entry.path)) {
      KVN_TRY(s.host->files->remove_file(t));
      continue;
    }
    if (!entry.original->starts_with("KVN Backups/")) return fail("Недопустимый путь резервной копии.");
    KVN_ASSIGN_OR_RETURN(fs::path original, resolve_package_path(s.target, *entry.original));
    KVN_ASSIGN_OR_RETURN(std::string bytes, read_whole_file(original));
    KVN_TRY(replace_file_atomic(t, bytes, *s.host));
  }
  return {};
}

// The own autorun scripts in lua/autorun that the plan does not ship.
Result<std::vector<std::string>> unplanned_autorun_scripts(const InstallState& s) {
  std::vector<std::string> out;
  KVN_ASSIGN_OR_RETURN(fs::path folder, resolve_package_path(s.target, "lua/autorun"));
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return out;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(core::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(core::os_error_text(ec));
    const std::string rel = "lua/autorun/" + core::lossy_utf8(it->path().filename().string());
    const bool regular = it->is_regular_file(ec);
    if (ec) return fail(core::os_error_text(ec));
    if (!regular || !is_own_autorun_script(rel) || s.planned(rel)) continue;
    out.push_back(rel);
  }
  if (ec) return fail(core::os_error_text(ec));
  return out;
}

Status phase_autorun_scripts(InstallState& s) {
  KVN_ASSIGN_OR_RETURN(std::vector<std::string> scripts, unplanned_autorun_scripts(s));
  for (const std::string& rel : scripts) {
    KVN_TRY(backup_once(s, rel, std::nullopt));
    KVN_ASSIGN_OR_RETURN(fs::path t, resolve_package_path(s.target, rel));
    KVN_TRY(s.host->files->remove_file(t));
  }
  return {};
}

Status phase_plan(InstallState& s) {
  for (const auto& [p, planned] : s.plan) {
    KVN_ASSIGN_OR_RETURN(fs::path t, resolve_package_path(s.target, p));
    const bool existed = is_plain_file(t);
    std::string current;
    if (existed) {
      KVN_ASSIGN_OR_RETURN(current, package_file_sha256(t));
    }
    auto previous = s.previous.find(s.key(p));
    const InstalledFile* e = previous == s.previous.end() ? nullptr : &previous->second;
    if (e && existed && current == planned.sha256 && e->sha256 == planned.sha256 && !is_editor_settings_file(p)) {
      s.installed.push_back({p, planned.sha256, e->original});
      continue;
    }
    KVN_TRY(backup_once(s, p, planned.sha256));
    std::optional<std::string> original;
    if (e && existed && current == e->sha256) {
      original = e->original;
    } else if (existed && !is_own_autorun_script(p)) {
      original = s.backup_text + "/" + p;
    }
    KVN_ASSIGN_OR_RETURN(std::string bytes, read_whole_file(planned.source));
    KVN_TRY(replace_file_atomic(t, bytes, *s.host));
    if (is_editor_settings_file(p)) continue;
    KVN_ASSIGN_OR_RETURN(std::string written, package_file_sha256(t));
    s.installed.push_back({p, std::move(written), std::move(original)});
  }
  return {};
}

// A backup folder that holds nothing (the install overwrote and deleted
// nothing) goes again, and so does "KVN Backups" when this install made it.
void remove_empty_backup_folder(const fs::path& backup, bool keep_parent) {
  std::error_code ec;
  if (!fs::is_empty(backup, ec) || ec) return;
  fs::remove(backup, ec);
  if (ec || keep_parent) return;
  if (fs::is_empty(backup.parent_path(), ec) && !ec) fs::remove(backup.parent_path(), ec);
}

Status apply_install_plan(InstallState& s) {
  // Everything the phases may touch and what they leave there, for the journal.
  for (const auto& [key, entry] : s.previous)
    if (!s.planned(entry.path) && !is_editor_settings_file(entry.path))
      s.candidates[entry.path] = phase_previous_outcome(s, entry);
  if (auto scripts = unplanned_autorun_scripts(s))
    for (const std::string& rel : *scripts) s.candidates.emplace(rel, std::nullopt);
  for (const auto& [p, planned] : s.plan) s.candidates[p] = planned.sha256;
  const std::string record_rel(kInstallRecordFile);
  s.candidates.emplace(record_rel, std::nullopt);

  KVN_TRY(phase_previous_files(s));
  KVN_TRY(phase_autorun_scripts(s));
  KVN_TRY(phase_plan(s));

  nlohmann::json record = {{"buildId", s.build_id},
                           {"files", json::to_value(s.installed)},
                           {"mode", s.include_direct_files ? "direct" : "manager"}};
  if (!s.previous_record.is_object() || !json_values_equal(s.previous_record, record)) {
    KVN_TRY(backup_once(s, record_rel, std::nullopt));
    // The journal learns the record's digest before the record is written,
    // so a cut-off run's record is told from one somebody wrote since.
    const std::string text = pretty_json(record);
    KVN_ASSIGN_OR_RETURN(std::string digest, bytes_sha256(text));
    if (auto entry = s.journal.find(record_rel); entry != s.journal.end()) {
      entry->second.written = std::move(digest);
      KVN_TRY(write_journal(s));
    }
    KVN_TRY(replace_file_atomic(s.record_path, text, *s.host));
  }
  if (s.journal_written) {
    KVN_TRY(s.host->files->remove_file(journal_path(s.backup)));
    remove_empty_backup_folder(s.backup, s.backups_existed);
  }
  return {};
}

// E: puts every touched path back, in ascending byte order of path. Every
// failure is listed and the rollback goes on, a refused path included, so
// one link in the way does not leave the other files changed. A path that
// holds something else than the install left there (the player saved over
// it meanwhile) is the player's: it stays and is named among the notes.
struct RollbackOutcome {
  std::vector<std::string> notes;  // in rollback order
  bool failed = false;             // some change could not be undone

  void failure(std::string text) {
    notes.push_back(std::move(text));
    failed = true;
  }
};

Status restore_copy(const fs::path& t, const fs::path& copy, const RuntimeHost& host) {
  KVN_ASSIGN_OR_RETURN(std::string bytes, read_whole_file(copy));
  return replace_file_atomic(t, bytes, host);
}

// Whether the path still holds what the install left there.
Result<bool> holds_outcome(const fs::path& t, const Outcome& written) {
  if (!written) return !entry_exists(t);
  if (!is_plain_file(t)) return false;
  KVN_ASSIGN_OR_RETURN(std::string digest, package_file_sha256(t));
  return digest == *written;
}

// Whether the path holds what stood there before the install: the backup
// copy's content, or nothing when there was no file.
bool holds_former(const fs::path& t, const std::optional<fs::path>& copy) {
  if (!copy) return !entry_exists(t);
  if (!is_plain_file(t)) return false;
  auto now = package_file_sha256(t);
  auto before = package_file_sha256(*copy);
  return now && before && *now == *before;
}

// Undoes one path: the copy goes back over it, or with no copy the file
// the install created goes. When `written` is known and the path no longer
// holds it, the install's change is gone already: nothing is undone, and a
// path that holds neither that nor its former content is named as kept.
void undo_path(const std::string& rel, const fs::path& t, const std::optional<fs::path>& copy,
               const std::optional<Outcome>& written, const RuntimeHost& host, RollbackOutcome& out) {
  if (written) {
    auto ours = holds_outcome(t, *written);
    if (!ours) {
      out.failure(ours.error());
      return;
    }
    if (!*ours) {
      if (!holds_former(t, copy)) out.notes.push_back(rel + " изменён во время установки и оставлен как есть");
      return;
    }
  }
  if (copy) {
    if (auto restored = restore_copy(t, *copy, host); !restored) out.failure(restored.error());
    return;
  }
  if (is_plain_file(t))
    if (auto removed = host.files->remove_file(t); !removed) out.failure(removed.error());
}

RollbackOutcome roll_back(const InstallState& s) {
  RollbackOutcome out;
  for (const auto& [rel, had_file] : s.touched) {
    auto t = resolve_package_path(s.target, rel);
    if (!t) {
      out.failure(t.error());
      continue;
    }
    std::optional<fs::path> copy;
    if (had_file) {
      auto b = resolve_package_path(s.backup, rel);
      if (!b) {
        out.failure(b.error());
        continue;
      }
      copy = *b;
    }
    std::optional<Outcome> written;
    if (auto entry = s.journal.find(rel); entry != s.journal.end()) written = entry->second.written;
    undo_path(rel, *t, copy, written, *s.host, out);
  }
  return out;
}

std::string restore_text(const RollbackOutcome& outcome) {
  if (outcome.notes.empty()) return "выполнено";
  std::string text;
  for (const std::string& note : outcome.notes) {
    if (!text.empty()) text += "; ";
    text += note;
  }
  return text;
}

// One path of a cut-off install's journal. A journal without `written`
// (from before the runner recorded it) knows only `existed`.
struct RecoveryEntry {
  std::string path;
  bool existed = false;
  bool knows_written = false;
  Outcome written;
};

std::string damaged_journal(const fs::path& backup, std::string_view reason) {
  return "Повреждён журнал прерванной установки " + path_text(journal_path(backup)) + ": " + std::string(reason) +
         ". Верните нужные файлы вручную из папки " + path_text(backup) + ", удалите этот журнал и повторите запуск.";
}

Result<std::vector<RecoveryEntry>> journal_entries(const fs::path& backup, const nlohmann::json& journal) {
  constexpr std::string_view kBadShape = "неверная запись журнала";
  const auto paths = journal.is_object() ? journal.find("paths") : journal.end();
  if (!journal.is_object() || paths == journal.end() || !paths->is_array())
    return fail(damaged_journal(backup, kBadShape));
  std::vector<RecoveryEntry> out;
  for (const nlohmann::json& entry : *paths) {
    const auto path = entry.is_object() ? entry.find("path") : entry.end();
    const auto existed = entry.is_object() ? entry.find("existed") : entry.end();
    if (!entry.is_object() || path == entry.end() || !path->is_string() || existed == entry.end() ||
        !existed->is_boolean())
      return fail(damaged_journal(backup, kBadShape));
    RecoveryEntry read{path->get<std::string>(), existed->get<bool>(), false, std::nullopt};
    if (auto written = entry.find("written"); written != entry.end()) {
      if (!written->is_null() && !written->is_string()) return fail(damaged_journal(backup, kBadShape));
      read.knows_written = true;
      if (written->is_string()) read.written = written->get<std::string>();
    }
    out.push_back(std::move(read));
  }
  return out;
}

// Puts back what a cut-off install changed, path by path, by the rule of
// the rollback: a path that holds something else now (the player saved
// over it, or Live Editor wrote its own settings) is the player's and
// stays; the copy of what stood there before stays in the backup folder.
RollbackOutcome recover_paths(const fs::path& target, const fs::path& backup,
                              const std::vector<RecoveryEntry>& entries, const RuntimeHost& host) {
  RollbackOutcome out;
  for (const RecoveryEntry& entry : entries) {
    auto t = resolve_package_path(target, entry.path);
    if (!t) {
      out.failure(t.error());
      continue;
    }
    std::optional<fs::path> copy;
    if (entry.existed) {
      auto b = resolve_package_path(backup, entry.path);
      if (!b) {
        out.failure(b.error());
        continue;
      }
      if (!is_plain_file(*b)) continue;  // never copied, so never changed
      copy = *b;
    }
    undo_path(entry.path, *t, copy, entry.knows_written ? std::optional<Outcome>(entry.written) : std::nullopt, host,
              out);
  }
  return out;
}

// Removes the runner's temporary files (".kvn-<uuid>.tmp") that a cut-off
// write left in a folder; with `recursive`, in its subfolders too.
void discard_temporary_files(const fs::path& folder, bool recursive, const RuntimeHost& host) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  auto consider = [&](const fs::directory_entry& entry) {
    std::error_code status_ec;
    if (entry.is_symlink(status_ec) || !entry.is_regular_file(status_ec)) return;
    if (is_temporary_file_name(entry.path().filename().string())) host.files->discard(entry.path());
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) consider(*it);
    return;
  }
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) consider(*it);
}

// The folders of the target that this install writes into.
std::set<fs::path> folders_written(const InstallState& s) {
  std::set<fs::path> folders = {s.target};
  auto add = [&](const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    if (slash == std::string::npos) return;
    if (auto folder = resolve_package_path(s.target, rel.substr(0, slash))) folders.insert(*folder);
  };
  for (const auto& [path, planned] : s.plan) add(path);
  for (const auto& [key, entry] : s.previous) add(entry.path);
  add("lua/autorun/x");
  return folders;
}

}  // namespace

bool is_editor_settings_file(std::string_view relative) {
  const std::string lower = core::unicode_lower(relative);
  return lower == "le_config.json" || lower == "le_imgui.ini" || lower == "le_launcher_imgui.ini";
}

Status recover_interrupted_install(const fs::path& target, const RuntimeHost& host) {
  KVN_ASSIGN_OR_RETURN(fs::path backups, resolve_package_path(target, kBackupsFolder));
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(backups, ec))) return {};
  std::vector<fs::path> journaled;
  std::vector<fs::path> others;
  fs::directory_iterator it(backups, ec);
  if (ec) return fail(core::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(core::os_error_text(ec));
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
    (entry_exists(journal_path(it->path())) ? journaled : others).push_back(it->path());
  }
  if (ec) return fail(core::os_error_text(ec));

  // A run cut off while it wrote its first journal leaves a folder with
  // nothing but that journal's temporary file.
  for (const fs::path& folder : others) {
    discard_temporary_files(folder, /*recursive=*/false, host);
    remove_empty_backup_folder(folder, /*keep_parent=*/true);
  }
  for (const fs::path& backup : journaled) {
    KVN_TRY(refuse_linked_path(journal_path(backup)));
    auto journal = read_json_file(journal_path(backup));
    if (!journal) return fail(damaged_journal(backup, journal.error()));
    KVN_ASSIGN_OR_RETURN(std::vector<RecoveryEntry> entries, journal_entries(backup, *journal));
    RollbackOutcome outcome = recover_paths(target, backup, entries, host);
    if (outcome.failed)
      return fail("Не удалось восстановить прерванную установку: " + restore_text(outcome) +
                  ". Копия: " + path_text(backup));
    discard_temporary_files(backup, /*recursive=*/true, host);
    KVN_TRY(host.files->remove_file(journal_path(backup)));
    remove_empty_backup_folder(backup, /*keep_parent=*/true);
  }
  return {};
}

Status install_package_runtime_files(const fs::path& package, const fs::path& target, bool include_direct_files,
                                     const RuntimeHost& host) {
  KVN_ASSIGN_OR_RETURN(nlohmann::json manifest, validate_package_manifest(package));
  KVN_TRY(refuse_linked_path(target));
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(core::os_error_text(ec));

  const auto build = manifest.find("buildId");
  if (build == manifest.end() || !build->is_string()) return fail("Нет номера сборки.");
  KVN_TRY(prepared::read_build_uuid(build->get_ref<const std::string&>()));

  KVN_TRY(recover_interrupted_install(target, host));

  InstallState s;
  s.ignores_case = folder_ignores_case(target);
  s.host = &host;
  s.target = target;
  s.build_id = build->get_ref<const std::string&>();
  s.include_direct_files = include_direct_files;
  s.record_path = target / kInstallRecordFile;
  KVN_TRY(refuse_linked_path(s.record_path));
  if (entry_exists(s.record_path)) {
    KVN_ASSIGN_OR_RETURN(JsonDocument document, read_json_document(s.record_path));
    s.previous_record = std::move(document.value);
    if (!s.previous_record.is_null()) {
      const auto files = s.previous_record.is_object() ? s.previous_record.find("files") : s.previous_record.end();
      if (!s.previous_record.is_object() || files == s.previous_record.end())
        return fail(std::string(kDamagedRecord));
      // An entry that names a key twice says two things; it is not guessed at.
      static constexpr std::string_view kKeys[] = {"path", "sha256", "original"};
      if (!json::refuse_repeated_keys_in_list(document.text, "files", kKeys)) return fail(std::string(kDamagedRecord));
      auto entries = json::read_value<std::vector<InstalledFile>>(*files);
      if (!entries) return fail(std::string(kDamagedRecord));
      // Of two entries that share a key, the later one counts.
      for (InstalledFile& entry : *entries) s.previous[s.key(entry.path)] = std::move(entry);
    }
  }

  std::vector<fs::path> sources = {package / "Install Files/Live Editor", package / "Install Files/Project Files"};
  if (include_direct_files) {
    KVN_ASSIGN_OR_RETURN(nlohmann::json profile, read_json_file(package / "Package/profile.json"));
    KVN_TRY(read_direct_launch_descriptor(package, profile));
    sources.push_back(package / "Package/Direct Files");
  }
  for (const fs::path& source : sources) {
    KVN_ASSIGN_OR_RETURN(std::vector<FileRecord> listing, list_package_files(source));
    for (const FileRecord& file : listing) {
      const std::string lower = core::unicode_lower(file.path);
      if (lower.starts_with("logs/") || lower.starts_with("keys/") || lower.starts_with("kvn backups/")) continue;
      if (is_editor_settings_file(file.path) && entry_exists(target / file.path)) continue;
      KVN_ASSIGN_OR_RETURN(fs::path from, resolve_package_path(source, file.path));
      s.add_to_plan(file.path, {std::move(from), file.sha256});
    }
  }

  // Temporary files of a cut-off write in the folders this install writes.
  for (const fs::path& folder : folders_written(s)) discard_temporary_files(folder, /*recursive=*/false, host);

  s.install_id = core::format_uuid(core::uuid_v4());
  s.backup_text = std::string(kBackupsFolder) + "/" + s.install_id;
  KVN_ASSIGN_OR_RETURN(s.backup, resolve_package_path(target, s.backup_text));

  auto applied = apply_install_plan(s);
  if (applied) return {};
  RollbackOutcome outcome = roll_back(s);
  // A complete undo needs no journal; an incomplete one keeps it, so the
  // next install tries the rest again.
  if (!outcome.failed && s.journal_written) {
    host.files->discard(journal_path(s.backup));
    remove_empty_backup_folder(s.backup, s.backups_existed);
  }
  return fail("Установка остановлена: " + applied.error() + ". Восстановление: " + restore_text(outcome) +
              ". Копия: " + path_text(s.backup));
}

Result<nlohmann::json> check_live_editor_files(const fs::path& package, const fs::path& live_editor) {
  nlohmann::json files = nlohmann::json::object();
  for (std::string_view name : {std::string_view("Launcher.exe"), std::string_view("ZAROLiveEditor.DLL")}) {
    KVN_ASSIGN_OR_RETURN(fs::path source, resolve_package_path(package / "Install Files/Live Editor", name));
    KVN_ASSIGN_OR_RETURN(fs::path installed, resolve_package_path(live_editor, name));
    KVN_ASSIGN_OR_RETURN(std::string expected, package_file_sha256(source));
    KVN_ASSIGN_OR_RETURN(std::string found, package_file_sha256(installed));
    if (expected != found)
      return fail("KVN_RUNTIME_MISMATCH: " + std::string(name) +
                  " не соответствует выбранному моду. Запуск остановлен; повторите подготовку мода.");
    files[std::string(name)] = expected;
  }
  return nlohmann::json{{"directory", path_text(live_editor)}, {"files", files}};
}

}  // namespace kvn::runtime
