// What changed in a release against an earlier version of its project:
// ReleaseChanges and its three small records. The launcher carries them
// unchanged from the catalog to the library and the front end; nothing is
// computed from them. Read only inside a Release (distribution/release.h).
//
// ReleaseChanges: every field has a default, so {} and [] read as the
// record of all defaults, and it is always written with all 17 keys. Null is
// accepted only for the three ValueChange fields. ValueChange, ManagerChange
// and TransferChange write every key, null for a side that is none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace kvn::distribution {

// A value before and after; a present ValueChange with both sides none
// differs from an absent one.
struct ValueChange {
  std::optional<std::string> from;
  std::optional<std::string> to;
  bool operator==(const ValueChange&) const = default;
};

// One club's change of manager.
struct ManagerChange {
  std::string team;
  std::optional<std::string> from;
  std::optional<std::string> to;
  bool operator==(const ManagerChange&) const = default;
};

// One player's move; `from` none for a player new to the game data.
struct TransferChange {
  std::string player;
  std::uint32_t rating = 0;
  std::optional<std::string> from;
  std::optional<std::string> to;
  bool operator==(const TransferChange&) const = default;
};

// Each count is a value of its own, not the length of its list.
struct ReleaseChanges {
  std::string from_version;
  bool compared = false;
  std::vector<std::string> notes;
  std::optional<ValueChange> snapshot;
  std::optional<ValueChange> live_editor;
  std::optional<ValueChange> title_update;
  std::uint32_t clubs_updated = 0;
  std::uint32_t transfer_count = 0;
  std::vector<TransferChange> transfers;
  std::uint32_t manager_count = 0;
  std::vector<ManagerChange> managers;
  std::vector<std::string> leagues_added;
  std::vector<std::string> leagues_removed;
  std::uint32_t teams_added_count = 0;
  std::vector<std::string> teams_added;
  std::uint32_t teams_removed_count = 0;
  std::vector<std::string> teams_removed;
  bool operator==(const ReleaseChanges&) const = default;
};

constexpr auto json_record(json::Tag<ValueChange>) {
  return json::record<ValueChange>("ValueChange",
                                   json::optional_key("from", &ValueChange::from),
                                   json::optional_key("to", &ValueChange::to))
      .rules(json::kDistributionRules);
}

constexpr auto json_record(json::Tag<ManagerChange>) {
  return json::record<ManagerChange>("ManagerChange",
                                     json::required("team", &ManagerChange::team),
                                     json::optional_key("from", &ManagerChange::from),
                                     json::optional_key("to", &ManagerChange::to))
      .rules(json::kDistributionRules);
}

constexpr auto json_record(json::Tag<TransferChange>) {
  return json::record<TransferChange>("TransferChange",
                                      json::required("player", &TransferChange::player),
                                      json::required("rating", &TransferChange::rating),
                                      json::optional_key("from", &TransferChange::from),
                                      json::optional_key("to", &TransferChange::to))
      .rules(json::kDistributionRules);
}

constexpr auto json_record(json::Tag<ReleaseChanges>) {
  using C = ReleaseChanges;
  return json::record<C>("ReleaseChanges",
                         json::optional("fromVersion", &C::from_version),
                         json::optional("compared", &C::compared),
                         json::optional("notes", &C::notes),
                         json::optional("snapshot", &C::snapshot),
                         json::optional("liveEditor", &C::live_editor),
                         json::optional("titleUpdate", &C::title_update),
                         json::optional("clubsUpdated", &C::clubs_updated),
                         json::optional("transferCount", &C::transfer_count),
                         json::optional("transfers", &C::transfers),
                         json::optional("managerCount", &C::manager_count),
                         json::optional("managers", &C::managers),
                         json::optional("leaguesAdded", &C::leagues_added),
                         json::optional("leaguesRemoved", &C::leagues_removed),
                         json::optional("teamsAddedCount", &C::teams_added_count),
                         json::optional("teamsAdded", &C::teams_added),
                         json::optional("teamsRemovedCount", &C::teams_removed_count),
                         json::optional("teamsRemoved", &C::teams_removed))
      .rules(json::kDistributionRules);
}

}  // namespace kvn::distribution
