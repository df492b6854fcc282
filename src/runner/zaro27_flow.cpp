// The ZARO 27 flow, step by step in the order its refusals imply; the
// editor's start parameters and the loader are handed back by guards that
// every way out of the prepared session passes.
#include "runner/zaro27_flow.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/environment.h"
#include "prepared/compatibility.h"
#include "prepared/generations.h"
#include "prepared/prepared_descriptor.h"
#include "prepared/prepared_loader.h"
#include "records/json_files.h"
#include "runner/flow_support.h"
#include "runner/game_exe.h"
#include "runner/journals.h"
#include "runner/launch_status.h"
#include "runner/package_runner.h"
#include "runner/script_host.h"
#include "runtime/cache_reset.h"
#include "runtime/file_primitives.h"
#include "runtime/live_editor_config.h"
#include "runtime/package_manifest.h"
#include "runtime/process_checks.h"
#include "runtime/runtime_install.h"

namespace kvn::runner {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kGame = "ZARO27";
constexpr std::string_view kGameExe = "ZARO27.exe";
constexpr std::string_view kEditorLabel = "ZARO 27 Live Editor";
constexpr std::string_view kLegacyRuntime = "live-editor-legacy";
constexpr std::string_view kDataPathToken = "-dataPath";
constexpr std::string_view kLastLiveEditorFile = "last-live-editor-zaro27.json";
constexpr std::string_view kLastDirectLaunchFile = "last-direct-launch-zaro27.json";
constexpr std::string_view kLastCacheResetFile = "last-direct-cache-reset-zaro27.json";

constexpr auto kAutorunDuration = 120s;
constexpr auto kWatchDuration = 1800s;
constexpr auto kWatchPause = 1s;
constexpr auto kSeenGameGrace = 20s;
// How long Live Editor's launcher may take to show under its own name after
// its open. Windows lists an opened program under its image name at once; a
// program host here may first run for a while under names of its own (a
// compatibility layer starting up), and until then the launcher's absence
// from the list says nothing.
constexpr auto kEditorStartGrace = 30s;

// Runs, or cannot be told: a process list that cannot be taken counts as running.
bool is_running(std::string_view name, const runtime::RuntimeHost& host) {
  return !runtime::refuse_if_processes_running({std::string(name)}, host).has_value();
}

bool status_file_set() { return platform::env_raw(kLaunchStatusVariable).has_value(); }

// Reads le_config.json the way both parameter steps do.
Result<json> read_editor_config(const fs::path& path) {
  KVN_TRY(runtime::refuse_linked_path(path));
  return runtime::read_json_file(path);
}

// Unicode White_Space splits; anything that does not decode is no white space.
std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  std::optional<std::int32_t> token_start;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    const bool white = c >= 0 && core::is_unicode_white_space(static_cast<char32_t>(c));
    if (white && token_start) {
      tokens.push_back(text.substr(*token_start, start - *token_start));
      token_start.reset();
    } else if (!white && !token_start) {
      token_start = start;
    }
  }
  if (token_start) tokens.push_back(text.substr(*token_start));
  return tokens;
}

bool usable_generation_name(std::string_view name) {
  return name.size() >= 11 && name.starts_with("KVNPrepared") &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Puts the start parameters back on every way out once they were changed;
// the normal end restores them itself and reports the result. On a way out
// with a failure the restore's own result is dropped: the failure that ended
// the flow is the one reported.
class ParamsGuard {
 public:
  ParamsGuard(fs::path live_editor, EditorParamsBackup backup, const runtime::RuntimeHost& host)
      : live_editor_(std::move(live_editor)), backup_(std::move(backup)), host_(host) {}
  ~ParamsGuard() {
    if (pending_) (void)restore();
  }
  ParamsGuard(const ParamsGuard&) = delete;
  ParamsGuard& operator=(const ParamsGuard&) = delete;

  Status restore() {
    pending_ = false;
    return restore_editor_launch_params(live_editor_, backup_, host_);
  }

 private:
  fs::path live_editor_;
  EditorParamsBackup backup_;
  const runtime::RuntimeHost& host_;
  bool pending_ = true;
};

prepared::SteamHost steam_host_of(const runtime::RuntimeHost& host) {
  prepared::SteamHost steam = prepared::system_steam_host();
  steam.processes = host.processes;
  steam.clock = host.clock;
  return steam;
}

// From the changed start parameters to the journal. Every way out puts the
// parameters back and removes a loader this launch placed once no game runs.
Status run_prepared_session(const RunnerContext& context, const Zaro27Host& host, const fs::path& game_folder,
                            const std::string& build_id, const std::string& generation) {
  const prepared::SteamHost steam = steam_host_of(host.runtime);
  // Declared first so that it ends last: on a way out the parameters go
  // back at once, the loader only once the game has ended.
  SessionLoaderGuard loader(context.product, game_folder, std::string(kGameExe), steam);
  KVN_ASSIGN_OR_RETURN(EditorParamsBackup backup,
                       set_editor_launch_params(context.live_editor, generation, host.runtime));
  ParamsGuard params(context.live_editor, std::move(backup), host.runtime);
  KVN_TRY(loader.arm());
  KVN_ASSIGN_OR_RETURN(bool placed,
                       prepared::install_prepared_loader(game_folder, context.package / "Package/Prepared Files"));
  loader.placed(placed);

  KVN_TRY(write_launch_status("waiting_editor"));
  KVN_ASSIGN_OR_RETURN(std::uint32_t editor_pid, host.open_program(context.live_editor / "Launcher.exe", kEditorLabel));
  const auto opened_at = host.runtime.clock->now();
  KVN_TRY(write_launch_status("launcher_opened", std::string(kPreparedLauncherOpenedMessage)));

  const auto game_runs = [&host] { return is_running(kGameExe, host.runtime); };
  if (has_auto_run_game_arg(context.args) && !game_runs()) {
    AutorunOutcome outcome = autorun_run_game(
        kAutorunDuration, game_runs,
        [](const std::string& text) { (void)write_launch_status("starting_game", text); }, host.autorun);
    if (outcome.kind == AutorunOutcome::Kind::failed) {
      const std::string notice = outcome.reason + std::string(kPressRunGameHint);
      (void)write_launch_status("launcher_opened", notice);
      if (!status_file_set()) host.show_message_detached(notice);
    }
  }

  const auto deadline = host.runtime.clock->now() + kWatchDuration;
  bool game_observed = false;
  for (;;) {
    if (game_runs()) {
      host.runtime.clock->sleep_for(kSeenGameGrace);
      game_observed = true;
      break;
    }
    // The watch goes by name; the opened process only says whether the
    // launcher may still be on its way to that name.
    if (!is_running("Launcher.exe", host.runtime) &&
        (host.runtime.clock->now() >= opened_at + kEditorStartGrace ||
         !runtime::process_is_running(editor_pid, host.runtime)))
      break;
    if (host.runtime.clock->now() >= deadline) break;
    host.runtime.clock->sleep_for(kWatchPause);
  }

  const Status restored = params.restore();
  if (game_observed) {
    KVN_TRY(write_launch_status("running"));
    KVN_TRY(wait_for_game_end(std::nullopt, kGameExe, steam));
  }
  const Status removed = loader.remove();

  const json journal{{"buildId", build_id},
                     {"runtime", kPreparedRuntime},
                     {"generation", generation},
                     {"gameObserved", game_observed},
                     {"loaderInstalledForSession", placed},
                     {"liveEditorParamsRestored", restored.has_value()},
                     {"modContentVerified", false},
                     {"gameplayVerified", false}};
  KVN_TRY(write_last_direct_launch(context.product, kLastDirectLaunchFile, journal));

  if (!restored) return restored;
  if (!removed) return removed;
  if (!game_observed) return fail(std::string(kGameNotSeenMessage));
  return {};
}

Status run_flow(const RunnerContext& context, const Zaro27Host& host) {
  const json runtime_value = member_or_null(member_or_null(context.profile, "directLaunch"), "runtime");
  if (runtime_value != kPreparedRuntime && runtime_value != kLegacyRuntime)
    return fail(std::string(kZaro27RuntimeMessage));
  const bool prepared = runtime_value == kPreparedRuntime;
  const bool prepare_only = has_arg(context.args, "--prepare-only");

  KVN_ASSIGN_OR_RETURN(json descriptor, runtime::read_direct_launch_descriptor(context.package, context.profile));
  KVN_ASSIGN_OR_RETURN(fs::path game_exe, select_game_exe(context.args, context.product, prepare_only, kZaro27Edition));
  KVN_TRY(check_game_version(descriptor, game_exe));
  if (!game_exe.has_parent_path()) return fail("Нет папки ZARO27.exe.");
  const fs::path game_folder = game_exe.parent_path();
  const fs::path prepared_folder = context.package / "Package/Prepared Files";

  if (prepared) {
    KVN_ASSIGN_OR_RETURN(prepared::Prepared record, prepared::validate_prepared_descriptor(prepared_folder));
    KVN_TRY(prepared::check_prepared_compatibility(game_folder, record, prepared_folder));
    KVN_TRY(prepared::inspect_prepared_loader(game_folder));
  }
  KVN_TRY(runtime::refuse_if_processes_running({std::string(kGameExe), "Launcher.exe", "Tarsa Mod Manager.exe"},
                                               host.runtime));
  KVN_ASSIGN_OR_RETURN(std::optional<bool> disclaimer, disclaimer_preference());
  KVN_ASSIGN_OR_RETURN(runtime::EditorConfigPlan plan,
                       runtime::configure_live_editor(context.package, context.live_editor, disclaimer, kGame));

  if (prepare_only) {
    json reply{{"ok", true},
               {"runtime", runtime_value},
               {"buildId", member_or_null(context.manifest, "buildId")},
               {"game", runtime::path_text(game_exe)},
               {"wouldInstallTo", runtime::path_text(context.live_editor)},
               {"launchMode", "live-editor-run-game"},
               {"gameplayVerified", false}};
    host.print(records::to_compact_json(reply) + "\n");
    return {};
  }

  KVN_TRY(write_launch_status("installing_runtime"));
  if (Status installed = runtime::install_package_runtime_files(context.package, context.live_editor,
                                                                /*include_direct_files=*/!prepared, host.runtime);
      !installed)
    return fail("KVN_RUNTIME_INSTALL: " + installed.error());
  KVN_TRY(write_launch_status("configuring_runtime"));
  KVN_TRY(runtime::write_live_editor_config(context.live_editor, plan, host.runtime));

  const json build_id = member_or_null(context.manifest, "buildId");
  if (!build_id.is_string()) return fail(std::string(kNoBuildIdMessage));

  std::optional<std::string> generation;
  if (prepared) {
    KVN_TRY(write_launch_status("preparing"));
    KVN_ASSIGN_OR_RETURN(generation,
                         prepared::prepare_generation(game_folder, prepared_folder,
                                                      build_id.get_ref<const std::string&>(),
                                                      steam_host_of(host.runtime)));
    if (!context.product.has_parent_path()) return fail("Нет папки LOCALAPPDATA.");
    KVN_ASSIGN_OR_RETURN(json cache, runtime::reset_game_cache(context.product.parent_path(),
                                                               build_id.get_ref<const std::string&>(), kGame,
                                                               host.runtime));
    KVN_TRY(runtime::write_json_file_atomic(context.product / kLastCacheResetFile, cache, host.runtime));
  }

  KVN_ASSIGN_OR_RETURN(json editor, runtime::check_live_editor_files(context.package, context.live_editor));
  const json last_live_editor{{"buildId", build_id},
                              {"gameVersionId", kGame},
                              {"runtime", runtime_value},
                              {"generation", generation ? json(*generation) : json()},
                              {"package", runtime::path_text(context.package)},
                              {"editor", editor},
                              {"game", runtime::path_text(game_exe)},
                              {"gameplayVerified", false}};
  KVN_TRY(runtime::write_json_file_atomic(context.product / kLastLiveEditorFile, last_live_editor, host.runtime));

  if (!prepared) {
    KVN_TRY(write_launch_status("waiting_editor"));
    KVN_ASSIGN_OR_RETURN(std::uint32_t editor_pid,
                         host.open_program(context.live_editor / "Launcher.exe", kEditorLabel));
    (void)editor_pid;
    KVN_TRY(write_launch_status("launcher_opened", std::string(kLegacyLauncherOpenedMessage)));
    if (!status_file_set()) host.show_message(std::string(kLegacyLauncherOpenedMessage));
    return {};
  }

  return run_prepared_session(context, host, game_folder, build_id.get<std::string>(), *generation);
}

}  // namespace

Result<std::optional<bool>> disclaimer_preference() {
  auto value = platform::env_var(kShowDisclaimerVariable);
  if (!value) return std::optional<bool>();  // unset, or not valid Unicode
  if (*value == "true") return std::optional<bool>(true);
  if (*value == "false") return std::optional<bool>(false);
  return fail(std::string(kInvalidDisclaimerMessage));
}

std::string params_with_data_path(std::string_view previous, std::string_view generation) {
  const std::vector<std::string_view> tokens = split_at_white_space(previous);
  std::string written;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (core::equals_ignore_ascii_case(tokens[i], kDataPathToken)) {
      ++i;  // and the folder after it, when there is one
      continue;
    }
    written.append(tokens[i]).push_back(' ');
  }
  written.append(kDataPathToken).append(" ").append(generation);
  return written;
}

Result<EditorParamsBackup> set_editor_launch_params(const fs::path& live_editor, std::string_view generation,
                                                    const runtime::RuntimeHost& host) {
  if (!usable_generation_name(generation)) return fail(std::string(kBadGenerationMessage));
  const fs::path path = live_editor / "le_config.json";
  KVN_ASSIGN_OR_RETURN(json config, read_editor_config(path));
  const json params = member_or_null(member_or_null(config, "launcher"), "params");
  if (!params.is_string()) return fail(std::string(kNoEditorParamsMessage));
  EditorParamsBackup backup{params.get<std::string>(), {}};
  backup.written = params_with_data_path(backup.previous, generation);
  config["launcher"]["params"] = backup.written;
  KVN_TRY(runtime::write_json_file_atomic(path, config, host));
  return backup;
}

Status restore_editor_launch_params(const fs::path& live_editor, const EditorParamsBackup& backup,
                                    const runtime::RuntimeHost& host) {
  const fs::path path = live_editor / "le_config.json";
  KVN_ASSIGN_OR_RETURN(json config, read_editor_config(path));
  const json params = member_or_null(member_or_null(config, "launcher"), "params");
  // Somebody else's value, or none: theirs stays.
  if (!params.is_string() || params.get_ref<const std::string&>() != backup.written) return {};
  config["launcher"]["params"] = backup.previous;
  return runtime::write_json_file_atomic(path, config, host);
}

const Zaro27Host& system_zaro27_host() {
  static const Zaro27Host host{
      .runtime = runtime::system_runtime_host(),
      .autorun = system_autorun_host(),
      .open_program = [](const fs::path& program,
                         std::string_view label) { return shell_open_process(program, label); },
      .show_message = [](const std::string& message) { show_message_text(message); },
      // The flow goes on watching for the game while the box is open.
      .show_message_detached = [](const std::string& message) { show_message_detached(message); },
      .print =
          [](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
          },
  };
  return host;
}

Status launch_zaro27_package(const RunnerContext& context) {
  // The process list and the clock are the context's, so one host drives
  // the runner's entry and this flow alike.
  Zaro27Host host = system_zaro27_host();
  host.runtime = runtime_host_of(context.steam);
  host.autorun.clock = host.runtime.clock;
  return launch_zaro27_package(context, host);
}

Status launch_zaro27_package(const RunnerContext& context, const Zaro27Host& host) { return run_flow(context, host); }

}  // namespace kvn::runner
