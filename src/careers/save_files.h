// The game's career saves as files: the ZARO 26 settings folder under the
// local application data, the names that mark a career save ("CmMgrC" and
// 17 digits, optionally behind a "_<digits>_" prefix), the listing of that
// folder newest first, the local date and time written into a save's name,
// and the whole-file read of one save (at most 512 MiB). Nothing here writes
// or caches: every call looks at the folder again.
//
//   KVN_ASSIGN_OR_RETURN(fs::path folder, career_saves_folder());
//   for (const SaveFileEntry& entry : list_career_save_files(folder)) {
//     KVN_ASSIGN_OR_RETURN(std::string bytes, read_career_save_file(entry));
//   }
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kvn::careers {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kLargestSave = 536'870'912;  // 512 MiB, accepted

struct SaveFileEntry {
  std::string name;  // the file name; also the save's id towards the page
  fs::path path;
  std::uint64_t modifiedAt = 0;  // milliseconds since 1970
  std::uint64_t size = 0;
};

// %LOCALAPPDATA%\OLVO ZARO 26\settings; "Не найдена папка LOCALAPPDATA."
// when the variable is not set.
Result<fs::path> career_saves_folder();

// The career saves of the folder, newest first (equal times keep the
// folder's order). Never fails: an unreadable folder lists nothing, and
// directories, links, foreign names, saves over 512 MiB and files dated
// before 1970 are left out.
std::vector<SaveFileEntry> list_career_save_files(const fs::path& folder);

bool is_career_save_name(std::string_view name);

// The local date and time of a save's name as Unix seconds; nothing when the
// name holds no 17 digits after its last "CmMgrC" or they name no time.
std::optional<std::int64_t> save_name_timestamp(std::string_view name);

// The whole file: "Не удалось прочитать сохранение: " and the system's text,
// or "Сохранение слишком большое." past 512 MiB.
Result<std::string> read_career_save_file(const SaveFileEntry& entry);

// The same read under another cap, so the refusal can be seen without a
// file of 512 MiB.
Result<std::string> read_career_save_file(const SaveFileEntry& entry, std::uint64_t cap);

}  // namespace kvn::careers
