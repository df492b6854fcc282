// Which game executable a launch starts, and whether it is the build the
// package was made for. The executable comes from the command line
// ("--game-exe"), else from the runner's launcher settings in the product
// folder, else from Steam's usual location, else from a file dialog; a path
// given on the command line that does not fit is never replaced by another
// source.
//
//   KVN_ASSIGN_OR_RETURN(fs::path game, select_game_exe(args, product, /*non_interactive=*/false));
//   KVN_TRY(check_game_version(descriptor, game));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kvn::runner {

namespace fs = std::filesystem;

// The process arguments, the program's own name first.
using RunnerArgs = std::vector<std::string>;

// The values of one edition that the selection uses.
struct GameEdition {
  std::string_view exe_name;
  std::string_view settings_file;
  std::string_view default_location;  // below ProgramFiles(x86)
  std::string_view wrong_path_message;
  std::string_view nothing_found_message;
  std::string_view dialog_title;
};

extern const GameEdition kZaro26Edition;
extern const GameEdition kZaro27Edition;

bool is_zaro26_exe(const fs::path& path);
bool is_zaro27_exe(const fs::path& path);

[[nodiscard]] Result<fs::path> select_game_exe(const RunnerArgs& args, const fs::path& product, bool non_interactive,
                                               const GameEdition& edition = kZaro26Edition);

[[nodiscard]] Status check_game_version(const nlohmann::json& descriptor, const fs::path& game_exe);

// Whether `wanted` is among the arguments after the first (the program).
bool has_arg(const RunnerArgs& args, std::string_view wanted);

}  // namespace kvn::runner
