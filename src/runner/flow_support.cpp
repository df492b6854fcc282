#include "runner/flow_support.h"

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "core/text.h"
#include "platform/no_replace_move.h"
#include "prepared/prepared_loader.h"
#include "runner/process_wait.h"
#include "runtime/file_primitives.h"
#include "runtime/process_checks.h"

namespace kvn::runner {

namespace fs = std::filesystem;

namespace {

std::string listing_failure_text(const prepared::SnapshotFailure& failure) {
  const std::string reason = failure.text.empty() ? "код Windows " + std::to_string(failure.code) : failure.text;
  return "Не удалось получить список процессов: " + reason;
}

// Until no process of that name is listed.
Status wait_until_no_process_named(std::string_view exe_name, const prepared::SteamHost& host) {
  const std::vector<std::string> names{std::string(exe_name)};
  int failures = 0;
  for (;;) {
    auto listed = host.processes->snapshot();
    if (listed) {
      failures = 0;
      if (runtime::first_running_name(runtime::process_list_csv(*listed), names) < 0) return {};
    } else if (++failures >= kListingFailureLimit) {
      return fail(listing_failure_text(listed.error()));
    }
    host.clock->sleep_for(kGameEndPoll);
  }
}

struct LoaderNote {
  fs::path game_folder;
  std::string exe_name;
};

std::optional<LoaderNote> note_of(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto game = value.find("gameFolder");
  auto exe = value.find("exe");
  if (game == value.end() || !game->is_string() || exe == value.end() || !exe->is_string()) return std::nullopt;
  const std::string exe_name = exe->get<std::string>();
  if (exe_name.empty()) return std::nullopt;
  return LoaderNote{fs::path(game->get<std::string>()), exe_name};
}

// The note file as read: its entries, or why it does not read as notes
// (then nothing may be written over it, or the loaders it names are lost).
struct NoteFile {
  std::vector<LoaderNote> notes;
  std::optional<std::string> damage;
};

// The notes as written by arm(): a list with one entry per game folder (an
// older file holds one entry alone, not in a list). A missing file gives
// none; a file that does not read, or holds anything but such entries, is
// damaged.
NoteFile read_notes(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  auto value = runtime::read_json_file(file);
  if (!value) return {{}, value.error()};
  NoteFile read;
  if (auto single = note_of(*value)) {
    read.notes.push_back(std::move(*single));
    return read;
  }
  if (!value->is_array()) return {{}, "не список заметок"};
  for (const auto& entry : *value) {
    auto note = note_of(entry);
    if (!note) return {{}, "неверная заметка в списке"};
    read.notes.push_back(std::move(*note));
  }
  return read;
}

// Moves a damaged note file aside under a free name beside it, so the next
// note starts afresh and the damaged one stays for the player to read. The
// text that tells the player about it.
Result<std::string> set_aside_damaged_note(const fs::path& file, const std::string& damage) {
  const std::string damaged =
      "Заметка о загрузчиках CryptBase.dll " + runtime::path_text(file) + " повреждена (" + damage + ")";
  const std::string stem = file.stem().string();
  for (int n = 1; n <= 100; ++n) {
    const fs::path aside =
        file.parent_path() / (stem + (n == 1 ? ".damaged" : ".damaged-" + std::to_string(n)) + ".json");
    if (runtime::entry_exists(aside)) continue;
    if (Status moved = platform::move_without_replacing(file, aside); !moved) {
      if (runtime::entry_exists(aside)) continue;  // taken meanwhile
      return fail(damaged + ", и её не удалось отложить: " + moved.error());
    }
    return damaged + " и отложена как " + runtime::path_text(aside) +
           ". Проверьте папки игр, которые в ней названы: оставшийся там CryptBase.dll удалите вручную.";
  }
  return fail(damaged + ", и для неё нет свободного имени рядом.");
}

// The file goes with its last entry.
Status write_notes(const fs::path& file, const std::vector<LoaderNote>& notes) {
  if (notes.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    return {};
  }
  nlohmann::json list = nlohmann::json::array();
  for (const auto& note : notes) list.push_back({{"exe", note.exe_name}, {"gameFolder", note.game_folder.string()}});
  return runtime::write_json_file_atomic(file, list);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

// Takes this game folder's entry out once its loader is gone. A damaged
// file stays as it is, for the next launch to set aside and report.
void drop_note_of(const fs::path& file, const fs::path& game_folder) {
  NoteFile read = read_notes(file);
  if (read.damage) return;
  std::erase_if(read.notes, [&](const LoaderNote& note) { return same_folder(note.game_folder, game_folder); });
  (void)write_notes(file, read.notes);
}

}  // namespace

runtime::RuntimeHost runtime_host_of(const prepared::SteamHost& host) {
  runtime::RuntimeHost out = runtime::system_runtime_host();
  if (host.clock) out.clock = host.clock;
  if (host.processes) out.processes = host.processes;
  return out;
}

std::optional<std::uint32_t> game_pid_of(const prepared::LaunchObservation& observation) {
  if (observation.observed_game_pid) return observation.observed_game_pid;
  return observation.last_observed_game_pid;
}

Status wait_for_game_end(std::optional<std::uint32_t> pid, std::string_view exe_name,
                         const prepared::SteamHost& host) {
  if (pid) return wait_for_process_exit(*pid, kGameEndPoll, runtime_host_of(host));
  return wait_until_no_process_named(exe_name, host);
}

SessionLoaderGuard::SessionLoaderGuard(fs::path product, fs::path game_folder, std::string exe_name,
                                       const prepared::SteamHost& host)
    : product_(std::move(product)), game_folder_(std::move(game_folder)), exe_name_(std::move(exe_name)),
      host_(host) {}

SessionLoaderGuard::~SessionLoaderGuard() {
  // The caller is already on its way out with its own result; this removal
  // only must not leave the loader behind, so its result is not the caller's.
  if (armed_) (void)remove();
}

Status SessionLoaderGuard::arm() {
  const std::string folder_text = game_folder_.string();
  if (!core::is_valid_utf8(folder_text))
    return fail("Путь к папке игры не в UTF-8: " + runtime::path_text(game_folder_));
  // One entry per game folder: an earlier session's loader beside another
  // game keeps its own entry until that game is gone.
  const fs::path file = product_ / kLoaderSessionFile;
  NoteFile read = read_notes(file);
  if (read.damage) {
    // Damaged since this launch's cleanup looked: set aside all the same.
    KVN_ASSIGN_OR_RETURN(std::string notice, set_aside_damaged_note(file, *read.damage));
    const std::string line = notice + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::vector<LoaderNote>& notes = read.notes;
  std::erase_if(notes, [&](const LoaderNote& note) {
    if (!same_folder(note.game_folder, game_folder_)) return false;
    inherited_ = true;
    return true;
  });
  notes.push_back(LoaderNote{game_folder_, exe_name_});
  KVN_TRY(write_notes(file, notes));
  armed_ = true;
  return {};
}

void SessionLoaderGuard::placed(bool placed_now) { placed_ = placed_now || inherited_; }

Status SessionLoaderGuard::remove() {
  if (!armed_) return {};
  armed_ = false;
  // The loader is in use while the game runs; the entry stays when the wait
  // or the deletion fails, so the next launch tries again.
  KVN_TRY(wait_until_no_process_named(exe_name_, host_));
  KVN_TRY(prepared::remove_prepared_loader(game_folder_, placed_ || inherited_));
  drop_note_of(product_ / kLoaderSessionFile, game_folder_);
  return {};
}

Result<std::optional<std::string>> remove_leftover_session_loader(const fs::path& product,
                                                                  const prepared::SteamHost& host) {
  const fs::path file = product / kLoaderSessionFile;
  const std::optional<std::string> nothing;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return nothing;
  NoteFile read = read_notes(file);
  // What a damaged note named cannot be known: it is set aside for the
  // player, who is told, and the launch goes on. Should that fail, the
  // player is told so and the file stays as it is; a flow that must note
  // its own loader then stops in arm() rather than write over it.
  if (read.damage) {
    auto notice = set_aside_damaged_note(file, *read.damage);
    return std::optional<std::string>(notice ? *notice : notice.error());
  }
  std::vector<LoaderNote>& notes = read.notes;
  if (notes.empty()) {
    KVN_TRY(write_notes(file, notes));
    return nothing;
  }
  auto listed = host.processes->snapshot();
  // Without a process list nothing tells whether a loader is in use; a later launch looks again.
  if (!listed) return nothing;
  const std::string csv = runtime::process_list_csv(*listed);
  Status result;  // the first removal that failed
  std::vector<LoaderNote> kept;
  for (auto& note : notes) {
    // In use while its game runs: a later launch removes it.
    if (runtime::first_running_name(csv, {note.exe_name}) >= 0) {
      kept.push_back(std::move(note));
      continue;
    }
    // Another CryptBase.dll in its place is not ours to delete, and nothing of ours is left.
    if (!prepared::inspect_prepared_loader(note.game_folder)) continue;
    Status removed = prepared::remove_prepared_loader(note.game_folder, /*installed=*/true);
    if (!removed) {
      if (result) result = removed;
      kept.push_back(std::move(note));
    }
  }
  (void)write_notes(file, kept);
  if (!result) return fail(result.error());
  return nothing;
}

nlohmann::json member_or_null(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nlohmann::json() : *it;
}

}  // namespace kvn::runner
