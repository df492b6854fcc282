// TableSchema: one entry of the built-in career table schema, naming a
// table of the game's save databases and the fields to decode, each with a
// value offset added to every integer decoded from it. The document itself
// and its use belong to the career statistics; this file reads it. Order is
// not kept, and a repeated table or field identifier keeps its last entry.
//
//   KVN_ASSIGN_OR_RETURN(TableSchemas schemas, table_schemas_from_json(kBuiltInSchemaText));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/result.h"
#include "json/record.h"

namespace kvn::records {

struct TableSchema {
  std::string name;  // "career_managerinfo", "leagueteamlinks", ...
  // field identifier -> (field name, value offset)
  std::unordered_map<std::string, std::pair<std::string, std::int64_t>> fields;
  bool operator==(const TableSchema&) const = default;
};

constexpr auto json_record(json::Tag<TableSchema>) {
  return json::record<TableSchema>("TableSchema",
                                   json::required("name", &TableSchema::name),
                                   json::required("fields", &TableSchema::fields));
}

// table identifier -> schema
using TableSchemas = std::unordered_map<std::string, TableSchema>;

// The whole document: an object of table identifiers, by the text reading rules.
Result<TableSchemas> table_schemas_from_json(std::string_view text);

}  // namespace kvn::records
