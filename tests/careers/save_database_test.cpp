// Save table databases: the scan, the directory and table checks, the bit
// readers, the career user and the team and league directories.
#include <gtest/gtest.h>

#include "career_test_support.h"
#include "careers/save_database.h"

namespace kvn::careers {
namespace {

using test::le16;
using test::le32;
using test::Row;
using testing::table;

// The result holds views into `bytes`, so callers keep the string in a variable that outlives the
// database; a temporary would leave the tables dangling.
Result<SaveDatabase> decode(std::string_view bytes) { return read_save_databases(bytes, career_schema()); }

TEST(SaveDatabase, FileWithoutSignatureDecodesToNothing) {
  // The length field at offset 8 follows an 8-byte signature, so the 7-byte string can never hold
  // one. Finding no signature is a success with no tables, not an error.
  for (std::string bytes : {std::string(), std::string("DB\0\x08\0\0\0", 7), std::string(4096, 'D')}) {
    auto db = decode(bytes);
    ASSERT_TRUE(db) << db.error();
    EXPECT_TRUE(db->empty());
  }
}

TEST(SaveDatabase, FindsTheSignatureAtAnyOffsetAmongLookalikes) {
  const std::string db = test::save_database({table("teams", {{{"teamid", 3}}})});
  // Runs of the signature's first letter and near misses before it.
  for (std::size_t prefix = 0; prefix < 200; ++prefix) {
    // With a near miss in front, the real signature begins right where the lookalike breaks off:
    // prefix 3 puts the database at 3 + 7 = 10. A scan that skipped a full signature's length
    // after a failed match would step over its first byte.
    std::string bytes = std::string(prefix, 'D') + (prefix % 3 == 0 ? std::string("DB\0\x08\0\0\0", 7) : "") + db;
    auto decoded = decode(bytes);
    ASSERT_TRUE(decoded) << prefix << ": " << decoded.error();
    auto rows = save_table_rows(*decoded, "teams");
    ASSERT_EQ(rows.size(), 1u) << prefix;
    EXPECT_EQ(read_save_int_field(rows[0], "teamid"), 3);
  }
}

TEST(SaveDatabase, DecodesKnownTablesUnderTheirNames) {
  std::string bytes = "prefix" + test::save_database({table("teams", {{{"teamid", 1}, {"teamname", "Ardmore"}},
                                                                         {{"teamid", 5}, {"teamname", "Claymoor"}}}),
                                                         table("leagues", {{{"leagueid", 13}, {"leaguename", "Premier League"}}})}) +
                      "suffix";
  auto db = decode(bytes);
  ASSERT_TRUE(db) << db.error();
  ASSERT_EQ(db->size(), 2u);
  const SaveTable& teams = db->at("teams");
  EXPECT_EQ(teams.rowCount, 2u);
  // `rows` spans exactly rowCount * recordSize bytes, with no header or trailer in it.
  EXPECT_EQ(teams.rows.size(), 2u * teams.recordSize);
  EXPECT_EQ(teams.fields.size(), 2u);  // the leading unknown field is dropped
  // A field's value is its raw bits plus valueOffset, so an offset of 1 means that raw 0 reads as
  // team 1.
  EXPECT_EQ(teams.fields.at("teamid").valueOffset, 1);
  EXPECT_EQ(teams.fields.at("teamname").kind, FieldKind::text);
  // The records are a view into the save's own bytes.
  EXPECT_GE(teams.rows.data(), bytes.data());
  EXPECT_LE(teams.rows.data() + teams.rows.size(), bytes.data() + bytes.size());
  auto rows = save_table_rows(*db, "teams");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(read_save_int_field(rows[1], "teamid"), 5);
  EXPECT_EQ(read_save_string_field(rows[1], "teamname"), "Claymoor");
  // A table the save does not have gives an empty row list, so callers need no check for its
  // presence.
  EXPECT_TRUE(save_table_rows(*db, "career_users").empty());
}

// A database of one known table (teams) whose bytes a case then damages.
struct Damage {
  const char* what;
  std::string bytes;
  std::string message;
};

// Takes the bytes by value, so each case damages its own copy and `good` stays whole for the next
// one. `at` must not lie past the end, or replace throws.
std::string with_u32(std::string bytes, std::size_t at, std::uint32_t value) {
  bytes.replace(at, 4, le32(value));
  return bytes;
}

TEST(SaveDatabase, DamagedDatabasesAndKnownTablesFailWithTheirMessages) {
  // Two messages split the failures: `base` when the database's own length cannot be read, is too
  // small or runs past the file, `tbl` for anything wrong inside a database whose length was
  // accepted.
  const std::string base = std::string(kDatabaseDamaged), tbl = std::string(kTableDamaged);
  const std::string sig = test::database_signature();
  const std::string good = test::save_database({table("teams", {{{"teamid", 1}}})});
  // Layout of `good`: directory entry 0 at 24, table at 36 (t = 1), its
  // first descriptor at 36 + 36.
  const std::size_t t0 = 36;
  // Offsets within a database: length at 8, table count at 16, then from 24 one 8-byte entry per
  // table, a 4-byte id and a u32 table offset. Length 12 just covers the length field and gets as
  // far as the table count; length 8 does not. Length 27 cuts entry 0 (24 to 31) and length 35
  // cuts entry 1 (32 to 39). Where a case shortens `good` and also patches the length at 8, the
  // database fits the file again and the failure moves inside. The same t0 + 24 bytes give `base`
  // unpatched and `tbl` patched.
  const Damage cases[] = {
      {"signature in the last 11 bytes", "xx" + sig + "abc", base},
      {"length runs past the end", with_u32(good, 8, static_cast<std::uint32_t>(good.size() + 1)), base},
      {"length 8", sig + le32(8) + std::string(20, '\0'), base},
      {"length 12", sig + le32(12) + std::string(20, '\0'), tbl},
      {"length 19", sig + le32(19) + std::string(20, '\0'), tbl},
      {"4097 tables", sig + le32(40) + le32(0) + le32(4097) + std::string(20, '\0'), tbl},
      {"directory entry outside the database", sig + le32(27) + le32(0) + le32(1) + std::string(8, '\0'), tbl},
      {"second directory entry outside", sig + le32(35) + le32(0) + le32(2) + le32(0) + "none" + le32(0) + "abc", tbl},
      {"table id not UTF-8", sig + le32(36) + le32(0) + le32(1) + le32(0) + "\xff\xfe\xfd\xfc" + le32(0) + le32(0), tbl},
      {"known table's offset outside", sig + le32(31) + le32(0) + le32(1) + le32(0) + "lyxL" + std::string(3, '\0'), tbl},
      {"known table's header outside", with_u32(good, 28, 0xfffff000), tbl},
      {"database cut short of its length", good.substr(0, t0 + 24), base},
      {"header's field count at the database end", with_u32(good.substr(0, t0 + 24), 8, t0 + 24), tbl},
      {"header ends before the record size", with_u32(good.substr(0, t0 + 7), 8, t0 + 7), tbl},
      {"descriptor bits beyond the record", with_u32(good, t0 + 36 + 4, 8 * 5), tbl},
      {"descriptor outside", with_u32(good.substr(0, t0 + 40), 8, static_cast<std::uint32_t>(t0 + 40)), tbl},
      {"records outside", with_u32(good.substr(0, good.size() - 1), 8, static_cast<std::uint32_t>(good.size() - 1)), tbl},
  };
  for (const Damage& c : cases) {
    auto db = decode(c.bytes);
    // Stops before error() is read from a database that decoded after all.
    ASSERT_FALSE(db) << c.what;
    EXPECT_EQ(db.error(), c.message) << c.what;
  }
}

TEST(SaveDatabase, UnknownTablesAreNeverLookedAt) {
  const std::string sig = test::database_signature();
  // Two unknown entries pointing far outside; 4096 tables are allowed.
  std::string unknown = test::save_database({}, {{"abcd", 0xffffff00}, {"\x01\x02\x03\x04", 0x7fffffff}});
  auto db = decode(unknown);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(db->empty());

  // The length is 24 bytes of header, 8 for each of the 4096 entries and 4 after the directory: 28
  // + 32768 = 32796, exactly the size of the string built here. One more table is refused in the
  // damage cases.
  std::string many = sig + le32(28 + 8 * 4096) + le32(0) + le32(4096) + le32(0);
  // Following any of these offsets would leave the database, so success proves that unknown
  // entries are passed over before their offset is used.
  for (int e = 0; e < 4096; ++e) many += "none" + le32(0xffffffff);
  many += le32(0);
  auto full = decode(many);
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE(full->empty());
}

TEST(SaveDatabase, RecordSizeZeroSkipsTheTable) {
  test::TablePlan teams = table("teams", {{{"teamid", 1}}});
  // With size 0 the header still claims three rows but there are no record bytes behind them. The
  // table is left out without an error, and decoding has to go on to the leagues table that
  // follows.
  teams.recordSize = 0;
  teams.columns.clear();
  teams.rawRecords = "";
  teams.rowCount = 3;
  const std::string bytes = test::save_database({teams, table("leagues", {{{"leagueid", 2}}})});
  auto db = decode(bytes);
  ASSERT_TRUE(db) << db.error();
  EXPECT_FALSE(db->contains("teams"));
  EXPECT_TRUE(db->contains("leagues"));
}

TEST(SaveDatabase, LaterDatabasesAndEntriesReplaceEarlierTables) {
  std::string first = test::save_database({table("career_users", {{{"clubteamid", 10}}})});
  // The second database holds the same table twice. Both rules meet here: a later database
  // replaces an earlier one's table, and within one database the later entry wins.
  std::string second = test::save_database(
      {table("career_users", {{{"clubteamid", 20}}}), table("career_users", {{{"clubteamid", 30}}, {{"clubteamid", 31}}})});
  const std::string bytes = std::string(100, '\0') + first + "gap" + second;  // the tables view into it
  auto db = decode(bytes);
  ASSERT_TRUE(db) << db.error();
  auto rows = save_table_rows(*db, "career_users");
  // Two rows, not four: a table is replaced as a whole and its rows are never merged with those of
  // 10 or 20.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(read_save_int_field(rows[0], "clubteamid"), 30);
}

// Entries that share a table offset: each is decoded once, yet the result is
// what decoding entry by entry gives: the last entry of a name wins, even
// when the entries alternate between two offsets, and two known ids at one
// offset each get the table under their own names.
TEST(SaveDatabase, EntriesSharingATableOffset) {
  const test::TablePlan first = table("teams", {{{"teamid", 1}}});
  const test::TablePlan second = table("teams", {{{"teamid", 2}}, {{"teamid", 3}}});
  // Directory offsets count from the start of the first table, so that one is at 0 and the second
  // begins where the first one's bytes end.
  const std::uint32_t second_at = static_cast<std::uint32_t>(test::table_bytes(first).size());
  std::vector<test::DirectoryEntry> entries;
  // Even entries point at the second table and odd ones at the first. The last, 3999, is odd, so
  // the first table with its single row must win. Remembering just the previous offset would not
  // help here, since neighbours always differ.
  for (int e = 0; e < 4000; ++e) entries.push_back({first.id, e % 2 == 0 ? second_at : 0u});
  const std::string alternating = test::save_database({first, second}, entries);
  auto db = decode(alternating);
  ASSERT_TRUE(db) << db.error();
  auto rows = save_table_rows(*db, "teams");
  ASSERT_EQ(rows.size(), 1u);  // the last entry points at the first table
  EXPECT_EQ(read_save_int_field(rows[0], "teamid"), 1);

  // One more entry turns the outcome around. A decoder that kept a table's result but not the
  // order of its entries would still answer with the first table.
  entries.push_back({first.id, second_at});
  // This needs its own string, because the tables in `db` still view the earlier one until the
  // assignment below.
  const std::string ending_on_second = test::save_database({first, second}, entries);
  db = decode(ending_on_second);
  ASSERT_TRUE(db) << db.error();
  rows = save_table_rows(*db, "teams");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(read_save_int_field(rows[1], "teamid"), 3);

  // The leagues id at the teams table's offset: that table under both names,
  // each with its own schema's fields.
  const std::string shared = test::save_database({first}, {{table("leagues", {}).id, 0}});
  db = decode(shared);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->contains("teams") && db->contains("leagues"));
  EXPECT_EQ(db->at("teams").rows, db->at("leagues").rows);
  EXPECT_TRUE(db->at("teams").fields.contains("teamid"));
  // The descriptors are matched against the schema of the name in the entry, so the teamid column
  // is unknown to leagues and dropped there, although the record bytes are shared.
  EXPECT_FALSE(db->at("leagues").fields.contains("teamid"));
}

TEST(SaveDatabase, DescriptorsOfUnknownOrNonUtf8IdsAreDropped) {
  // Without leading bits teamid starts at bit 0, so the columns added below, each 8 bits from bit
  // 0, overlap it. Overlapping fields are accepted.
  test::TablePlan teams = table("teams", {{{"teamid", 7}}}, {.leadingBits = 0});
  // In a descriptor an id that is not UTF-8 only loses that column. In the directory the same
  // bytes fail the database.
  teams.columns.push_back(test::ColumnPlan{"", "\xff\xfe\xfd\xfc", 1, 0, 8, 0});
  teams.columns.push_back(test::ColumnPlan{"", "zzzz", 1, 0, 8, 0});
  teams.columns.push_back(test::ColumnPlan{"", "AUsv", 0, 0, 8, 0});  // teamname over the same bits
  const std::string bytes = test::save_database({teams});
  auto db = decode(bytes);
  ASSERT_TRUE(db) << db.error();
  const SaveTable& t = db->at("teams");
  // teamid and teamname remain; the two columns with unusable ids are gone and the table still
  // decodes.
  EXPECT_EQ(t.fields.size(), 2u);
  EXPECT_EQ(t.fields.at("teamname").kind, FieldKind::text);
}

// A table over raw records with hand-placed descriptors.
SaveDatabase raw_table(std::string records, std::uint32_t record_size, std::uint16_t rows,
                       std::vector<test::ColumnPlan> columns, std::string& keep) {
  test::TablePlan plan;
  plan.id = "mPrV";  // career_users
  plan.columns = std::move(columns);
  plan.recordSize = record_size;
  plan.rawRecords = std::move(records);
  plan.rowCount = rows;
  // The bytes go into the caller's string because the returned tables view them. `keep` must
  // outlive the result and must not be changed while it is in use.
  keep = test::save_database({plan});
  auto db = read_save_databases(keep, career_schema());
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and an
  // empty database returned. The caller's row count check then stops its test.
  EXPECT_TRUE(db) << db.error();
  return db ? std::move(*db) : SaveDatabase{};
}

TEST(SaveFields, IntegersAreReadLeastSignificantBitFirst) {
  std::string keep;
  // seasoncount (offset 0) 3 bits at bit 6; clubteamid (offset -1) 32 bits at 7;
  // userid (offset -1) 1 bit at 0; leagueid 0 bits; wage 33 bits.
  std::string record = std::string("\xc0\x01", 2) + std::string("\x00\x00\x00\x00", 4) + std::string(2, '\0');
  // clubteamid: bits 7..38 hold 0x89abcdef.
  std::uint64_t value = 0x89abcdefull << 7;
  std::string second(8, '\0');
  // Writes the value with its low byte first. Shifted by 7, the 32 bits touch five bytes, 0 to 4,
  // so reading just four bytes would lose the top bits.
  for (int k = 0; k < 8; ++k) second[k] = static_cast<char>(value >> (8 * k) & 0xff);
  // A column lists its id, its kind, its first bit and its width in bits. Both records are 8
  // bytes, and each column applies to both rows.
  SaveDatabase db = raw_table(record + second, 8, 2,
                              {{"", "CXJt", 1, 6, 3, 0},
                               {"", "NTyS", 1, 7, 32, 0},
                               {"", "uipx", 7, 0, 1, 0},
                               {"", "aQrQ", 1, 8, 0, 0},
                               {"", "cmGX", 1, 8, 33, 0},
                               {"", "HdeP", 4, 0, 32, 0}},
                              keep);
  auto rows = save_table_rows(db, "career_users");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(read_save_int_field(rows[0], "seasoncount"), 7);  // (0x01C0 >> 6) & 7
  EXPECT_EQ(read_save_int_field(rows[0], "userid"), -1);      // raw 0 plus -1
  // The result, 2309737966, is above the largest signed 32-bit value, so it must be widened
  // without sign before the offset is added.
  EXPECT_EQ(read_save_int_field(rows[1], "clubteamid"), 0x89abcdefll - 1);
  EXPECT_FALSE(read_save_int_field(rows[0], "leagueid"));  // width 0
  // Bits 8 to 40 lie within the 64-bit record, so it is the width that is refused, not the
  // record's end. Such a column does not fail the table; its value is merely absent.
  EXPECT_FALSE(read_save_int_field(rows[0], "wage"));      // width 33
  EXPECT_FALSE(read_save_int_field(rows[0], "firstname")); // floating point
  EXPECT_FALSE(read_save_string_field(rows[0], "seasoncount"));  // an integer, not a text
  EXPECT_FALSE(read_save_int_field(rows[0], "surname"));   // not in this table
  // The index is checked when the field is read, so a row made by hand beyond the last one gives
  // nothing and does not read past the records.
  EXPECT_FALSE(read_save_int_field(SaveRow{rows[0].table, 2}, "seasoncount"));  // past the rows
}

TEST(SaveFields, TextsAreByteAlignedAndTrimmed) {
  std::string keep;
  // "\xff" and "ab" are separate literals because a hex escape takes all hex digits that follow,
  // and a and b are hex digits. The parts add up to 11 + 5 + 8 + 3 + 5 = 32 bytes.
  std::string record = std::string("  Jos\xc3\xa9 \0zz", 11) + std::string(5, '\0') + "ABCDEFGH" + "\xff" "ab" + std::string(5, ' ');
  // firstname 11 bytes at 0, surname 5 NUL bytes at 11, commonname 8 bytes
  // without NUL at 16, agentname 3 bytes of bad UTF-8 at 24, seasoncount
  // text at bit 4.
  SaveDatabase db = raw_table(record, static_cast<std::uint32_t>(record.size()), 1,
                              {{"", "HdeP", 0, 0, 88, 0},
                               {"", "rREd", 0, 88, 40, 0},
                               {"", "xnfZ", 0, 128, 64, 0},
                               {"", "zvSh", 0, 192, 24, 0},
                               {"", "GzsD", 0, 4, 8, 0}},
                              keep);
  auto rows = save_table_rows(db, "career_users");
  ASSERT_EQ(rows.size(), 1u);
  // The text stops at the NUL, which drops "zz", and then loses the spaces on both sides.
  EXPECT_EQ(read_save_string_field(rows[0], "firstname"), "Jos\xc3\xa9");
  // A column full of NULs is an empty text, not a missing one. The manager's name depends on that
  // difference.
  EXPECT_EQ(read_save_string_field(rows[0], "surname"), "");
  // Without a NUL the column's width ends the text, so nothing of the next column at byte 24 may
  // show up.
  EXPECT_EQ(read_save_string_field(rows[0], "commonname"), "ABCDEFGH");
  EXPECT_EQ(read_save_string_field(rows[0], "agentname"), "\xef\xbf\xbd" "ab");
  EXPECT_FALSE(read_save_string_field(rows[0], "playertype"));
}

TEST(CareerUser, ReadsClubLeagueAndManagerOfRowZero) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::optional<std::int64_t> club, league;
    std::optional<std::string> manager;
  };
  // A common name that is not empty wins over first name and surname. Otherwise those two are
  // joined with a space, which is left out when the surname is empty. Two empty names still give
  // "", but a missing column gives no manager at all. A club of -1 (raw 0) and a league of 0 both
  // mean none. Rows after the first are ignored: club 6 and "Other" must not appear.
  const Case cases[] = {
      {"common name wins",
       {{{"clubteamid", 1}, {"leagueid", 13}, {"commonname", "Ned"}, {"firstname", "Edmund"}, {"surname", "Halloway"}}},
       1, 13, "Ned"},
      {"first and surname", {{{"commonname", ""}, {"firstname", "Edmund"}, {"surname", "Halloway"}}}, {}, {}, "Edmund Halloway"},
      {"first name alone", {{{"commonname", ""}, {"firstname", "Edmund"}, {"surname", ""}}}, {}, {}, "Edmund"},
      {"both names empty", {{{"firstname", ""}, {"surname", ""}}}, {}, {}, ""},
      {"one name missing", {{{"firstname", "Edmund"}}}, {}, {}, std::nullopt},
      {"club raw 0 and league 0", {{{"clubteamid", -1}, {"leagueid", 0}}}, {}, {}, std::nullopt},
      {"only row 0", {{{"clubteamid", 5}}, {{"clubteamid", 6}, {"commonname", "Other"}}}, 5, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string keep = test::save_database({table("career_users", c.rows)});
    auto db = decode(keep);
    ASSERT_TRUE(db) << db.error();
    CareerUser user = read_career_user(*db);
    EXPECT_EQ(user.clubId, c.club) << c.what;
    EXPECT_EQ(user.leagueId, c.league) << c.what;
    EXPECT_EQ(user.manager, c.manager) << c.what;
  }
  // Without a career_users table all three members are unset, and the call itself does not fail.
  CareerUser none = read_career_user(SaveDatabase{});
  EXPECT_FALSE(none.clubId || none.leagueId || none.manager);
}

TEST(Directories, LaterRowsReplaceAndRowsWithoutIdOrNameAreSkipped) {
  // Team 1 appears twice and its second name must replace the first. Team 3 has an empty name,
  // which still counts as a name, so its row is kept.
  std::string keep = test::save_database(
      {table("teams", {{{"teamid", 1}, {"teamname", "Ardmore"}},
                       {{"teamid", 1}, {"teamname", "Ardmore FC"}},
                       {{"teamid", 3}, {"teamname", ""}}}),
       table("leagues", {{{"leagueid", 13}, {"leaguename", "Premier League"}, {"countryid", 14}, {"level", 1}},
                         {{"leagueid", 14}, {"leaguename", "Championship"}, {"countryid", 14}, {"level", 2}}})});
  auto db = decode(keep);
  ASSERT_TRUE(db) << db.error();
  TeamNames teams = team_name_directory(*db);
  EXPECT_EQ(teams.size(), 2u);
  EXPECT_EQ(teams.at(1), "Ardmore FC");
  EXPECT_EQ(teams.at(3), "");
  Leagues leagues = league_directory(*db);
  ASSERT_EQ(leagues.size(), 2u);
  EXPECT_EQ(leagues.at(13).name, "Premier League");
  EXPECT_EQ(leagues.at(13).countryId, 14);
  EXPECT_EQ(leagues.at(14).level, 2);

  // Every row of a table lacks a field its table has no column for.
  std::string bare = test::save_database({table("teams", {{{"teamid", 1}}}), table("leagues", {{{"leaguename", "X"}}})});
  auto no_names = decode(bare);
  ASSERT_TRUE(no_names) << no_names.error();
  EXPECT_TRUE(team_name_directory(*no_names).empty());
  EXPECT_TRUE(league_directory(*no_names).empty());

  std::string unlevelled = test::save_database({table("leagues", {{{"leagueid", 20}, {"leaguename", "Serie A"}}})});
  auto partial = decode(unlevelled);
  ASSERT_TRUE(partial) << partial.error();
  Leagues l = league_directory(*partial);
  // Only id and name are required of a league. A missing country or level reads as 0, so 0 must be
  // taken as unknown.
  EXPECT_EQ(l.at(20).countryId, 0);
  EXPECT_EQ(l.at(20).level, 0);
}

}  // namespace
}  // namespace kvn::careers
