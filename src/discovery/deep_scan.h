// The last step of a discovery run: a walk of the local drives for a folder
// named like the game or its main executable, held within a deadline and a
// folder budget for all drives together (15 seconds, 80,000 folders), never
// following links, leaving out system and cache folders, and recording up
// to 16 places it could not read.
#pragma once

#include <string_view>
#include <vector>

#include "platform/dir_walk.h"

namespace kvn::discovery {

struct DiscoveryContext;
struct ScanDrive;

inline constexpr std::string_view kDeepScanChecked = "Глубокий поиск OLVO ZARO по локальным дискам";
inline constexpr std::string_view kDeepScanLabel = "Глубокий поиск";
inline constexpr std::string_view kDeepScanFolderSentence = "Игровая папка найдена при проверке локального диска.";
inline constexpr std::string_view kDeepScanExecutableSentence = "Исполняемый файл игры найден при проверке локального диска.";

void deep_scan_drives(DiscoveryContext& context, const std::vector<ScanDrive>& drives);

// A folder (not a link) below the walk's root whose lower-cased name is one
// of the system and cache folders the walk leaves out.
bool deep_scan_skips_dir(const platform::WalkEntry& entry);

}  // namespace kvn::discovery
