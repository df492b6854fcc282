// Decoding the table databases of a career save, and the readers of rows.
#include "careers/save_database.h"

#include <cstring>
#include <algorithm>
#include <map>
#include <utility>

#include "careers/little_endian.h"
#include "careers/signature_search.h"
#include "core/path_text.h"
#include "core/text.h"

namespace kvn::careers {

namespace {

// The table whose descriptor starts at J of the database `base` (m bytes),
// decoded under one table of the schema; nothing when its record size is 0
// (the table is skipped), or the failure message.
Result<std::optional<SaveTable>> decode_table(std::string_view base, std::uint64_t j,
                                              const records::TableSchema& table_schema) {
  const std::uint64_t m = base.size();
  if (j + 8 > m || j + 20 > m || j + 24 >= m) return fail(std::string(kTableDamaged));
  const std::uint32_t record_size = u32_at(base, j + 4);
  if (record_size == 0) return std::optional<SaveTable>();
  const std::uint16_t row_count = u16_at(base, j + 18);
  const std::uint8_t field_count = static_cast<std::uint8_t>(base[j + 24]);
  SaveTable table;
  table.recordSize = record_size;
  table.rowCount = row_count;
  for (std::uint64_t q = 0; q < field_count; ++q) {
    const std::uint64_t u = j + 36 + 16 * q;
    if (u + 16 > m) return fail(std::string(kTableDamaged));
    const std::uint32_t type = u32_at(base, u);
    const std::uint32_t bit_offset = u32_at(base, u + 4);
    std::string field_id(base.substr(u + 8, 4));
    const std::uint32_t width = u32_at(base, u + 12);
    if (static_cast<std::uint64_t>(bit_offset) + width > 8ull * record_size) return fail(std::string(kTableDamaged));
    if (!core::is_valid_utf8(field_id)) continue;
    auto named = table_schema.fields.find(field_id);
    if (named == table_schema.fields.end()) continue;
    FieldKind kind = type == 0 ? FieldKind::text : type == 4 ? FieldKind::floating : FieldKind::integer;
    table.fields[named->second.first] = SaveField{bit_offset, width, named->second.second, kind};
  }
  const std::uint64_t records_at = j + 36 + 16ull * field_count;
  const std::uint64_t records_size = static_cast<std::uint64_t>(row_count) * record_size;
  if (records_at + records_size > m) return fail(std::string(kTableDamaged));
  table.rows = base.substr(records_at, records_size);
  return std::optional<SaveTable>(std::move(table));
}

// One database at D: its known tables into `db`, or the failure message.
//
// Directory entries may share a table offset (a crafted save can point
// thousands at one table of 255 fields): each offset is decoded once per
// table of the schema, and the tables are stored once the directory is
// read, the last entry of each name winning as it would entry by entry.
// Storing at the end changes nothing else: any failure fails the whole save.
Result<std::uint64_t> read_one_database(std::string_view bytes, std::uint64_t d, const records::TableSchemas& schema,
                                        SaveDatabase& db) {
  const std::uint64_t size = bytes.size();
  if (d + 12 > size) return fail(std::string(kDatabaseDamaged));
  const std::uint64_t m = u32_at(bytes, d + 8);
  if (m < 9 || d + m > size) return fail(std::string(kDatabaseDamaged));
  // From here on every read lies inside D .. D + m.
  std::string_view base = bytes.substr(d, m);
  if (m < 20) return fail(std::string(kTableDamaged));
  const std::uint64_t t = u32_at(base, 16);
  if (t > kMaxTables) return fail(std::string(kTableDamaged));
  using Key = std::pair<std::uint64_t, const records::TableSchema*>;
  std::map<Key, std::optional<SaveTable>> decoded;
  std::unordered_map<std::string_view, Key> latest;  // schema table name -> its last entry's table
  for (std::uint64_t e = 0; e < t; ++e) {
    if (8 * e + 28 > m) return fail(std::string(kTableDamaged));
    std::string id(base.substr(24 + 8 * e, 4));
    if (!core::is_valid_utf8(id)) return fail(std::string(kTableDamaged));
    auto known = schema.find(id);
    if (known == schema.end()) continue;  // an unknown table is never looked at
    const records::TableSchema& table_schema = known->second;
    if (8 * e + 32 > m) return fail(std::string(kTableDamaged));
    const std::uint64_t j = 28 + 8 * t + u32_at(base, 28 + 8 * e);
    const Key key{j, &table_schema};
    auto found = decoded.find(key);
    if (found == decoded.end()) {
      KVN_ASSIGN_OR_RETURN(std::optional<SaveTable> table, decode_table(base, j, table_schema));
      found = decoded.emplace(key, std::move(table)).first;
    }
    if (!found->second) continue;  // record size 0: skipped, the earlier table of that name stays
    latest.insert_or_assign(std::string_view(table_schema.name), key);
  }
  for (const auto& [name, key] : latest) db.insert_or_assign(std::string(name), std::move(*decoded.at(key)));
  return d + m;
}

// The record of a row, or nothing when the row lies outside the table.
std::optional<std::string_view> record_of(const SaveRow& row) {
  const SaveTable& t = *row.table;
  const std::uint64_t k = t.recordSize;
  // Indexes are below 2^16 and sizes below 2^32, so the products fit.
  const std::uint64_t start = static_cast<std::uint64_t>(row.index) * k;
  const std::uint64_t end = start + k;
  if (row.index >= (1ull << 32) || end > t.rows.size()) return std::nullopt;
  return t.rows.substr(start, k);
}

const SaveField* field_of(const SaveRow& row, std::string_view name, FieldKind kind) {
  if (!row.table) return nullptr;
  auto it = row.table->fields.find(std::string(name));
  if (it == row.table->fields.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

}  // namespace

Result<SaveDatabase> read_save_databases(std::string_view bytes, const records::TableSchemas& schema) {
  SaveDatabase db;
  std::uint64_t i = 0;
  while (bytes.size() >= sizeof kDatabaseSignature && i <= bytes.size() - sizeof kDatabaseSignature) {
    auto d = find_database_signature(bytes, i);
    if (!d) break;
    KVN_ASSIGN_OR_RETURN(i, read_one_database(bytes, *d, schema, db));
  }
  return db;
}

std::vector<SaveRow> save_table_rows(const SaveDatabase& db, std::string_view table) {
  std::vector<SaveRow> rows;
  auto it = db.find(std::string(table));
  if (it == db.end()) return rows;
  rows.reserve(it->second.rowCount);
  for (std::size_t r = 0; r < it->second.rowCount; ++r) rows.push_back(SaveRow{&it->second, r});
  return rows;
}

std::optional<std::int64_t> read_save_int_field(const SaveRow& row, std::string_view name) {
  const SaveField* f = field_of(row, name, FieldKind::integer);
  if (!f || f->bitWidth == 0 || f->bitWidth > 32) return std::nullopt;
  auto record = record_of(row);
  if (!record) return std::nullopt;
  const std::uint64_t first = f->bitOffset / 8;
  const std::uint64_t end = (static_cast<std::uint64_t>(f->bitOffset) + f->bitWidth + 7) / 8;
  if (end > record->size()) return std::nullopt;
  std::uint64_t raw = 0;
  for (std::uint64_t k = first; k < end; ++k)
    raw |= static_cast<std::uint64_t>(static_cast<unsigned char>((*record)[k])) << (8 * (k - first));
  raw >>= f->bitOffset % 8;
  raw &= (1ull << f->bitWidth) - 1;
  return static_cast<std::int64_t>(raw + static_cast<std::uint64_t>(f->valueOffset));
}

std::optional<std::string> read_save_string_field(const SaveRow& row, std::string_view name) {
  const SaveField* f = field_of(row, name, FieldKind::text);
  if (!f || f->bitOffset % 8 != 0 || f->bitWidth % 8 != 0) return std::nullopt;
  auto record = record_of(row);
  if (!record) return std::nullopt;
  const std::uint64_t first = f->bitOffset / 8;
  const std::uint64_t length = f->bitWidth / 8;
  if (first + length > record->size()) return std::nullopt;
  std::string_view text = record->substr(first, length);
  text = text.substr(0, text.find('\0'));
  return core::unicode_trim(core::lossy_utf8(text));
}

CareerUser read_career_user(const SaveDatabase& db) {
  CareerUser user;
  auto rows = save_table_rows(db, "career_users");
  if (rows.empty()) return user;
  const SaveRow& row = rows.front();
  if (auto club = read_save_int_field(row, "clubteamid"); club && *club > 0) user.clubId = club;
  if (auto league = read_save_int_field(row, "leagueid"); league && *league > 0) user.leagueId = league;
  if (auto common = read_save_string_field(row, "commonname"); common && !common->empty()) {
    user.manager = std::move(common);
  } else {
    auto first = read_save_string_field(row, "firstname");
    auto surname = read_save_string_field(row, "surname");
    if (first && surname) user.manager = core::unicode_trim(*first + " " + *surname);
  }
  return user;
}

void fill_team_name_directory(const SaveDatabase& db, TeamNames& out) {
  for (const SaveRow& row : save_table_rows(db, "teams")) {
    auto id = read_save_int_field(row, "teamid");
    if (!id) continue;
    auto name = read_save_string_field(row, "teamname");
    if (!name) continue;
    out.insert_or_assign(*id, std::move(*name));
  }
}

void fill_league_directory(const SaveDatabase& db, Leagues& out) {
  for (const SaveRow& row : save_table_rows(db, "leagues")) {
    auto id = read_save_int_field(row, "leagueid");
    if (!id) continue;
    auto name = read_save_string_field(row, "leaguename");
    if (!name) continue;
    out.insert_or_assign(*id, LeagueInfo{std::move(*name), read_save_int_field(row, "countryid").value_or(0),
                                         read_save_int_field(row, "level").value_or(0)});
  }
}

TeamNames team_name_directory(const SaveDatabase& db) {
  TeamNames out;
  fill_team_name_directory(db, out);
  return out;
}

Leagues league_directory(const SaveDatabase& db) {
  Leagues out;
  fill_league_directory(db, out);
  return out;
}

}  // namespace kvn::careers
