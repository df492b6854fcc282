#include "runner/flow_support.h"

#include <system_error>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "core/text.h"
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

// The note as written by arm(); nothing for a missing or unusable one.
std::optional<LoaderNote> read_note(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
  auto value = runtime::read_json_file(file);
  if (!value || !value->is_object()) return std::nullopt;
  auto game = value->find("gameFolder");
  auto exe = value->find("exe");
  if (game == value->end() || !game->is_string() || exe == value->end() || !exe->is_string()) return std::nullopt;
  const std::string exe_name = exe->get<std::string>();
  if (exe_name.empty()) return std::nullopt;
  return LoaderNote{fs::path(game->get<std::string>()), exe_name};
}

void drop_note(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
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
  const fs::path note = product_ / kLoaderSessionFile;
  if (auto earlier = read_note(note); earlier && same_folder(earlier->game_folder, game_folder_))
    inherited_ = true;
  nlohmann::json value = {{"exe", exe_name_}, {"gameFolder", folder_text}};
  KVN_TRY(runtime::write_json_file_atomic(note, value));
  armed_ = true;
  return {};
}

void SessionLoaderGuard::placed(bool placed_now) { placed_ = placed_now || inherited_; }

Status SessionLoaderGuard::remove() {
  if (!armed_) return {};
  armed_ = false;
  // The loader is in use while the game runs; the note stays when the wait
  // or the deletion fails, so the next launch tries again.
  KVN_TRY(wait_until_no_process_named(exe_name_, host_));
  KVN_TRY(prepared::remove_prepared_loader(game_folder_, placed_ || inherited_));
  drop_note(product_ / kLoaderSessionFile);
  return {};
}

Status remove_leftover_session_loader(const fs::path& product, const prepared::SteamHost& host) {
  const fs::path file = product / kLoaderSessionFile;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  auto note = read_note(file);
  if (!note) {
    drop_note(file);
    return {};
  }
  auto listed = host.processes->snapshot();
  // Without a process list nothing tells whether the loader is in use; a later launch looks again.
  if (!listed) return {};
  if (runtime::first_running_name(runtime::process_list_csv(*listed), {note->exe_name}) >= 0) return {};
  // Another CryptBase.dll in its place is not ours to delete, and nothing of ours is left.
  if (!prepared::inspect_prepared_loader(note->game_folder)) {
    drop_note(file);
    return {};
  }
  KVN_TRY(prepared::remove_prepared_loader(note->game_folder, /*installed=*/true));
  drop_note(file);
  return {};
}

}  // namespace kvn::runner
