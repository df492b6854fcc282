// The table databases inside a career save. The game stores its career
// state as databases (signature 44 42 00 08 00 00 00 00) of fixed-size
// records whose fields are bit-packed integers, floating-point numbers and
// fixed-width texts, each table and field named by a four-character id.
// `read_save_databases` scans the whole save for databases and keeps only
// what the built-in schema names, under the schema's readable names; the
// tables are views into the save's bytes, which must outlive them.
//
//   KVN_ASSIGN_OR_RETURN(SaveDatabase db, read_save_databases(bytes, career_schema()));
//   for (SaveRow row : save_table_rows(db, "teams")) {
//     std::optional<std::int64_t> id = read_save_int_field(row, "teamid");   // value offset included
//     std::optional<std::string> name = read_save_string_field(row, "teamname");
//   }
//
// Damage inside a table the schema does not know is never looked at; damage
// anywhere in a known one fails the whole decoding. The readers never fail:
// a missing table has no rows, a missing or unreadable field gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "records/table_schema.h"

namespace kvn::careers {

inline constexpr std::string_view kDatabaseDamaged = "Повреждённая база в сохранении.";
inline constexpr std::string_view kTableDamaged = "Повреждённая таблица в сохранении.";
inline constexpr std::uint32_t kMaxTables = 4096;

enum class FieldKind : std::uint8_t { integer, floating, text };

struct SaveField {
  std::uint32_t bitOffset = 0;
  std::uint32_t bitWidth = 0;
  std::int64_t valueOffset = 0;  // from the schema
  FieldKind kind = FieldKind::integer;
};

struct SaveTable {
  std::string_view rows;  // rowCount × recordSize bytes of the save
  std::uint32_t recordSize = 0;
  std::uint16_t rowCount = 0;
  std::unordered_map<std::string, SaveField> fields;  // by the schema's field name
};

// table name (the schema's, such as "career_users") -> table
using SaveDatabase = std::unordered_map<std::string, SaveTable>;

// One row: its table and its index.
struct SaveRow {
  const SaveTable* table = nullptr;
  std::size_t index = 0;
};

Result<SaveDatabase> read_save_databases(std::string_view bytes, const records::TableSchemas& schema);

// Rows 0 to R - 1; none when the database has no table of that name.
std::vector<SaveRow> save_table_rows(const SaveDatabase& db, std::string_view table);

// The field's bits plus its value offset, wrapping as two's complement.
std::optional<std::int64_t> read_save_int_field(const SaveRow& row, std::string_view field);

// The text up to its first NUL, invalid UTF-8 replaced, white space trimmed.
std::optional<std::string> read_save_string_field(const SaveRow& row, std::string_view field);

// Row 0 of career_users.
struct CareerUser {
  std::optional<std::int64_t> clubId;    // only above 0
  std::optional<std::int64_t> leagueId;  // only above 0
  std::optional<std::string> manager;
};
CareerUser read_career_user(const SaveDatabase& db);

using TeamNames = std::unordered_map<std::int64_t, std::string>;

struct LeagueInfo {
  std::string name;
  std::int64_t countryId = 0;
  std::int64_t level = 0;
};
using Leagues = std::unordered_map<std::int64_t, LeagueInfo>;

// From the rows of teams and leagues; a later row replaces an earlier one of
// the same id, and rows without id or name are skipped.
TeamNames team_name_directory(const SaveDatabase& db);
Leagues league_directory(const SaveDatabase& db);
void fill_team_name_directory(const SaveDatabase& db, TeamNames& out);
void fill_league_directory(const SaveDatabase& db, Leagues& out);

}  // namespace kvn::careers
