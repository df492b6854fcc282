// The start side of a launch session, in the order that keeps a failed
// start harmless: nothing is written before the release has been checked
// again, and active-launch.json names the new session only once its
// managed run has been started.
#include <chrono>

#include "core/os_error.h"
#include "platform/captured_run.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process_start.h"
#include "platform/process_start_time.h"
#include "records/json_files.h"
#include "records/launcher_settings.h"
#include "runner/launch_session.h"
#include "store/installed_release.h"
#include "store/package_check.h"
#include "store/system_texts.h"

namespace kvn::runner {

namespace fs = std::filesystem;

namespace {

// The launcher's own data folders: never writable by others.
Status create_folder(const fs::path& folder) { return platform::create_owned_folders(folder); }

Result<std::string> new_session_id() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail("the system clock is set before 1970");
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return std::to_string(ns) + "-" + std::to_string(platform::current_process_id());
}

Result<std::uint32_t> start_managed_run(const std::string& game, const fs::path& request, const fs::path& game_exe,
                                        const Elevation& elevation) {
  std::vector<std::string> args{"managed-play", request.string(), "--play", "--game-exe", game_exe.string()};
  if (game == "ZARO27" && elevation.token_is_limited()) {
    args.push_back("--auto-run-game");
    return start_elevated_helper(args, elevation);
  }
  KVN_ASSIGN_OR_RETURN(fs::path exe, platform::current_exe_path());
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (ec) return fail("Не удалось начать запуск: " + core::os_error_text(ec));
  // A session of its own: the game outlives the window, its terminal and a
  // signal to the launcher's process group; the two share only files.
  auto pid = platform::start_independent_process(exe, args, here);
  if (!pid) return fail("Не удалось начать запуск: " + pid.error());
  return *pid;
}

}  // namespace

Result<std::uint32_t> start_elevated_helper(const std::vector<std::string>& args, const Elevation& elevation) {
  KVN_ASSIGN_OR_RETURN(fs::path exe, platform::current_exe_path());
  auto parameters = quoted_parameters(args);
  if (!parameters) return fail("Недопустимый символ в параметрах запуска.");
  if (!exe.has_parent_path()) return fail("Нет папки лаунчера.");
  platform::ElevatedStart started =
      elevation.start_elevated(exe, *parameters, exe.parent_path(), /*hidden=*/true, /*want_process=*/true);
  if (!started.started) {
    if (started.windows_error == platform::kWindowsErrorCancelled)
      return fail("Запрос Windows отклонён. Для запуска игры подтвердите его и нажмите «Играть» ещё раз.");
    return fail("Не удалось начать запуск: код Windows " + std::to_string(started.windows_error) + ".");
  }
  if (started.pid == 0) return fail("Не удалось определить запущенный процесс.");
  return started.pid;
}

Result<nlohmann::json> start_launch_session(const fs::path& data_dir, const fs::path& library_dir,
                                            const std::string& release_id, const fs::path& game_exe,
                                            const Elevation& elevation) {
  // A data folder that cannot be written (a read-only drive) is named.
  auto in_data_folder = [&data_dir](Status written) -> Status {
    if (!written) return fail(store::data_folder_write_failed(data_dir, written.error()));
    return {};
  };
  KVN_TRY(in_data_folder(create_folder(data_dir)));
  KVN_TRY(platform::reject_links_in_path(data_dir));
  auto lock = platform::LockFile::try_acquire(data_dir / "launch-request.lock");
  if (!lock) return fail(store::data_folder_write_failed(data_dir, lock.error()));
  if (!*lock) return fail(kLaunchBusyMessage);

  KVN_ASSIGN_OR_RETURN(nlohmann::json current, read_launch_session_status(data_dir));
  if (current.is_object() && current.value("active", false)) return fail(kLaunchActiveMessage);

  KVN_ASSIGN_OR_RETURN(distribution::Installed installed, store::load_checked_installed_release(library_dir, release_id));
  const std::string& game = installed.release.game;
  if (!store::is_supported_game_code(game)) return fail("Для этого выпуска игры запуск модов пока не поддерживается.");
  KVN_ASSIGN_OR_RETURN(records::LauncherSettings settings,
                       records::load_launcher_settings_file(data_dir / "launcher-settings.json"));

  KVN_ASSIGN_OR_RETURN(std::string session, new_session_id());
  const fs::path session_dir = data_dir / "launches" / session;
  KVN_TRY(platform::reject_links_in_path(session_dir));
  KVN_TRY(in_data_folder(create_folder(session_dir)));

  const fs::path status_file = session_dir / "status.json";
  const fs::path request_file = session_dir / "request.json";
  KVN_TRY(in_data_folder(
      records::write_json_value_atomic(status_file, nlohmann::json{{"message", nullptr}, {"stage", "verifying"}})));
  const nlohmann::json request{{"package", installed.directory},
                               {"showDisclaimer", settings.show_live_editor_disclaimer},
                               {"status", status_file.string()}};
  KVN_TRY(in_data_folder(records::write_json_value_atomic(request_file, request)));

  KVN_ASSIGN_OR_RETURN(std::uint32_t pid, start_managed_run(game, request_file, game_exe, elevation));
  nlohmann::json active{{"pid", pid}, {"releaseId", release_id}, {"session", session}};
  // The run's start mark tells it from a later process of that id however
  // the system clock is stepped meanwhile; without one (the run has already
  // ended) the record is dated by the session's id alone.
  nlohmann::json record = active;
  if (auto mark = platform::process_start_mark(pid); mark && *mark) record[kRunStartKey] = **mark;
  KVN_TRY(in_data_folder(records::write_json_value_atomic(data_dir / "active-launch.json", record)));
  return active;
}

}  // namespace kvn::runner
