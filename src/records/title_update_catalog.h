// The Title Update catalog: a versioned table, for one game edition, from
// game builds (as the game's installer records them) to the Title Update
// each belongs to. The launcher carries one built in for ZARO 26 and only
// ever reads it.
//
//   KVN_ASSIGN_OR_RETURN(auto catalog, records::title_update_catalog_from_json_text(text));
//   for (const auto& e : catalog.entries) if (e.olvo_build == build) return e.title_update;
//
// Both records read in the object form (any key order, unknown keys such as
// "source" skipped, a repeated key refused) or the array form (fields in
// declared order), with the launcher's record messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/record.h"

namespace kvn::records {

struct TitleUpdateEntry {
  std::string olvo_build;    // 1.0.139.20381
  std::string title_update;  // 1.6.6
  bool operator==(const TitleUpdateEntry&) const = default;
};

struct TitleUpdateCatalog {
  std::uint32_t schema_version = 0;
  std::string game;        // "ZARO26"
  std::string updated_at;  // 2026-09-06
  std::vector<TitleUpdateEntry> entries;
  bool operator==(const TitleUpdateCatalog&) const = default;
};

constexpr auto json_record(json::Tag<TitleUpdateEntry>) {
  return json::record<TitleUpdateEntry>("TitleUpdateEntry",
                                        json::required("olvoBuild", &TitleUpdateEntry::olvo_build),
                                        json::required("titleUpdate", &TitleUpdateEntry::title_update));
}

constexpr auto json_record(json::Tag<TitleUpdateCatalog>) {
  return json::record<TitleUpdateCatalog>("TitleUpdateCatalog",
                                          json::required("schemaVersion", &TitleUpdateCatalog::schema_version),
                                          json::required("game", &TitleUpdateCatalog::game),
                                          json::required("updatedAt", &TitleUpdateCatalog::updated_at),
                                          json::required("entries", &TitleUpdateCatalog::entries));
}

// Reads a catalog from JSON text; the message names the first fault and its place.
Result<TitleUpdateCatalog> title_update_catalog_from_json_text(std::string_view text);

}  // namespace kvn::records
