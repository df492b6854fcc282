// The edition table: the names every later rule relies on.
#include "core/editions.h"

#include <set>

#include <gtest/gtest.h>

namespace kvn::core {
namespace {

TEST(Editions, TableHoldsTheFourEditionsInNumberOrder) {
  struct Row {
    int number;
    const char* code;
    const char* display;
    const char* full;
    const char* exe;
    const char* key;
  };
  // Every column is spelled out so that a changed name in the table fails here. The codes have no
  // space and the display names do, and the settings keys start in lower case.
  const Row rows[] = {
      {0, "ZARO24", "ZARO 24", "OLVO ZARO 24", "ZARO24.exe", "zaro24InstallPath"},
      {1, "ZARO25", "ZARO 25", "OLVO ZARO 25", "ZARO25.exe", "zaro25InstallPath"},
      {2, "ZARO26", "ZARO 26", "OLVO ZARO 26", "ZARO26.exe", "zaro26InstallPath"},
      {3, "ZARO27", "ZARO 27", "OLVO ZARO 27", "ZARO27.exe", "zaro27InstallPath"},
  };
  for (const auto& row : rows) {
    const Edition& e = edition(row.number);
    EXPECT_EQ(e.number, row.number);
    EXPECT_EQ(e.code, row.code);
    EXPECT_EQ(e.display_name, row.display);
    EXPECT_EQ(e.full_name, row.full);
    EXPECT_EQ(e.executable, row.exe);
    EXPECT_EQ(e.settings_key, row.key);
    // Comparing addresses proves two things: edition() hands out the table's own element and not a
    // copy, and edition n sits at index n, so reordering the table breaks this line.
    EXPECT_EQ(&all_editions()[static_cast<std::size_t>(row.number)], &e);
  }
}

TEST(Editions, SteamIdsAreSevenDigitTextsExceptZaro27) {
  std::set<std::string_view> ids;
  for (int n : {0, 1, 2}) {
    std::string_view id = edition(n).steam_app_id;
    // The length is asserted, so a wrong one ends the test before the digits are looked at.
    ASSERT_EQ(id.size(), 7u) << n;
    for (char c : id) EXPECT_TRUE(c >= '0' && c <= '9');
    ids.insert(id);
  }
  // A set drops duplicates, so two editions sharing an id would leave fewer than three.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_TRUE(edition(3).steam_app_id.empty());
}

TEST(Editions, CodesAreMatchedExactly) {
  EXPECT_EQ(edition_number_of_code("ZARO24"), 0);
  EXPECT_EQ(edition_number_of_code("ZARO27"), 3);
  EXPECT_EQ(edition_number_of_code("zaro26"), std::nullopt);
  EXPECT_EQ(edition_number_of_code("ZARO 26"), std::nullopt);
  EXPECT_EQ(edition_number_of_code(""), std::nullopt);
}

TEST(Editions, NewestFirstOrderAndFeeds) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(kEditionsNewestFirst, (std::array<int, 4>{3, 2, 1, 0}));
  EXPECT_FALSE(edition_has_feed(0));
  EXPECT_FALSE(edition_has_feed(1));
  EXPECT_TRUE(edition_has_feed(2));
  EXPECT_TRUE(edition_has_feed(3));
}

}  // namespace
}  // namespace kvn::core
