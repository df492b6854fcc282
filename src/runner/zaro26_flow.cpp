// The launch of a ZARO 26 package (ZARO 27 packages are handed on first):
// the checks before any change, the runtime files and Live Editor's
// configuration, the prepared generation and the cache reset, Live Editor's
// launcher and its log, the start through Steam, the journals, the wait for
// the game's end and what its end tells. A failure undoes nothing earlier
// steps did (their own parts roll back their own partial work), except the
// prepared loader: from its placement on, a guard removes it on every way out.
#include <cstdio>
#include <optional>
#include <string>

#include "core/text.h"
#include "platform/environment.h"
#include "prepared/compatibility.h"
#include "prepared/generations.h"
#include "prepared/prepared_descriptor.h"
#include "prepared/prepared_loader.h"
#include "prepared/steam_launch.h"
#include "records/json_files.h"
#include "runner/flow_support.h"
#include "runner/journals.h"
#include "runner/launch_status.h"
#include "runner/live_editor_logs.h"
#include "runner/overlay_check.h"
#include "runner/runner_modes.h"
#include "runner/script_host.h"
#include "runner/zaro27_flow.h"
#include "runtime/cache_reset.h"
#include "runtime/file_primitives.h"
#include "runtime/live_editor_config.h"
#include "runtime/package_manifest.h"
#include "runtime/process_checks.h"
#include "runtime/runtime_install.h"

namespace kvn::runner {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kGameExeName = "ZARO26.exe";
constexpr std::uint32_t kObservationWindowSeconds = 60;

constexpr std::string_view kNoGameFolderMessage = "Нет папки ZARO26.exe.";
constexpr std::string_view kInstallPrefix = "KVN_RUNTIME_INSTALL: ";
constexpr std::string_view kNoBuildIdMessage = "Нет номера сборки.";
constexpr std::string_view kNoLocalAppDataMessage = "Нет папки LOCALAPPDATA.";
constexpr std::string_view kBrokenLauncherSettingsMessage = "Повреждены настройки запускателя launcher.json.";
constexpr std::string_view kUnconfirmedMessage =
    "Команда запуска отправлена. Windows не дала подтвердить игру или подключение Live Editor. Проверьте окно "
    "игры; журнал: last-direct-launch.json.";
constexpr std::string_view kNotUtf8Prefix = "Путь содержит символы вне UTF-8; переименуйте папку: ";

json runtime_value(const json& profile) { return member_or_null(member_or_null(profile, "directLaunch"), "runtime"); }

// Paths go into JSON files and logs as text; one that is not UTF-8 would be
// changed on the way, so it is refused before anything is written.
Status require_utf8_paths(std::initializer_list<const fs::path*> paths) {
  for (const fs::path* path : paths)
    if (!core::is_valid_utf8(path->string())) return fail(std::string(kNotUtf8Prefix) + runtime::path_text(*path));
  return {};
}

Result<std::string> build_id_text(const json& manifest) {
  json id = member_or_null(manifest, "buildId");
  if (!id.is_string()) return fail(std::string(kNoBuildIdMessage));
  return id.get<std::string>();
}

// launcher.json keeps its other keys; a missing or unreadable file counts as empty.
Status remember_game(const fs::path& product, const fs::path& game_exe) {
  const fs::path file = product / "launcher.json";
  json settings = json::object();
  if (auto read = runtime::read_json_file(file)) settings = std::move(*read);
  if (!settings.is_object()) return fail(std::string(kBrokenLauncherSettingsMessage));
  settings["game"] = game_exe.string();
  return runtime::write_json_file_atomic(file, settings);
}

void print_prepare_only_line(const json& manifest, const json& profile, const fs::path& game_exe,
                             const fs::path& live_editor) {
  json line = {{"buildId", member_or_null(manifest, "buildId")},
               {"game", game_exe.string()},
               {"gameplayVerified", false},
               {"ok", true},
               {"runtime", runtime_value(profile)},
               {"wouldInstallTo", live_editor.string()}};
  std::string text = records::to_compact_json(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool has_prepare_only_arg(const RunnerArgs& args) {
  for (const std::string& arg : args)
    if (arg == "--prepare-only") return true;
  return false;
}

}  // namespace

Status launch_zaro26_package(const RunnerContext& context) {
  // 1. A ZARO 27 package has a flow of its own.
  if (member_or_null(context.manifest, "game") == "ZARO27") return launch_zaro27_package(context);

  const prepared::SteamHost& steam = context.steam;
  const runtime::RuntimeHost host = runtime_host_of(steam);
  const fs::path& package = context.package;
  const fs::path& product = context.product;
  const fs::path& live_editor = context.live_editor;

  // 2-3.
  const bool prepare_only = has_prepare_only_arg(context.args);
  const bool prepared_runtime = runtime_value(context.profile) == kPreparedRuntime;

  // 4-7. The descriptor, the game executable and its build.
  KVN_ASSIGN_OR_RETURN(json descriptor, runtime::read_direct_launch_descriptor(package, context.profile));
  KVN_ASSIGN_OR_RETURN(fs::path game_exe, select_game_exe(context.args, product, prepare_only));
  KVN_TRY(check_game_version(descriptor, game_exe));
  if (!game_exe.has_parent_path() || game_exe.parent_path() == game_exe) return fail(std::string(kNoGameFolderMessage));
  const fs::path game_folder = game_exe.parent_path();
  KVN_TRY(require_utf8_paths({&package, &product, &live_editor, &game_exe}));

  // 8-10. Checks before any change.
  const fs::path prepared_folder = package / "Package/Prepared Files";
  if (prepared_runtime) {
    KVN_ASSIGN_OR_RETURN(prepared::Prepared record, prepared::validate_prepared_descriptor(prepared_folder));
    KVN_TRY(prepared::check_prepared_compatibility(game_folder, record, prepared_folder));
    KVN_TRY(prepared::preflight_prepared_steam_launch(game_folder, steam));
  } else {
    KVN_TRY(prepared::preflight_native_steam_launch(game_folder, steam));
  }
  KVN_TRY(runtime::refuse_if_processes_running({std::string(kGameExeName), "Launcher.exe", "Tarsa Mod Manager.exe"},
                                               host));
  KVN_TRY(check_steam_overlay_before_launch(product, game_exe, steam));

  // 11.
  if (prepare_only) {
    print_prepare_only_line(context.manifest, context.profile, game_exe, live_editor);
    return {};
  }

  // 12-15. Live Editor's files and configuration.
  KVN_ASSIGN_OR_RETURN(std::optional<bool> disclaimer, disclaimer_preference());
  KVN_ASSIGN_OR_RETURN(runtime::EditorConfigPlan plan,
                       runtime::configure_live_editor(package, live_editor, disclaimer, "ZARO26"));
  KVN_TRY(write_launch_status("installing_runtime"));
  if (auto installed = runtime::install_package_runtime_files(package, live_editor, !prepared_runtime, host);
      !installed)
    return fail(std::string(kInstallPrefix) + installed.error());
  KVN_TRY(write_launch_status("configuring_runtime"));
  KVN_TRY(runtime::write_live_editor_config(live_editor, plan, host));

  // 16-19. The generation and the game's cache.
  KVN_TRY(write_launch_status("preparing"));
  std::string generation;
  if (prepared_runtime) {
    KVN_ASSIGN_OR_RETURN(std::string build_id, build_id_text(context.manifest));
    KVN_ASSIGN_OR_RETURN(generation, prepared::prepare_generation(game_folder, prepared_folder, build_id, steam));
  }
  if (!product.has_parent_path() || product.parent_path() == product) return fail(std::string(kNoLocalAppDataMessage));
  KVN_ASSIGN_OR_RETURN(std::string build_id, build_id_text(context.manifest));
  KVN_ASSIGN_OR_RETURN(json cache_journal, runtime::reset_game_cache(product.parent_path(), build_id, "ZARO26", host));
  KVN_TRY(runtime::write_json_file_atomic(product / "last-direct-cache-reset.json", cache_journal, host));

  // 20-24. What is remembered and recorded before Live Editor opens.
  KVN_TRY(remember_game(product, game_exe));
  KVN_ASSIGN_OR_RETURN(LogBaseline launcher_logs, list_live_editor_logs(live_editor, is_editor_launcher_log));
  KVN_ASSIGN_OR_RETURN(LogBaseline session_logs, list_live_editor_logs(live_editor, is_editor_session_log));
  KVN_ASSIGN_OR_RETURN(json editor, runtime::check_live_editor_files(package, live_editor));
  json last_editor = {{"buildId", member_or_null(context.manifest, "buildId")},
                      {"editor", editor},
                      {"package", package.string()},
                      {"version", member_or_null(context.manifest, "liveEditorVersion")}};
  KVN_TRY(runtime::write_json_file_atomic(product / "last-live-editor.json", last_editor, host));
  KVN_ASSIGN_OR_RETURN(json overlay, check_steam_overlay_before_launch(product, game_exe, steam));

  // 25-27. Live Editor's launcher, until it waits for this installation's game.
  KVN_TRY(write_launch_status("waiting_editor"));
  KVN_ASSIGN_OR_RETURN(std::uint32_t editor_pid, shell_open_process(live_editor / "Launcher.exe", "Live Editor"));
  KVN_TRY(wait_for_live_editor_ready(live_editor, launcher_logs, game_folder, editor_pid, steam));

  // 28. From here on the guard keeps the loader from outliving the session.
  SessionLoaderGuard loader(product, game_folder, std::string(kGameExeName), steam);
  if (prepared_runtime) {
    KVN_TRY(loader.arm());
    KVN_ASSIGN_OR_RETURN(bool placed_now, prepared::install_prepared_loader(game_folder, prepared_folder));
    loader.placed(placed_now);
  }
  const bool loader_placed = loader.loader_placed();

  // 29-31. The start through Steam and Live Editor's sight of the game window.
  KVN_TRY(write_launch_status("starting_game"));
  auto started = prepared_runtime
                     ? prepared::launch_prepared_through_steam(game_folder, generation, kObservationWindowSeconds, steam)
                     : prepared::launch_native_through_steam(game_folder, kObservationWindowSeconds, steam);
  if (!started) {
    (void)loader.remove();
    return fail(started.error());
  }
  const prepared::LaunchObservation observation = std::move(*started);
  const bool editor_observed = watch_game_window_marker(live_editor, launcher_logs, game_folder, observation, steam);

  // 32. The first journal: the launch in progress.
  json journal = {{"buildId", member_or_null(context.manifest, "buildId")},
                  {"cachePreparation", cache_journal},
                  {"gameplayVerified", false},
                  {"launch", launch_observation_json(observation)},
                  {"liveEditorObserved", editor_observed},
                  {"loaderInstalledForSession", loader_placed},
                  {"modContentVerified", false},
                  {"runtime", runtime_value(context.profile)},
                  {"steamOverlay", overlay}};
  KVN_TRY(write_last_direct_launch(product, "last-direct-launch.json", journal));

  // 33. The verdict.
  if (observation.status == prepared::LaunchStatus::observed && editor_observed) {
    KVN_TRY(write_launch_status("running"));
  } else {
    KVN_TRY(write_launch_status("unconfirmed", std::string(kUnconfirmedMessage)));
    // Without a launch session nobody else would tell the player.
    if (!platform::env_raw(kLaunchStatusVariable)) show_message_text(std::string(kUnconfirmedMessage));
  }

  // 34. The game's end.
  KVN_TRY(wait_for_game_end(game_pid_of(observation), kGameExeName, steam));

  // 35-37. What the game's end tells.
  bool device_removed = false;
  if (auto scanned = scan_session_logs_after_exit(live_editor, session_logs); scanned) {
    device_removed = *scanned;
    journal["steamOverlayDeviceRemoved"] = device_removed;
    journal["graphicsDeviceRemoved"] = device_removed;
  } else {
    journal["graphicsLogError"] = scanned.error();
    journal["steamOverlayDeviceRemoved"] = nullptr;
    journal["graphicsDeviceRemoved"] = nullptr;
  }
  const std::optional<std::string> graphics = graphics_failure_message(device_removed, overlay_state_of(overlay));
  const std::optional<std::string> failure = exited_before_ready_error(graphics, journal);
  journal["outcome"] = failure ? "failed" : "exited";
  journal["failure"] = failure ? json(*failure) : json(nullptr);

  // 38-40. The loader goes, the second journal, and the result.
  Status removed = loader.remove();
  if (!removed) journal["cleanupError"] = removed.error();
  KVN_TRY(write_last_direct_launch(product, "last-direct-launch.json", journal));
  if (failure) return fail(*failure);
  if (!removed) return fail(removed.error());
  return {};
}

}  // namespace kvn::runner
