// The European places file (%LOCALAPPDATA%\Vantrel\european-places.json)
// that a page inside the game writes: which clubs of which associations are
// in line for the three European competitions, and the association ranking.
// The launcher only reads it, up to four times, since the game may be
// rewriting it at that moment, and adds `available` and `modifiedAt`.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json reply, read_european_places());
//   // {"available": false} when there is no file
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kvn::careers {

inline constexpr std::uint64_t kLargestEuropeanPlaces = 8'388'608;  // 8 MiB, accepted

// The "european-places" action.
Result<nlohmann::json> read_european_places();

// Waits between attempts (60, 120, 180 and 240 ms by default).
using AttemptWait = std::function<void(std::chrono::milliseconds)>;

// The same for a given file, with the waits handed in.
Result<nlohmann::json> read_european_places_file(const std::filesystem::path& file, const AttemptWait& wait);

}  // namespace kvn::careers
