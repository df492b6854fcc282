// The edition table. The Steam application ids are the launcher's own
// built-in values (builtin/values.h); ZARO 27 is not published on Steam and
// has none.
#include "core/editions.h"

#include <cassert>

#include "builtin/values.h"

namespace kvn::core {

namespace {

constexpr std::array<Edition, kEditionCount> kEditions = {{
    {0, "ZARO24", "ZARO 24", "OLVO ZARO 24", "ZARO24.exe", builtin::kZaro24SteamAppId, "zaro24InstallPath"},
    {1, "ZARO25", "ZARO 25", "OLVO ZARO 25", "ZARO25.exe", builtin::kZaro25SteamAppId, "zaro25InstallPath"},
    {2, "ZARO26", "ZARO 26", "OLVO ZARO 26", "ZARO26.exe", builtin::kZaro26SteamAppId, "zaro26InstallPath"},
    {3, "ZARO27", "ZARO 27", "OLVO ZARO 27", "ZARO27.exe", "", "zaro27InstallPath"},
}};

}  // namespace

const Edition& edition(int number) {
  assert(number >= 0 && number < kEditionCount);
  return kEditions[static_cast<std::size_t>(number)];
}

const std::array<Edition, kEditionCount>& all_editions() { return kEditions; }

std::optional<int> edition_number_of_code(std::string_view code) {
  for (const auto& e : kEditions)
    if (e.code == code) return e.number;
  return std::nullopt;
}

bool edition_has_feed(int number) { return number == 2 || number == 3; }

}  // namespace kvn::core
