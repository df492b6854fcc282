// The discovery command bodies: thin, so the command layer stays free of
// discovery rules and the rules stay testable without a window.
#include "discovery/commands.h"

namespace kvn::discovery {

GamePathCheck validate_zaro26_path(std::string_view path) { return validate_game_folder(path, 2); }

}  // namespace kvn::discovery
