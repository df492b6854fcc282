// The save container: magic, name, career tag and the date block.
#include <gtest/gtest.h>

#include "career_test_support.h"
#include "careers/save_container.h"

namespace kvn::careers {
namespace {

using test::le32;
using testing::table;

// Header bytes up to and including the tag, with a name of length L.
std::string header(const std::string& name, std::string tag = std::string("SaveType_Career\0", 16)) {
  // The name length sits at offset 10 and the name at 18, so the tag starts at 18 + L: for "x" it
  // fills bytes 19 to 34. The two-byte string needs its explicit length, since a plain literal
  // would end at the NUL and shift the fields after it.
  return "HFCHUNKS" + std::string("\x01\x00", 2) + le32(static_cast<std::uint32_t>(name.size())) + le32(0) + name + tag;
}

// A date block at `gap` bytes after the tag holding `value`.
std::string date_block(std::uint32_t value) { return "LTLE" + std::string(26, '\0') + le32(value); }

TEST(SaveContainer, RefusesForeignOrDamagedContainers) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // 15 letters plus the written NUL make 16 bytes. The NUL belongs to the tag, so the length must
  // be given here too.
  const std::string tag("SaveType_Career\0", 16);
  // The cases follow the order of the checks, and the message tells which one refused. Seven bytes
  // cannot hold the magic, so they are no save at all, while 13 bytes with the right magic are a
  // damaged one. "name past the end" claims 10 bytes and supplies 9. "no room for the tag" keeps
  // 18 + 1 + 15 bytes, one short of a whole tag. The last two put a broken database behind a good
  // header, so errors of the table decoder must come through unchanged.
  const Case cases[] = {
      {"7 bytes", "HFCHUNK", "Это не сохранение ZARO."},
      {"empty", "", "Это не сохранение ZARO."},
      {"wrong magic", "HFCHUNKZ" + std::string(40, '\0'), "Это не сохранение ZARO."},
      {"13 bytes", "HFCHUNKS" + std::string(5, '\0'), "Сохранение повреждено."},
      {"name past the end", "HFCHUNKS" + std::string(2, '\0') + le32(10) + le32(0) + "abcdefghi", "Сохранение повреждено."},
      {"huge name length", "HFCHUNKS" + std::string(2, '\0') + le32(0xffffffff) + le32(0), "Сохранение повреждено."},
      {"no room for the tag", header("x").substr(0, 18 + 1 + 15), "Это не сохранение карьеры."},
      {"tournament tag", header("x", std::string("SaveType_Tourn\0\0", 16)), "Это не сохранение карьеры."},
      {"tag without its NUL", header("x", "SaveType_Career_"), "Это не сохранение карьеры."},
      {"tag in lower case", header("x", std::string("savetype_career\0", 16)), "Это не сохранение карьеры."},
      {"damaged database", header("x") + test::database_signature() + le32(8) + std::string(20, '\0'),
       "Повреждённая база в сохранении."},
      {"damaged known table", header("x") + test::database_signature() + le32(12) + std::string(20, '\0'),
       "Повреждённая таблица в сохранении."},
  };
  for (const Case& c : cases) {
    auto save = check_career_save(c.bytes);
    // ASSERT ends the test here, because error() has no meaning on a result that succeeded.
    ASSERT_FALSE(save) << c.what;
    EXPECT_EQ(save.error(), c.message) << c.what;
  }
  // Every single byte of the tag matters.
  for (std::size_t k = 0; k < tag.size(); ++k) {
    std::string changed = tag;
    // Flipping bit 0x20 changes any byte it is applied to: 'S' becomes 's', '_' becomes 0x7f and
    // the closing NUL becomes a space.
    changed[k] = static_cast<char>(changed[k] ^ 0x20);
    auto save = check_career_save(header("name", changed) + std::string(40, '\0'));
    ASSERT_FALSE(save) << k;
    EXPECT_EQ(save.error(), "Это не сохранение карьеры.");
  }
}

TEST(SaveContainer, TakesTheNameFromTheHeader) {
  struct Case {
    std::string raw, name;
  };
  // The raw name ends at its first NUL, then loses white space at both ends, Unicode spaces such
  // as U+2003 included. A byte that is not UTF-8 becomes U+FFFD instead of failing the save.
  const Case cases[] = {
      {"", ""},
      {std::string("  My Career\0\0\0\0", 15), "My Career"},
      {std::string("Career\0junk after", 17), "Career"},
      {"\xe2\x80\x83Карьера\t", "Карьера"},
      {"Bad \xff name", "Bad \xef\xbf\xbd name"},
  };
  for (const Case& c : cases) {
    auto save = check_career_save(header(c.raw));
    ASSERT_TRUE(save) << save.error();
    EXPECT_EQ(save->name, c.name);
    // The bytes end with the tag here. A save without a date block or a database is still
    // accepted, so callers must test hasDate before using the date.
    EXPECT_FALSE(save->hasDate);
    EXPECT_TRUE(save->tables.empty());
  }
}

TEST(SaveContainer, FindsTheDateInTheFirstBlockAfterTheTag) {
  const std::string h = header("c");
  struct Case {
    const char* what;
    std::string bytes;
    bool has_date;
    std::uint32_t year = 0, month = 0, day = 0;
  };
  // A block starting `offset_from_tag` bytes after the tag's first byte.
  auto at = [&](std::size_t offset_from_tag, std::uint32_t value, std::size_t tail) {
    // `h` already covers the tag's 16 bytes, so they come off the padding: 508 gives 492 zero
    // bytes. An offset below 16 would wrap around.
    std::string bytes = h + std::string(offset_from_tag - 16, '\0') + date_block(value) + std::string(tail, '\0');
    return bytes;
  };
  // The value is year * 10000 + month * 100 + day. At T + 508 the four letters end exactly at T +
  // 512; one byte later the block is no longer found. The value lies 30 bytes into the block and
  // ends at 34, so cutting the file at 33 loses the date. Only ranges are checked, years 1990 to
  // 2200 among them, which is why 31 February passes. A first block with a bad value ends the
  // search, even with a good one behind it.
  const Case cases[] = {
      {"right after the tag", h + date_block(20250814), true, 2025, 8, 14},
      {"at T + 508", at(508, 20250814, 600), true, 2025, 8, 14},
      {"at T + 509", at(509, 20250814, 600), false},
      {"value past the end of the file", (h + date_block(20250814)).substr(0, h.size() + 33), false},
      {"value ending at the end of the file", h + date_block(20250814), true, 2025, 8, 14},
      {"31 February", h + date_block(20250231), true, 2025, 2, 31},
      {"month 13 then a good block", h + date_block(20251301) + date_block(20250814), false},
      {"day 0", h + date_block(20250800), false},
      {"before 1990", h + date_block(19891231), false},
      {"year 2201", h + date_block(22010101), false},
      {"year 2200", h + date_block(22001231), true, 2200, 12, 31},
      {"1990-01-01 is 19900101", h + date_block(19900101), true, 1990, 1, 1},
      {"no block", h + std::string(600, '\0'), false},
  };
  for (const Case& c : cases) {
    auto save = check_career_save(c.bytes);
    ASSERT_TRUE(save) << c.what << ": " << save.error();
    EXPECT_EQ(save->hasDate, c.has_date) << c.what;
    if (!c.has_date) continue;
    EXPECT_EQ(save->year, c.year) << c.what;
    EXPECT_EQ(save->month, c.month) << c.what;
    EXPECT_EQ(save->day, c.day) << c.what;
  }
  // A block cut short inside its fields.
  std::string cut = h + "LTLE" + std::string(10, '\0');
  // Only 14 bytes follow the tag, so the value's place at 30 is past the end. That means no date,
  // not a damaged save.
  auto save = check_career_save(cut);
  ASSERT_TRUE(save) << save.error();
  EXPECT_FALSE(save->hasDate);
}

TEST(SaveContainer, DecodesTheTablesOfTheWholeFile) {
  std::string bytes = testing::career_save({table("career_users", {{{"clubteamid", 1}, {"commonname", "Manager"}}})});
  auto save = check_career_save(bytes);
  ASSERT_TRUE(save) << save.error();
  EXPECT_TRUE(save->hasDate);
  EXPECT_EQ(save->name, "Career Mode");
  // The tables are views into `bytes`, which therefore has to stay alive until this read.
  EXPECT_EQ(read_career_user(save->tables).manager, "Manager");
  EXPECT_EQ(save_date_value(*save), 20250814);
}

}  // namespace
}  // namespace kvn::careers
