// The runner's modes after its entry has checked the package and taken the
// runner lock: the launch of the edition's game, the package's own Tarsa
// Mod Manager, and the user's own Tarsa Mod Manager. Each gets the whole
// context the entry worked out.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "prepared/steam_host.h"
#include "runner/game_exe.h"

namespace kvn::runner {

struct RunnerContext {
  RunnerArgs args;
  std::filesystem::path exe;
  std::filesystem::path package;
  std::filesystem::path product;
  std::filesystem::path live_editor;
  nlohmann::json manifest;
  nlohmann::json profile;
  // The Steam client, the process list and the clock the launch flows use
  // (tests hand in their stand-ins here).
  prepared::SteamHost steam = prepared::system_steam_host();
};

// What the game launch answers while this build of the runner does not carry it yet.
inline constexpr std::string_view kLaunchModeMissing =
    "KVN_RUNTIME_MODE: Запуск игры из комплекта в этой версии лаунчера ещё недоступен.";

// The edition's launch (ZARO 27 packages are handed on to their own flow).
[[nodiscard]] Status launch_zaro26_package(const RunnerContext& context);
// The package's own Tarsa Mod Manager.
[[nodiscard]] Status launch_with_packaged_mod_manager(const RunnerContext& context);
// The user's own Tarsa Mod Manager installation.
[[nodiscard]] Status launch_with_own_mod_manager(const RunnerContext& context);

}  // namespace kvn::runner
