// The two ways the runner plays a package through Tarsa Mod Manager:
//
//   the packaged manager   the package carries a prepared manager in
//                          "Package/Mod Manager"; a per-build copy in the
//                          product folder is set up and opened;
//   the own manager        the user's own installation: the package's mod
//                          file is placed in its Mods/ZARO26 folder and its
//                          settings are pointed at the package, after a
//                          backup in "KVN Backups/<id>".
//
// Both then open the manager and press its "Launch" button through a UI
// Automation script; when the script cannot ("manual"), a message asks the
// user to press it. The outside world they reach (the script host, the file
// dialog, the message box, the shell open, standard output, the file
// operations and process table) comes in through ManagerModeServices, so
// tests can stand in for it.
//
//   KVN_TRY(launch_with_packaged_mod_manager(args, package, exe, product, live_editor, manifest, profile));
//   KVN_TRY(run_own_mod_manager_mode(package, product, live_editor, manifest));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "runner/game_exe.h"
#include "runner/script_host.h"
#include "runtime/runtime_host.h"

namespace kvn::runner {

struct ManagerModeServices {
  std::function<Result<std::string>(std::string_view script, const ScriptEnvironment& environment)> run_script;
  std::function<Result<std::filesystem::path>(const std::string& title, const std::string& file_name)> pick_exe;
  std::function<void(const std::string& message)> show_message;
  std::function<Result<std::uint32_t>(const std::filesystem::path& program, std::string_view label)> open_program;
  // One line on standard output (the prepare form's answer), line break included.
  std::function<void(const std::string& line)> print;
  runtime::RuntimeHost runtime = runtime::system_runtime_host();
};

// The script host, dialogs, shell open and standard output of this machine.
const ManagerModeServices& system_manager_mode_services();

// The UI Automation script: finds the manager's window by KVN_MANAGER_PID,
// waits until an element named KVN_PROFILE_NAME shows, then invokes the one
// enabled "Launch" button; "launched", or "manual" after 45 seconds.
extern const std::string_view kManagerAutomationScript;

inline constexpr std::string_view kPackagedManagerManualMessage =
    "Профиль мода открыт в отдельном Tarsa Mod Manager. Нажмите Launch для запуска ZARO 26.";
inline constexpr std::string_view kOwnManagerManualMessage =
    "Профиль мода настроен и открыт в Tarsa Mod Manager. Нажмите Launch для запуска ZARO 26 с Live Editor.";

// Refusals of a normal packaged run and of an own-manager run when this
// build's runtime files are not installed in Live Editor's folder.
inline constexpr std::string_view kPackagedManagerInstallFirstMessage =
    "Сначала запустите [1] - Install Live Editor.exe из этой папки: он установит файлы именно этого комплекта.";
inline constexpr std::string_view kOwnManagerInstallFirstMessage =
    "Сначала запустите [1] - Install Live Editor.exe из этой папки. Для этого проекта требуется его комплект "
    "файлов.";

// The forms in this order: "--prepare-only" (set up, print one JSON line),
// "--open-manager" or an executable named "[2]..." (open only), normal.
[[nodiscard]] Status launch_with_packaged_mod_manager(const RunnerArgs& args, const std::filesystem::path& package,
                                                      const std::filesystem::path& exe,
                                                      const std::filesystem::path& product,
                                                      const std::filesystem::path& live_editor,
                                                      const nlohmann::json& manifest, const nlohmann::json& profile,
                                                      const ManagerModeServices& services =
                                                          system_manager_mode_services());

// "KVN-" + safe project + "-" + safe build + ".tarsamod".
[[nodiscard]] Result<std::string> own_manager_mod_file_name(const nlohmann::json& profile,
                                                            const nlohmann::json& manifest);

[[nodiscard]] Status run_own_mod_manager_mode(const std::filesystem::path& package,
                                              const std::filesystem::path& product,
                                              const std::filesystem::path& live_editor,
                                              const nlohmann::json& manifest,
                                              const ManagerModeServices& services = system_manager_mode_services());

}  // namespace kvn::runner
