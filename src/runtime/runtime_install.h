// Installing a release package's Live Editor and project files (and, for the
// legacy runtime, its direct files) into the Live Editor folder:
//
//   - every outside file the install overwrites or deletes is first copied
//     into this install's folder "KVN Backups/<install id>" in the target;
//   - kvn-install.json records what was installed, so the next install
//     replaces exactly the product's own files and gives back what they
//     replaced, unless somebody changed them since;
//   - a failure undoes every change of the install and says what could not
//     be undone; an install journal in the backup folder, written before the
//     first change and removed after the record, lets the next install undo
//     one that was cut off (a crash, a killed process) before it starts.
//     Either undo leaves a path that no longer holds what the install wrote
//     there (the player saved over it meanwhile) as it is; a failed install
//     names such paths in its message.
//
//   KVN_TRY(install_package_runtime_files(package, live_editor, include_direct));
//   KVN_ASSIGN_OR_RETURN(nlohmann::json files, check_live_editor_files(package, live_editor));
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "json/record.h"
#include "runtime/runtime_host.h"

namespace kvn::runtime {

// One file that an install put into the target folder.
struct InstalledFile {
  std::string path;     // relative to the target, as the package spells it
  std::string sha256;   // the file as installed
  std::optional<std::string> original;  // "KVN Backups/<id>/<path>" of the outside file it replaced
  bool operator==(const InstalledFile&) const = default;
};

constexpr auto json_record(json::Tag<InstalledFile>) {
  return json::record<InstalledFile>("InstalledFile", json::required("path", &InstalledFile::path),
                                     json::required("sha256", &InstalledFile::sha256),
                                     json::optional_key("original", &InstalledFile::original));
}

inline constexpr std::string_view kInstallRecordFile = "kvn-install.json";
inline constexpr std::string_view kBackupsFolder = "KVN Backups";
inline constexpr std::string_view kInstallJournalFile = "kvn-install-journal.json";

[[nodiscard]] Status install_package_runtime_files(const std::filesystem::path& package,
                                                   const std::filesystem::path& target, bool include_direct_files,
                                                   const RuntimeHost& host = system_runtime_host());

// Undoes an install that a journal in the target's backup folders shows was
// cut off. install_package_runtime_files calls it first; nothing to undo is
// success.
[[nodiscard]] Status recover_interrupted_install(const std::filesystem::path& target,
                                                 const RuntimeHost& host = system_runtime_host());

// {directory, files: {"Launcher.exe": digest, "ZAROLiveEditor.DLL": digest}}
// when both installed files are the package's.
[[nodiscard]] Result<nlohmann::json> check_live_editor_files(const std::filesystem::path& package,
                                                             const std::filesystem::path& live_editor);

// "le_config.json", "le_imgui.ini" or "le_launcher_imgui.ini", any letter case.
bool is_editor_settings_file(std::string_view relative);

}  // namespace kvn::runtime
