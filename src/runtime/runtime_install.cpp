// The runtime file installation: plan, three phases with one backup per
// file, the record last, and the rollback in ascending byte order of path.
// The install journal names every path the plan may touch and whether a
// file stood there, so an install cut off at any point can be undone from
// the backup folder alone.
#include "runtime/runtime_install.h"

#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/text.h"
#include "core/uuid.h"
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

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// What apply_install_plan works on.
struct InstallState {
  std::map<std::string, InstalledFile> previous;  // by lower-cased path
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
  std::set<std::string> planned_lower;
  const RuntimeHost* host = nullptr;

  // The journal: candidate paths, and the entries once it is written.
  std::vector<std::string> candidates;
  bool journal_written = false;
  std::map<std::string, bool> journal;  // path -> a file stood there
};

fs::path journal_path(const fs::path& backup) { return backup / kInstallJournalFile; }

Status write_journal(InstallState& s) {
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& [path, existed] : s.journal) paths.push_back({{"existed", existed}, {"path", path}});
  return write_json_file_atomic(journal_path(s.backup), {{"installId", s.install_id}, {"paths", paths}}, *s.host);
}

// Before the first change: every candidate path and whether a file stands
// there. A path met later that was not foreseen is added before it is touched.
Status journal_before_change(InstallState& s, const std::string& rel) {
  if (!s.journal_written) {
    for (const std::string& candidate : s.candidates) {
      auto t = resolve_package_path(s.target, candidate);
      if (t) s.journal.emplace(candidate, is_plain_file(*t));
    }
    auto t = resolve_package_path(s.target, rel);
    if (t) s.journal.emplace(rel, is_plain_file(*t));
    s.journal_written = true;
    return write_journal(s);
  }
  if (s.journal.contains(rel)) return {};
  auto t = resolve_package_path(s.target, rel);
  if (!t) return {};
  s.journal.emplace(rel, is_plain_file(*t));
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

// B: the once-per-file backup.
Status backup_once(InstallState& s, const std::string& rel) {
  if (s.touched.contains(rel)) return {};
  KVN_ASSIGN_OR_RETURN(fs::path t, resolve_package_path(s.target, rel));
  const bool was_file = is_plain_file(t);
  if (entry_exists(t) && !was_file) return fail("Файл назначения занят папкой: " + rel);
  KVN_TRY(journal_before_change(s, rel));
  if (was_file) {
    KVN_ASSIGN_OR_RETURN(fs::path b, resolve_package_path(s.backup, rel));
    KVN_TRY(copy_into_backup(*s.host, t, b));
  }
  s.touched[rel] = was_file;
  return {};
}

Status phase_previous_files(InstallState& s) {
  for (const auto& [lower, entry] : s.previous) {
    if (s.planned_lower.contains(lower) || is_editor_settings_file(entry.path)) continue;
    KVN_ASSIGN_OR_RETURN(fs::path t, resolve_package_path(s.target, entry.path));
    if (!is_plain_file(t)) continue;
    KVN_ASSIGN_OR_RETURN(std::string digest, package_file_sha256(t));
    if (digest != entry.sha256) continue;
    KVN_TRY(backup_once(s, entry.path));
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
    if (!regular || !is_own_autorun_script(rel) || s.planned_lower.contains(core::unicode_lower(rel))) continue;
    out.push_back(rel);
  }
  if (ec) return fail(core::os_error_text(ec));
  return out;
}

Status phase_autorun_scripts(InstallState& s) {
  KVN_ASSIGN_OR_RETURN(std::vector<std::string> scripts, unplanned_autorun_scripts(s));
  for (const std::string& rel : scripts) {
    KVN_TRY(backup_once(s, rel));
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
    auto previous = s.previous.find(core::unicode_lower(p));
    const InstalledFile* e = previous == s.previous.end() ? nullptr : &previous->second;
    if (e && existed && current == planned.sha256 && e->sha256 == planned.sha256 && !is_editor_settings_file(p)) {
      s.installed.push_back({p, planned.sha256, e->original});
      continue;
    }
    KVN_TRY(backup_once(s, p));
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

Status apply_install_plan(InstallState& s) {
  // Everything the phases may touch, for the journal.
  for (const auto& [lower, entry] : s.previous)
    if (!s.planned_lower.contains(lower) && !is_editor_settings_file(entry.path)) s.candidates.push_back(entry.path);
  if (auto scripts = unplanned_autorun_scripts(s))
    s.candidates.insert(s.candidates.end(), scripts->begin(), scripts->end());
  for (const auto& [p, planned] : s.plan) s.candidates.push_back(p);
  s.candidates.emplace_back(kInstallRecordFile);

  KVN_TRY(phase_previous_files(s));
  KVN_TRY(phase_autorun_scripts(s));
  KVN_TRY(phase_plan(s));

  nlohmann::json record = {{"buildId", s.build_id},
                           {"files", json::to_value(s.installed)},
                           {"mode", s.include_direct_files ? "direct" : "manager"}};
  if (!s.previous_record.is_object() || !json_values_equal(s.previous_record, record)) {
    KVN_TRY(backup_once(s, std::string(kInstallRecordFile)));
    KVN_TRY(write_json_file_atomic(s.record_path, record, *s.host));
  }
  if (s.journal_written) KVN_TRY(s.host->files->remove_file(journal_path(s.backup)));
  return {};
}

// E: puts every touched path back, in ascending byte order of path. Every
// failure is listed and the rollback goes on, a refused path included, so
// one link in the way does not leave the other files changed.
struct RollbackOutcome {
  std::vector<std::string> failures;
};

RollbackOutcome roll_back(const fs::path& target, const fs::path& backup, const std::map<std::string, bool>& touched,
                          const RuntimeHost& host) {
  RollbackOutcome out;
  for (const auto& [rel, had_file] : touched) {
    auto t = resolve_package_path(target, rel);
    if (!t) {
      out.failures.push_back(t.error());
      continue;
    }
    if (had_file) {
      auto b = resolve_package_path(backup, rel);
      if (!b) {
        out.failures.push_back(b.error());
        continue;
      }
      auto bytes = read_whole_file(*b);
      if (!bytes) {
        out.failures.push_back(bytes.error());
        continue;
      }
      if (auto written = replace_file_atomic(*t, *bytes, host); !written) out.failures.push_back(written.error());
      continue;
    }
    if (is_plain_file(*t))
      if (auto removed = host.files->remove_file(*t); !removed) out.failures.push_back(removed.error());
  }
  return out;
}

std::string restore_text(const RollbackOutcome& outcome) {
  if (outcome.failures.empty()) return "выполнено";
  std::string text;
  for (const std::string& failure : outcome.failures) {
    if (!text.empty()) text += "; ";
    text += failure;
  }
  return text;
}

// The touched map of an install from its journal: a path that held a file
// and has its copy in the backup folder was changed; a path that held none
// may have been created. A file whose copy never came to be was not changed.
Result<std::map<std::string, bool>> touched_from_journal(const fs::path& backup, const nlohmann::json& journal) {
  const auto paths = journal.is_object() ? journal.find("paths") : journal.end();
  if (!journal.is_object() || paths == journal.end() || !paths->is_array())
    return fail("Повреждён журнал установки: " + path_text(journal_path(backup)));
  std::map<std::string, bool> touched;
  for (const nlohmann::json& entry : *paths) {
    const auto path = entry.is_object() ? entry.find("path") : entry.end();
    const auto existed = entry.is_object() ? entry.find("existed") : entry.end();
    if (!entry.is_object() || path == entry.end() || !path->is_string() || existed == entry.end() ||
        !existed->is_boolean())
      return fail("Повреждён журнал установки: " + path_text(journal_path(backup)));
    const std::string& rel = path->get_ref<const std::string&>();
    if (!existed->get<bool>()) {
      touched[rel] = false;
      continue;
    }
    auto b = resolve_package_path(backup, rel);
    if (b && is_plain_file(*b)) touched[rel] = true;
  }
  return touched;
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
  std::vector<fs::path> folders;
  fs::directory_iterator it(backups, ec);
  if (ec) return fail(core::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(core::os_error_text(ec));
    if (is_plain_file(journal_path(it->path()))) folders.push_back(it->path());
  }
  if (ec) return fail(core::os_error_text(ec));

  for (const fs::path& backup : folders) {
    KVN_TRY(refuse_linked_path(journal_path(backup)));
    KVN_ASSIGN_OR_RETURN(nlohmann::json journal, read_json_file(journal_path(backup)));
    KVN_ASSIGN_OR_RETURN(auto touched, touched_from_journal(backup, journal));
    RollbackOutcome outcome = roll_back(target, backup, touched, host);
    if (!outcome.failures.empty())
      return fail("Не удалось восстановить прерванную установку: " + restore_text(outcome) +
                  ". Копия: " + path_text(backup));
    KVN_TRY(host.files->remove_file(journal_path(backup)));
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
  s.host = &host;
  s.target = target;
  s.build_id = build->get_ref<const std::string&>();
  s.include_direct_files = include_direct_files;
  s.record_path = target / kInstallRecordFile;
  KVN_TRY(refuse_linked_path(s.record_path));
  if (entry_exists(s.record_path)) {
    KVN_ASSIGN_OR_RETURN(s.previous_record, read_json_file(s.record_path));
  }
  if (!s.previous_record.is_null()) {
    const auto files = s.previous_record.is_object() ? s.previous_record.find("files") : s.previous_record.end();
    if (!s.previous_record.is_object() || files == s.previous_record.end()) return fail(std::string(kDamagedRecord));
    auto entries = json::read_value<std::vector<InstalledFile>>(*files);
    if (!entries) return fail(std::string(kDamagedRecord));
    for (InstalledFile& entry : *entries) s.previous[core::unicode_lower(entry.path)] = std::move(entry);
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
      s.plan[file.path] = {std::move(from), file.sha256};
    }
  }
  for (const auto& [p, planned] : s.plan) s.planned_lower.insert(core::unicode_lower(p));

  s.install_id = core::format_uuid(core::uuid_v4());
  s.backup_text = std::string(kBackupsFolder) + "/" + s.install_id;
  KVN_ASSIGN_OR_RETURN(s.backup, resolve_package_path(target, s.backup_text));

  auto applied = apply_install_plan(s);
  if (applied) return {};
  RollbackOutcome outcome = roll_back(target, s.backup, s.touched, host);
  // A complete undo needs no journal; an incomplete one keeps it, so the
  // next install tries the rest again.
  if (outcome.failures.empty() && s.journal_written) host.files->discard(journal_path(s.backup));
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
