// The bodies of the window's discovery commands. The command layer decodes
// the arguments, calls one of these and writes the record it answers with
// its keys in declared order (json::write_text).
//
//   std::string reply = game_path_check_to_json_text(validate_zaro26_path(path));
#pragma once

#include <string_view>

#include "discovery/game_folder_check.h"

namespace kvn::discovery {

// `validate_zaro26_path`: the game folder check for ZARO 26.
GamePathCheck validate_zaro26_path(std::string_view path);

}  // namespace kvn::discovery
