// The Title Update tables built into the launcher, as JSON text. They are
// parsed once per process by the game version reading.
#pragma once

#include <string_view>

namespace kvn::discovery {

// A TitleUpdateCatalog document for ZARO 26 (30 entries, an extra "source").
std::string_view builtin_zaro26_catalog_json();

// `BundledGameVersionCatalog`: one object with the tables "ZARO24",
// "ZARO25" and "ZARO27" (build -> Title Update) and documentation keys.
std::string_view builtin_game_version_catalog_json();

}  // namespace kvn::discovery
