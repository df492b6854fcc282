// The packaged and the own Tarsa Mod Manager modes, step by step in the
// order their refusals imply.
#include "runner/mod_manager_modes.h"

#include <cstdio>
#include <optional>
#include <system_error>

#include "core/os_error.h"
#include "core/uuid.h"
#include "platform/environment.h"
#include "records/json_files.h"
#include "runner/flow_support.h"
#include "runner/package_runner.h"
#include "runtime/file_primitives.h"
#include "runtime/json_equality.h"
#include "runtime/mod_manager_profile.h"
#include "runtime/packaged_mod_manager.h"
#include "runtime/process_checks.h"
#include "runtime/runtime_install.h"
#include "runtime/whole_file.h"

namespace kvn::runner {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using runtime::entry_exists;
using runtime::is_plain_file;

constexpr std::string_view kManagerLabel = "Mod Manager";
constexpr std::string_view kDefaultSteamGame = "Steam/steamapps/common/ZARO 26/ZARO26.exe";

// Unlike has_arg, the first argument (the program) counts too.
bool has_arg_anywhere(const RunnerArgs& args, std::string_view wanted) {
  for (const std::string& arg : args)
    if (arg == wanted) return true;
  return false;
}

// An install that was cut off (a killed "[1]" program or launch) is finished
// off first, as the launch flows do, so the record read next describes the
// folder as it stands and the manager never starts a half-installed editor.
Status recover_runtime_install(const fs::path& live_editor, const ManagerModeServices& services) {
  return runtime::recover_interrupted_install(live_editor, services.runtime);
}

// The runtime of this very build, installed by the package's "[1]" program
// for a manager launch.
bool runtime_installed_for(const fs::path& live_editor, const json& manifest) {
  auto record = runtime::read_json_file(live_editor / "kvn-install.json");
  // A record that cannot be read is compared as a null value and not reported as an error.
  const json installed = record ? *record : json();
  if (!runtime::json_values_equal(member_or_null(installed, "buildId"), member_or_null(manifest, "buildId")))
    return false;
  // Just the text "direct" rules a matching record out; a missing mode or one of another type
  // passes.
  const json mode = member_or_null(installed, "mode");
  return !(mode.is_string() && mode.get_ref<const std::string&>() == "direct");
}

std::string profile_name_text(const json& profile) {
  const json name = member_or_null(profile, "name");
  return name.is_string() ? name.get<std::string>() : std::string();
}

// Opens the manager and has the automation press "Launch"; `manual` when it could not.
Status open_and_press_launch(const fs::path& manager, const json& profile, std::string_view manual,
                             const ManagerModeServices& services) {
  // The manager is opened first because the script finds its window by this process id.
  KVN_ASSIGN_OR_RETURN(std::uint32_t pid, services.open_program(manager, kManagerLabel));
  // The values travel as environment variables and are not pasted into the script, so quotes or a
  // dollar sign in a profile name stay plain text.
  KVN_ASSIGN_OR_RETURN(std::string output,
                       services.run_script(kManagerAutomationScript, {{"KVN_MANAGER_PID", std::to_string(pid)},
                                                                      {"KVN_PROFILE_NAME", profile_name_text(profile)}}));
  // Output other than exactly "launched" leads to the manual hint, and the launch still counts as
  // successful, since the manager is open and the user can press the button.
  if (output != "launched") services.show_message(std::string(manual));
  return {};
}

// Looks for the game in a fixed order: the argument, the remembered path, the default Steam
// folder, then a file dialog. With `prepare` the dialog is replaced by a failure, so that mode
// never waits for the user.
Result<fs::path> packaged_game_exe(const RunnerArgs& args, const json& launcher, bool prepare,
                                   const ManagerModeServices& services) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--game-exe") continue;
    if (i + 1 == args.size()) break;  // a trailing "--game-exe" names nothing
    fs::path given(args[i + 1]);
    // A wrong path given explicitly fails at once; falling through to the remembered game could
    // start an installation the user did not name.
    if (!is_zaro26_exe(given)) return fail("Укажите существующий ZARO26.exe.");
    return given;
  }
  const json remembered = member_or_null(launcher, "game");
  if (remembered.is_string() && is_zaro26_exe(fs::path(remembered.get<std::string>())))
    return fs::path(remembered.get<std::string>());
  if (auto programs = platform::env_var("ProgramFiles(x86)")) {
    fs::path steam_default = fs::path(*programs) / std::string(kDefaultSteamGame);
    if (is_zaro26_exe(steam_default)) return steam_default;
  }
  if (prepare) return fail("Для проверки укажите --game-exe с путём к ZARO26.exe.");
  return services.pick_exe("Выберите ZARO26.exe", "ZARO26.exe");
}

// None for a missing or non-text value as well as for a file that is gone; the caller then asks
// the user to pick one.
std::optional<fs::path> remembered_file(const json& launcher, std::string_view key) {
  const json value = member_or_null(launcher, key);
  if (!value.is_string()) return std::nullopt;
  return existing_file_or_none(fs::path(value.get<std::string>()));
}

}  // namespace

// Looks every 500 ms, for up to 45 s, for a top-level window of the given process. It presses the
// button only when an element named like the profile is found and exactly one button is called
// "Launch" and is enabled; otherwise it keeps polling, so two such buttons are never guessed
// between. It writes "launched" or "manual" without a line break, which the caller's exact
// comparison relies on, and both outcomes exit with 0.
const std::string_view kManagerAutomationScript =
    "$ErrorActionPreference='Stop'; Add-Type -AssemblyName UIAutomationClient; "
    "Add-Type -AssemblyName UIAutomationTypes; "
    "$managerPid=[int]$env:KVN_MANAGER_PID; $profileName=$env:KVN_PROFILE_NAME; "
    "$auto=[System.Windows.Automation.AutomationElement]; $scope=[System.Windows.Automation.TreeScope]; "
    "$deadline=[DateTime]::UtcNow.AddSeconds(45); "
    "while([DateTime]::UtcNow -lt $deadline){ "
    "$window=$auto::RootElement.FindFirst($scope::Children, "
    "(New-Object System.Windows.Automation.PropertyCondition($auto::ProcessIdProperty, $managerPid))); "
    "if($window -ne $null){ "
    "$shown=$window.FindFirst($scope::Descendants, "
    "(New-Object System.Windows.Automation.PropertyCondition($auto::NameProperty, $profileName))); "
    "if($shown -ne $null){ "
    "$isButton=New-Object System.Windows.Automation.PropertyCondition($auto::ControlTypeProperty, "
    "[System.Windows.Automation.ControlType]::Button); "
    "$isLaunch=New-Object System.Windows.Automation.PropertyCondition($auto::NameProperty, 'Launch'); "
    "$buttons=$window.FindAll($scope::Descendants, "
    "(New-Object System.Windows.Automation.AndCondition($isButton, $isLaunch))); "
    "if($buttons.Count -eq 1 -and $buttons[0].Current.IsEnabled){ "
    "$buttons[0].GetCurrentPattern([System.Windows.Automation.InvokePattern]::Pattern).Invoke(); "
    "[Console]::Write('launched'); exit 0 } } }; "
    "Start-Sleep -Milliseconds 500 }; "
    "[Console]::Write('manual'); exit 0";

// Built on the first call and kept until the program ends, so callers may hold the reference.
const ManagerModeServices& system_manager_mode_services() {
  static const ManagerModeServices services{
      .run_script = [](std::string_view script,
                       const ScriptEnvironment& environment) { return run_powershell_script(script, environment); },
      .pick_exe = [](const std::string& title,
                     const std::string& file_name) { return pick_exe_file_dialog(title, file_name); },
      .show_message = [](const std::string& message) { show_message_text(message); },
      .open_program = [](const fs::path& program,
                         std::string_view label) { return shell_open_process(program, label); },
      .print =
          [](const std::string& line) {
            // Adds no line break, so the caller supplies it. The flush hands the text over at once
            // even when stdout is a pipe.
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
          },
      .runtime = runtime::system_runtime_host(),
  };
  return services;
}

// Runs in one of three modes: prepare sets the manager up and prints a JSON answer, open-only sets
// it up and opens it, and the normal mode also presses "Launch". Setup and the remembered game are
// common to the three; what differs is the runtime check before and the ending after.
Status launch_with_packaged_mod_manager(const RunnerArgs& args, const fs::path& package, const fs::path& exe,
                                        const fs::path& product, const fs::path& live_editor, const json& manifest,
                                        const json& profile, const ManagerModeServices& services) {
  const bool prepare = has_arg_anywhere(args, "--prepare-only");
  // Preparing wins when both are asked for. A program whose file name starts with "[2]" acts as if
  // "--open-manager" had been given.
  const bool open_only =
      !prepare && (has_arg_anywhere(args, "--open-manager") || runtime::path_text(exe.filename()).starts_with("[2]"));
  const bool normal = !prepare && !open_only;

  // Comes before the recovery and the setup, so nothing is changed while the game or the manager
  // is running.
  KVN_TRY(runtime::refuse_if_processes_running({"ZARO26.exe", "Tarsa Mod Manager.exe"}, services.runtime));
  KVN_TRY(recover_runtime_install(live_editor, services));
  // Only the normal mode goes on to press "Launch", so the other two may run before the runtime is
  // installed.
  if (normal && !runtime_installed_for(live_editor, manifest))
    return fail(std::string(kPackagedManagerInstallFirstMessage));

  const fs::path launcher_path = product / "launcher.json";
  json launcher = json::object();
  // A missing file means empty settings, but a damaged one is an error: treating it as empty would
  // overwrite it further down.
  if (entry_exists(launcher_path)) {
    KVN_ASSIGN_OR_RETURN(launcher, runtime::read_json_file(launcher_path));
    if (!launcher.is_object()) return fail("Повреждены настройки запускателя.");
  }
  KVN_ASSIGN_OR_RETURN(fs::path game, packaged_game_exe(args, launcher, prepare, services));
  // Converted before the setup, so a path that cannot be stored as JSON text fails before the
  // manager's folder is touched.
  KVN_ASSIGN_OR_RETURN(std::string game_text, runtime::path_json_text(game));

  KVN_ASSIGN_OR_RETURN(fs::path manager, runtime::setup_packaged_mod_manager(package, product, manifest, game,
                                                                             live_editor, services.runtime));
  // Stored after the setup has succeeded, so a game that failed there is not remembered. Other
  // keys in the file are kept.
  launcher["game"] = game_text;
  KVN_TRY(runtime::write_json_file_atomic(launcher_path, launcher, services.runtime));

  // Setup has already taken place here; preparing leaves out just the opening of the manager. The
  // answer is one compact JSON line on standard output.
  if (prepare) {
    KVN_ASSIGN_OR_RETURN(std::string manager_text, runtime::path_json_text(manager));
    json answer = {{"buildId", member_or_null(manifest, "buildId")},
                   {"manager", manager_text},
                   {"ok", true},
                   {"profile", member_or_null(profile, "name")}};
    services.print(records::to_compact_json(answer) + "\n");
    return {};
  }
  if (open_only) {
    KVN_TRY(services.open_program(manager, kManagerLabel));
    return {};
  }
  return open_and_press_launch(manager, profile, kPackagedManagerManualMessage, services);
}

Result<std::string> own_manager_mod_file_name(const json& profile, const json& manifest) {
  const json build = member_or_null(manifest, "buildId");
  // Just a text id is accepted: a numeric 42 fails here and is not converted.
  if (!build.is_string()) return fail("Нет номера сборки.");
  // The build id becomes part of a file name in the user's manager folder:
  // made safe like the project, so no build id can leave the mods folder.
  return runtime::own_mod_prefix(profile) + runtime::safe_mod_file_name(build.get<std::string>()) + ".tarsamod";
}

// Works on a manager the user installed, so order matters: the mod file is put in place first,
// both settings files are edited in memory and backed up, and then they are replaced. A failure
// before that replacement leaves the manager's settings as they were, though the new mod file may
// already be there.
Status run_own_mod_manager_mode(const fs::path& package, const fs::path& product, const fs::path& live_editor,
                                const json& manifest, const ManagerModeServices& services) {
  const runtime::RuntimeHost& host = services.runtime;
  KVN_TRY(recover_runtime_install(live_editor, services));
  if (!runtime_installed_for(live_editor, manifest))
    return fail(std::string(kOwnManagerInstallFirstMessage));
  KVN_TRY(runtime::refuse_if_processes_running({"ZARO26.exe", "Tarsa Mod Manager.exe"}, host));

  const fs::path launcher_path = product / "launcher.json";
  auto read_launcher = runtime::read_json_file(launcher_path);
  // Unlike in the packaged mode, an unreadable file counts as empty: it supplies the two
  // remembered paths, and the user can pick both again.
  const json launcher = read_launcher ? *read_launcher : json::object();
  std::optional<fs::path> manager = remembered_file(launcher, "manager");
  std::optional<fs::path> game = remembered_file(launcher, "game");
  if (!manager) {
    KVN_ASSIGN_OR_RETURN(manager, services.pick_exe("Выберите Tarsa Mod Manager.exe", "Tarsa Mod Manager.exe"));
  }
  if (!game) {
    KVN_ASSIGN_OR_RETURN(game, services.pick_exe("Выберите ZARO26.exe", "ZARO26.exe"));
  }
  // A bare file name has no parent, and a root such as "C:\" is its own parent; neither gives a
  // folder to work in.
  if (!manager->has_parent_path() || manager->parent_path() == *manager) return fail("Нет папки Mod Manager.");
  const fs::path folder = manager->parent_path();

  const fs::path settings_path = folder / runtime::kModManagerSettingsFile;
  const fs::path game_settings_path = folder / runtime::kModManagerGameSettingsFile;
  // Without a settings file there is nothing to edit, so the manager is opened for its first
  // setup. The failure is deliberate: it stops this launch and tells the user to repeat it
  // afterwards.
  if (!is_plain_file(settings_path)) {
    KVN_TRY(services.open_program(*manager, kManagerLabel));
    return fail("Завершите первоначальную настройку Mod Manager, закройте его и повторите запуск мода.");
  }

  KVN_ASSIGN_OR_RETURN(json profile, runtime::read_json_file(package / "Package/profile.json"));
  KVN_ASSIGN_OR_RETURN(std::string mod_name, own_manager_mod_file_name(profile, manifest));

  const fs::path mods = folder / "Mods" / "ZARO26";
  // Checked before the folders are created, so that create_directories does not work through a
  // link.
  KVN_TRY(runtime::refuse_linked_path(mods));
  std::error_code ec;
  fs::create_directories(mods, ec);
  if (ec) return fail(core::os_error_text(ec));

  const json mod_file = member_or_null(profile, "modFile");
  if (!mod_file.is_string()) return fail("Нет файла мода.");
  KVN_ASSIGN_OR_RETURN(fs::path source, runtime::resolve_package_path(package, mod_file.get<std::string>()));

  // The mod file is written through the atomic replacement, which refuses a
  // link on the target: a link placed there cannot redirect the write.
  const fs::path target = mods / mod_name;
  KVN_TRY(runtime::refuse_linked_path(target));
  // Stays false when the target is missing. Equal hashes skip the copy, so a repeated launch of
  // the same build does not rewrite the mod file.
  bool current = false;
  if (is_plain_file(target)) {
    KVN_ASSIGN_OR_RETURN(std::string have, runtime::package_file_sha256(target));
    KVN_ASSIGN_OR_RETURN(std::string want, runtime::package_file_sha256(source));
    current = have == want;
  }
  if (!current) {
    KVN_ASSIGN_OR_RETURN(std::string bytes, runtime::read_whole_file(source));
    KVN_TRY(runtime::replace_file_atomic(target, bytes, host));
  }

  // The mod file is in place by now, so the settings written later never name a mod that has not
  // been copied yet.
  KVN_ASSIGN_OR_RETURN(json settings, runtime::read_json_file(settings_path));
  KVN_TRY(runtime::apply_profile_to_mod_manager_settings(settings, profile, mod_name, {}, *game));

  json game_settings = json::object();
  // Remembered for the backup below: without an earlier file the settings start from an empty
  // object and there is nothing to save.
  const bool had_game_settings = is_plain_file(game_settings_path);
  if (had_game_settings) {
    KVN_ASSIGN_OR_RETURN(game_settings, runtime::read_json_file(game_settings_path));
  }
  KVN_TRY(runtime::point_mod_manager_at_live_editor(game_settings, live_editor,
                                                    "Повреждены настройки Live Editor в Mod Manager."));
  // Both conversions can fail, so they are done before the backup and the settings writes, not
  // next to the launcher file that uses them.
  KVN_ASSIGN_OR_RETURN(std::string game_text, runtime::path_json_text(*game));
  KVN_ASSIGN_OR_RETURN(std::string manager_text, runtime::path_json_text(*manager));

  // A fresh random name per run keeps an earlier backup from being overwritten.
  const fs::path backups = folder / "KVN Backups" / core::format_uuid(core::uuid_v4());
  KVN_TRY(runtime::refuse_linked_path(backups));
  fs::create_directories(backups, ec);
  if (ec) return fail(core::os_error_text(ec));
  // Saves the bytes on disk and not the parsed JSON, so the copy is exact. The same bytes serve to
  // undo the first write if the second one fails.
  KVN_ASSIGN_OR_RETURN(std::string previous, runtime::read_whole_file(settings_path));
  KVN_TRY(runtime::replace_file_atomic(backups / runtime::kModManagerSettingsFile, previous, host));
  if (had_game_settings) {
    KVN_ASSIGN_OR_RETURN(std::string previous_game, runtime::read_whole_file(game_settings_path));
    KVN_TRY(runtime::replace_file_atomic(backups / runtime::kModManagerGameSettingsFile, previous_game, host));
  }

  KVN_TRY(runtime::write_json_file_atomic(settings_path, settings, host));
  // The two files belong together: the first names the mod and the second points at the editor.
  // When this write fails, the first file is put back and the error returned is this one, whether
  // or not the restoring worked.
  if (auto written = runtime::write_json_file_atomic(game_settings_path, game_settings, host); !written) {
    (void)runtime::replace_file_atomic(settings_path, previous, host);  // best effort: keep the two files consistent
    return std::unexpected(std::move(written).error());
  }

  // Reached after both settings files are written, so the paths remembered are ones that worked.
  // The object is built anew and holds just these two keys.
  KVN_TRY(runtime::write_json_file_atomic(launcher_path, json{{"game", game_text}, {"manager", manager_text}}, host));
  return open_and_press_launch(*manager, profile, kOwnManagerManualMessage, services);
}

}  // namespace kvn::runner
