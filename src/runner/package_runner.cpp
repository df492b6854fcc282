/*
 * Takes one run of the program from its arguments to a single mode. package_runner_main settles
 * the folders first, then tries the steps that may end the run early: the overlay options, the
 * elevated relaunch and the verify-only reply. Only after those does it take the runner lock, fill
 * a RunnerContext and pass it to the install, play or manager mode. The executable's own name
 * counts as much as the arguments, since "[1]" and play.exe each select a mode. Errors travel back
 * as a failed Status, and the modes run while the lock is held.
 */
#include "runner/package_runner.h"

#include <algorithm>
#include <cstdio>

#include "core/os_error.h"
#include "core/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/windows_folders.h"
#include "records/json_files.h"
#include "runner/flow_support.h"
#include "runner/launch_status.h"
#include "runner/overlay_check.h"
#include "runner/runner_modes.h"
#include "runner/script_host.h"
#include "runtime/file_primitives.h"
#include "runtime/package_manifest.h"
#include "runtime/process_checks.h"
#include "runtime/runtime_install.h"

namespace kvn::runner {

namespace fs = std::filesystem;

namespace {

// The product folder and its subfolders hold the runner's lock, journals and
// backups: without write access for group and others, whatever the umask.
Status create_folder(const fs::path& folder) { return platform::create_owned_folders(folder); }

// Standard output is usually fully buffered when it goes to a pipe, so the flush is what hands the
// finished line to a waiting reader at once.
void print_line(const nlohmann::json& value) {
  std::string line = records::to_compact_json(value);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string exe_name_text(const fs::path& exe) { return runtime::path_text(exe.filename()); }

// "--steam-overlay-status" and "--steam-overlay on|off": print and end,
// without the lock or the manifest. Answers false when neither is given.
Result<bool> run_overlay_option(const RunnerArgs& args, const fs::path& product) {
  const bool status_asked = has_arg(args, "--steam-overlay-status");
  std::optional<bool> set_to;
  // Index 0 is the program's own name. The first "--steam-overlay" decides and later ones are not
  // looked at, so "--steam-overlay on --steam-overlay off" sets it on. A missing value or any
  // other word is an error.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--steam-overlay") continue;
    if (i + 1 < args.size() && args[i + 1] == "on") set_to = true;
    else if (i + 1 < args.size() && args[i + 1] == "off") set_to = false;
    else return fail("--steam-overlay требует значение on или off.");
    break;
  }
  if (!set_to && !status_asked) return false;
  KVN_ASSIGN_OR_RETURN(fs::path game, select_game_exe(args, product, /*non_interactive=*/true));
  // When both options are given, setting wins, and the printed change carries the resulting status
  // anyway.
  if (set_to) {
    const fs::path backups = product / "Steam Backups";
    KVN_TRY(create_folder(backups));
    KVN_ASSIGN_OR_RETURN(prepared::SteamOverlayChange change, prepared::set_steam_overlay(game, backups, *set_to));
    KVN_ASSIGN_OR_RETURN(nlohmann::json printed, overlay_change_json(std::move(change)));
    print_line(printed);
    return true;
  }
  KVN_ASSIGN_OR_RETURN(prepared::SteamOverlayStatus status, prepared::read_steam_overlay_status(game));
  KVN_ASSIGN_OR_RETURN(nlohmann::json printed, overlay_status_json(std::move(status)));
  print_line(printed);
  return true;
}

// Refuses while the game, Launcher.exe or the manager is running, before any file is installed,
// since Windows commonly blocks replacing files that a running program has loaded. The caller
// already holds the runner lock.
Status run_install_only(const RunnerContext& context) {
  // value() throws on anything but an object, so this relies on the check in package_runner_main.
  // A game other than "ZARO27" falls to ZARO26.exe.
  const std::string game_exe =
      context.manifest.value("game", nlohmann::json()) == "ZARO27" ? "ZARO27.exe" : "ZARO26.exe";
  KVN_TRY(runtime::refuse_if_processes_running({game_exe, "Launcher.exe", "Tarsa Mod Manager.exe"}));
  KVN_TRY(runtime::install_package_runtime_files(context.package, context.live_editor,
                                                 /*include_direct_files=*/false));
  show_message_text(std::string(kInstallOnlyDoneMessage));
  return {};
}

}  // namespace

bool exe_is_play_exe(std::string_view file_name) { return core::equals_ignore_ascii_case(file_name, "play.exe"); }
bool has_play_arg(const RunnerArgs& args) { return has_arg(args, "--play"); }
bool has_verify_only_arg(const RunnerArgs& args) { return has_arg(args, "--verify-only"); }
bool has_auto_run_game_arg(const RunnerArgs& args) { return has_arg(args, "--auto-run-game"); }

// symlink_status does not follow links, so a link to a regular file is refused as well as a folder
// or a missing path. The path comes back unchanged, not resolved.
std::optional<fs::path> existing_file_or_none(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  std::error_code ec;
  auto status = fs::symlink_status(*path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  return path;
}

// Success means only that Windows accepted the start. No process is asked for, so nothing here can
// wait for the copy or learn how it ended. A declined prompt arrives as a failure, usually with
// Windows code 1223.
Status relaunch_elevated(const fs::path& exe, const std::string& parameters, const Elevation& elevation) {
  platform::ElevatedStart started =
      elevation.start_elevated(exe, parameters, fs::path(), /*hidden=*/false, /*want_process=*/false);
  if (!started.started) return fail("ShellExecuteExW: код Windows " + std::to_string(started.windows_error));
  return {};
}

// Each false means that this process carries on itself. The tests on the environment, token,
// options and name come before the manifest is read, so most runs never open it here. Only a
// ZARO27 package started for play gets through.
bool self_elevate_runner(const RunnerArgs& args, const fs::path& package, const fs::path& exe,
                         const Elevation& elevation) {
  if (platform::env_raw(kManagedPackageVariable)) return false;
  if (elevation.process_is_elevated()) return false;
  if (!elevation.token_is_limited()) return false;
  // "--auto-run-game" is in this list and is also added to the relaunched copy's arguments. That
  // stops a copy from relaunching itself again, even if it came up without elevation.
  for (std::string_view option :
       {"--no-elevate", "--verify-only", "--prepare-only", "--auto-run-game", "--steam-overlay",
        "--steam-overlay-status"})
    if (has_arg(args, option)) return false;
  const std::string name = exe_name_text(exe);
  if (!has_play_arg(args) && !exe_is_play_exe(name)) return false;
  if (name.starts_with("[1]")) return false;
  // This reading comes before the manifest is validated, so an unreadable one just answers false
  // and the validation later reports the problem.
  auto manifest = runtime::read_json_file(package / "Package/manifest.json");
  if (!manifest || !manifest->is_object() || manifest->value("game", nlohmann::json()) != "ZARO27") return false;

  // The program name is dropped because the executable is passed separately, and the test for
  // empty keeps the start from going past the end. {"Play.exe", "--play"} becomes --play
  // --auto-run-game.
  std::vector<std::string> relaunch(args.begin() + (args.empty() ? 0 : 1), args.end());
  relaunch.push_back("--auto-run-game");
  auto parameters = quoted_parameters(relaunch);
  if (!parameters) return false;
  // A refused prompt is not reported: the runner goes on unelevated.
  return relaunch_elevated(exe, *parameters, elevation).has_value();
}

Status package_runner_main(const RunnerArgs& args, const Elevation& elevation) {
  KVN_ASSIGN_OR_RETURN(fs::path exe, platform::current_exe_path());
  if (!exe.has_parent_path()) return fail("Нет папки комплекта.");
  fs::path package = exe.parent_path();
  // Only the package folder is replaced. exe stays the running program, so its name still chooses
  // the mode in a managed run.
  if (auto managed = platform::env_raw(kManagedPackageVariable)) package = fs::path(*managed);

  auto local = platform::windows_folder_var("LOCALAPPDATA");
  if (!local || local->empty()) return fail("Не найдена папка настроек Windows.");
  const fs::path product = fs::path(*local) / "Vantrel";
  KVN_TRY(create_folder(product));
  KVN_TRY(create_folder(product / "Career Journal"));

  KVN_ASSIGN_OR_RETURN(bool overlay_done, run_overlay_option(args, product));
  if (overlay_done) return {};

  // Must come before the lock is taken: the elevated copy goes through this same function and
  // would find the lock held if this process had it.
  if (self_elevate_runner(args, package, exe, elevation)) return {};

  KVN_ASSIGN_OR_RETURN(nlohmann::json manifest, runtime::validate_package_manifest(package));
  // Reached only when validation succeeded, so "ok" is true without a further test; a failed one
  // has already returned its error. A manifest without a buildId prints null for it.
  if (has_verify_only_arg(args)) {
    nlohmann::json reply = nlohmann::json::object();
    reply["buildId"] = manifest.is_object() ? manifest.value("buildId", nlohmann::json()) : nlohmann::json();
    reply["ok"] = true;
    print_line(reply);
    return {};
  }
  if (!manifest.is_object() || !manifest.contains("game") || !manifest["game"].is_string())
    return fail("Нет версии игры в комплекте.");
  const std::string game = manifest["game"].get<std::string>();
  KVN_ASSIGN_OR_RETURN(fs::path live_editor, read_live_editor_registry(game));

  // The lock belongs to this local variable and so lasts until the chosen mode returns. An empty
  // result means that another runner holds it, which is told apart from a lock file that could not
  // be opened.
  KVN_ASSIGN_OR_RETURN(auto lock, platform::LockFile::try_acquire(product / kRunnerLockFile));
  if (!lock) return fail(std::string(kRunnerBusyMessage));

  // The manifest is moved from here on, so later code must use context.manifest. The profile stays
  // null until it is read below.
  RunnerContext context{.args = args,
                        .exe = exe,
                        .package = package,
                        .product = product,
                        .live_editor = live_editor,
                        .manifest = std::move(manifest),
                        .profile = nlohmann::json()};
  const std::string name = exe_name_text(exe);
  // Installing returns before profile.json is read, so it does not depend on that file.
  if (name.starts_with("[1]")) return run_install_only(context);

  KVN_ASSIGN_OR_RETURN(context.profile, runtime::read_json_file(package / "Package/profile.json"));
  // Play is tested before the manager modes, so a package with a "managerDirectory" still starts
  // directly when play is asked for.
  if (has_play_arg(args) || exe_is_play_exe(name)) {
    // A runner that died with the session loader placed left a note; its loader goes first.
    KVN_ASSIGN_OR_RETURN(std::optional<std::string> notice, remove_leftover_session_loader(product, context.steam));
    if (notice) show_message_detached(*notice);
    return launch_zaro26_package(context);
  }
  // The presence of the key is enough here; its value is not looked at.
  if (context.profile.is_object() && context.profile.contains("managerDirectory"))
    return launch_with_packaged_mod_manager(context);
  return launch_with_own_mod_manager(context);
}

}  // namespace kvn::runner
