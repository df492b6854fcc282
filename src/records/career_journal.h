// The career journal's index.json, which a tool inside the game writes into
// the Career Journal folder: the journals it keeps (`Index`), each career's
// journal (`Journal`) and the saves it saw (`SaveRecord`). The launcher
// only reads it; finding and reading the file (at most 64 MiB) and all use
// of the fields belong to the career statistics. No value is range-checked
// here; any failure anywhere fails the whole index.
//
//   KVN_ASSIGN_OR_RETURN(Index index, journal_index_from_json(text));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/record.h"

namespace kvn::records {

struct SaveRecord {
  std::int64_t d = 0;  // in-game date, YYYYMMDD
  std::int64_t t = 0;  // Unix seconds when the save was made
  std::int64_t c = 0;  // club id
  std::optional<std::string> m;  // manager's name
  bool operator==(const SaveRecord&) const = default;
};

struct Journal {
  std::string id;  // season files are named id-season.json
  std::int64_t club = 0;
  std::optional<std::string> manager;
  std::vector<std::int64_t> seasons;
  std::int64_t last = 0;  // date of the latest entry, YYYYMMDD
  std::vector<SaveRecord> saves;
  bool operator==(const Journal&) const = default;
};

struct Index {
  std::vector<Journal> journals;
  bool operator==(const Index&) const = default;
};

constexpr auto json_record(json::Tag<SaveRecord>) {
  return json::record<SaveRecord>("SaveRecord",
                                  json::required("d", &SaveRecord::d),
                                  json::optional("t", &SaveRecord::t),
                                  json::optional("c", &SaveRecord::c),
                                  json::optional("m", &SaveRecord::m));
}

constexpr auto json_record(json::Tag<Journal>) {
  return json::record<Journal>("Journal",
                               json::required("id", &Journal::id),
                               json::optional("club", &Journal::club),
                               json::optional("manager", &Journal::manager),
                               json::optional("seasons", &Journal::seasons),
                               json::optional("last", &Journal::last),
                               json::optional("saves", &Journal::saves));
}

constexpr auto json_record(json::Tag<Index>) {
  return json::record<Index>("Index", json::optional("journals", &Index::journals));
}

// The whole text of index.json, by the text reading rules.
Result<Index> journal_index_from_json(std::string_view text);

}  // namespace kvn::records
