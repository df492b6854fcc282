// What the runner decides about Live Editor's own configuration: where its
// folder is, whether the package carries a build the runner knows, and what
// the `launcher` object of its le_config.json must hold for a launch. The
// launch flows check everything before the runtime files are installed
// (configure_live_editor) and write the file afterwards, with a one-time
// backup of the user's file (write_live_editor_config).
//
//   KVN_ASSIGN_OR_RETURN(EditorConfigPlan plan, configure_live_editor(package, folder, disclaimer, "ZARO26"));
//   ... install_package_runtime_files ...
//   KVN_TRY(write_live_editor_config(folder, plan));
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "runtime/known_builds.h"
#include "runtime/runtime_host.h"

namespace kvn::runtime {

struct EditorConfigPlan {
  std::string game;
  std::optional<nlohmann::json> previous;  // le_config.json as it was; none when it did not exist
  std::optional<bool> disclaimer;
};

// Largest le_config.json the runner reads, and the most values it builds
// from it: Live Editor's settings are a few kilobytes, and the plan keeps
// the value and its edited copy in memory.
inline constexpr std::uint64_t kMaxEditorConfigBytes = 4ull * 1024 * 1024;
inline constexpr std::size_t kMaxEditorConfigValues = 100'000;

inline constexpr std::string_view kFirstRunBackup = "KVN Backups/first-run/le_config.before-kvn.json";

// The Live Editor folder from its registry values {data, mods} (an empty
// object when the key does not exist) and the system drive.
[[nodiscard]] Result<std::filesystem::path> resolve_live_editor_layout(const nlohmann::json& registry,
                                                                       std::string_view system_drive,
                                                                       std::string_view game);

[[nodiscard]] Result<EditorConfigPlan> configure_live_editor(const std::filesystem::path& package,
                                                             const std::filesystem::path& live_editor,
                                                             std::optional<bool> disclaimer, std::string_view game,
                                                             const LiveEditorBuilds& builds = kBuiltinLiveEditorBuilds);

bool identify_live_editor_build(std::string_view game, std::string_view launcher_sha256, std::string_view dll_sha256,
                                const LiveEditorBuilds& builds = kBuiltinLiveEditorBuilds);

[[nodiscard]] Result<nlohmann::json> edit_live_editor_config(const std::optional<nlohmann::json>& previous,
                                                             std::optional<bool> disclaimer, std::string_view game);

[[nodiscard]] Status write_live_editor_config(const std::filesystem::path& live_editor, const EditorConfigPlan& plan,
                                              const RuntimeHost& host = system_runtime_host());

// "/" as "\", trailing "\" removed, Unicode lower case: D:/LE/Mods/ equals d:\le\mods.
std::string path_compare_key(const std::filesystem::path& path);

}  // namespace kvn::runtime
