// The chunk container a career save is written in: the magic "HFCHUNKS",
// the save's display name, the save-type tag "SaveType_Career", the in-game
// date in the "LTLE" block just after the tag, and the table databases
// somewhere in the file. `check_career_save` confirms a save is a career
// and decodes it; nothing is copied but the name, so the bytes must outlive
// the result.
//
//   KVN_ASSIGN_OR_RETURN(CareerSave save, check_career_save(bytes));
//   if (save.hasDate) ... save.year, save.month, save.day
//   CareerUser user = read_career_user(save.tables);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "careers/save_database.h"
#include "core/result.h"

namespace kvn::careers {

struct CareerSave {
  bool hasDate = false;
  std::uint32_t year = 0;   // meaningful only with hasDate
  std::uint32_t month = 0;  // 1 to 12
  std::uint32_t day = 0;    // 1 to 31
  std::string name;         // from the header, trimmed
  SaveDatabase tables;
};

// "Это не сохранение ZARO.", "Сохранение повреждено.", "Это не сохранение
// карьеры." or the database messages.
Result<CareerSave> check_career_save(std::string_view bytes);

// The save's date as YYYYMMDD; nothing without a date.
std::optional<std::int64_t> save_date_value(const CareerSave& save);

}  // namespace kvn::careers
