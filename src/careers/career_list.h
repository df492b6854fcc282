// The "careers" action: every career save of the game, newest first, each
// summarised from its decoded tables (date and season, manager, club,
// league) with its journal link. A save that cannot be read or is not a
// career becomes an error item with its message; the list never fails for
// one save.
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json reply, list_careers());
//   // {"careers": [...], "directory": "...\\OLVO ZARO 26\\settings"}
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "careers/save_container.h"
#include "careers/save_files.h"
#include "core/result.h"
#include "records/career_journal.h"

namespace kvn::careers {

Result<nlohmann::json> list_careers();

// One item (career or error item) of one listed save.
nlohmann::json career_list_item(const SaveFileEntry& entry, const std::vector<records::Journal>& journals);

// The item's keys without the journal link.
nlohmann::json career_summary(const SaveFileEntry& entry, const CareerSave& save, const TeamNames& teams,
                              const Leagues& leagues);

}  // namespace kvn::careers
