// "verify": the installed release is checked again, then its own Play.exe
// checks and prepares the package against the user's game without starting
// it ("--game-exe" <exe> "--prepare-only"), and its report comes back as
// text. The launcher writes nothing itself.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json reply, store::launch_release_play_exe(library, id, game_exe));
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kvn::store {

// Each of Play.exe's two output streams is kept up to this size; the rest
// is read and dropped, so a runaway child cannot exhaust memory.
inline constexpr std::size_t kPlayOutputKeepBytes = 8u * 1024 * 1024;
// "verify" ends when Play.exe exits; what its pipes hold by then is read for
// at most this long, so a process it left behind holding them (or flooding
// them) cannot keep "verify", and the operation lock, waiting.
inline constexpr std::chrono::milliseconds kPlayOutputReadAfterExit{2000};

// {details, gameStarted: false, verified: true}; a non-zero exit fails with
// Play.exe's standard error.
[[nodiscard]] Result<nlohmann::json> launch_release_play_exe(const std::filesystem::path& library_dir,
                                                             std::string_view release_id,
                                                             const std::filesystem::path& game_exe);

}  // namespace kvn::store
