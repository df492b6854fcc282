// The four editions of the game the launcher knows, as one table. Every rule
// that depends on the edition (folder checks, discovery, version reading,
// settings keys) reads it from here, so an edition's names live in one place.
//
//   const core::Edition& e = core::edition(2);        // ZARO 26
//   if (auto n = core::edition_number_of_code("ZARO27")) ...
//   for (int n : core::kEditionsNewestFirst) ...        // 3, 2, 1, 0
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kvn::core {

inline constexpr int kEditionCount = 4;
// Requests that accept whichever edition a folder turns out to be.
inline constexpr int kAnyEdition = 4;

struct Edition {
  int number;                     // 0..3
  std::string_view code;          // "ZARO26"
  std::string_view display_name;  // "ZARO 26"
  std::string_view full_name;     // "OLVO ZARO 26" (folder and registry names)
  std::string_view executable;    // "ZARO26.exe"
  // The decimal Steam application id; empty for an edition Steam does not sell.
  std::string_view steam_app_id;
  // The key of the edition's folder in the launcher settings ("zaro26InstallPath").
  std::string_view settings_key;
};

// Indexed by number; `number` is in 0..3.
const Edition& edition(int number);
const std::array<Edition, kEditionCount>& all_editions();

// The order in which discovery and the name checks go through the editions.
inline constexpr std::array<int, kEditionCount> kEditionsNewestFirst = {3, 2, 1, 0};

// The edition whose code is exactly `code` (case-sensitive), if any.
std::optional<int> edition_number_of_code(std::string_view code);

// True for the editions a Title Update feed exists for (ZARO 26, ZARO 27).
bool edition_has_feed(int number);

}  // namespace kvn::core
