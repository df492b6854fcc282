// Game file records: JSON form, list equality, lower-cased path indexes and
// the streamed file digest.
#include "gamedata/game_file.h"

#include <gtest/gtest.h>

#include "gamedata/sha256.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::gamedata {
namespace {

using nlohmann::json;

TEST(GameFileJson, WritesKeysInOrderAndLeavesOutAMissingDigest) {
  // A plain nlohmann::json object would sort its keys and put "bytes" first, so comparing the
  // dumped text checks that the order is path, bytes, sha256.
  EXPECT_EQ(game_file_to_json({"Data/a.toc", 12, "ab"}).dump(), R"({"path":"Data/a.toc","bytes":12,"sha256":"ab"})");
  // The size is the largest u64, which a signed or floating-point step on the way would spoil.
  EXPECT_EQ(game_file_to_json({"Data/a.cas", 18446744073709551615ull, std::nullopt}).dump(),
            R"({"path":"Data/a.cas","bytes":18446744073709551615})");
}

TEST(GameFileJson, ReadsTheFormAndRefusesOthers) {
  auto full = game_file_from_json(json::parse(R"({"bytes":3,"path":"x","sha256":"ab"})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (GameFile{"x", 3, "ab"}));
  // Null is accepted on reading and gives no digest, though the writer leaves the key out and does
  // not write null.
  auto null_digest = game_file_from_json(json::parse(R"({"bytes":3,"path":"x","sha256":null})"));
  ASSERT_TRUE(null_digest);
  EXPECT_FALSE(null_digest->sha256);

  struct Row {
    const char* text;
    std::string message;
  };
  // The reader is strict: an unknown key is an error, and 3.0 is refused for bytes although its
  // value is whole, because JSON text with a decimal point is parsed as a float.
  const Row rows[] = {
      {R"({"bytes":3})", "missing field `path`"},
      {R"({"path":"x"})", "missing field `bytes`"},
      {R"({"path":"x","bytes":3,"size":1})", "unknown field `size`"},
      {R"({"path":"x","bytes":-3})", "invalid type for `bytes`: expected an unsigned integer"},
      {R"({"path":"x","bytes":3.0})", "invalid type for `bytes`: expected an unsigned integer"},
      {R"({"path":1,"bytes":3})", "invalid type for `path`: expected a string"},
      {R"({"path":"x","bytes":3,"sha256":1})", "invalid type for `sha256`: expected a string or null"},
      {R"([1])", "invalid type: expected a game file object"},
  };
  for (const Row& row : rows) {
    auto file = game_file_from_json(json::parse(row.text));
    ASSERT_FALSE(file) << row.text;
    EXPECT_EQ(file.error(), row.message) << row.text;
  }
}

// Lists match only with the same records in the same order. The unequal lists differ from a in one
// way each: order, length, digest case, path case, a missing digest or a size. A missing digest is
// a difference, not a wildcard.
TEST(GameFileLists, EqualOnlyPairwiseWithExactDigests) {
  const std::vector<GameFile> a = {{"Data/a.toc", 1, "ab"}, {"Data/b.cas", 2, std::nullopt}};
  EXPECT_TRUE(game_file_lists_equal(a, a));
  EXPECT_FALSE(game_file_lists_equal(a, std::vector<GameFile>{a[1], a[0]}));
  EXPECT_FALSE(game_file_lists_equal(a, std::vector<GameFile>{a[0]}));
  EXPECT_FALSE(game_file_lists_equal(a, std::vector<GameFile>{{"Data/a.toc", 1, "AB"}, a[1]}));
  EXPECT_FALSE(game_file_lists_equal(a, std::vector<GameFile>{{"data/a.toc", 1, "ab"}, a[1]}));
  EXPECT_FALSE(game_file_lists_equal(a, std::vector<GameFile>{{"Data/a.toc", 1, std::nullopt}, a[1]}));
  EXPECT_FALSE(game_file_lists_equal(a, std::vector<GameFile>{a[0], {"Data/b.cas", 3, std::nullopt}}));
}

TEST(GameFileLists, LowerCasedIndexesKeepTheLastRecord) {
  // The first and third paths both become data/b.cas, so the later record must replace the earlier
  // one in both indexes.
  const std::vector<GameFile> files = {{"Data/B.cas", 1, std::nullopt}, {"Data/a.toc", 2, "x"}, {"data/b.CAS", 3, std::nullopt}};
  auto by_path = records_by_lower_path(std::span<const GameFile>(files));
  ASSERT_EQ(by_path.size(), 2u);
  EXPECT_EQ(by_path.begin()->first, "data/a.toc");
  // The index holds pointers into the list, so the list must outlive it and not be resized
  // meanwhile.
  EXPECT_EQ(by_path["data/b.cas"], &files[2]);
  auto sizes = bytes_by_lower_path(std::span<const GameFile>(files));
  EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{{"data/a.toc", 2}, {"data/b.cas", 3}}));
}

TEST(GameFileDigest, StreamsFilesOfAnySize) {
  test::TempDir dir;
  test::write_file(dir / "abc", "abc");
  EXPECT_THAT(game_file_sha256(dir / "abc"),
              SucceedsWith("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  test::write_file(dir / "empty", "");
  EXPECT_THAT(game_file_sha256(dir / "empty"),
              SucceedsWith("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

  // Three and a half pieces of the 1 MiB buffer give the digest of the whole.
  std::string big(3 * 1048576 + 524288, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
  test::write_file(dir / "big", big);
  // The reference digest takes the same bytes in a single update, without the file or its buffer.
  Sha256 whole;
  whole.update(big);
  EXPECT_THAT(game_file_sha256(dir / "big"), SucceedsWith(whole.finish_hex()));

  auto missing = game_file_sha256(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "none").string() + ": No such file or directory (os error 2)");
  auto folder = game_file_sha256(dir.path());
  ASSERT_FALSE(folder);
  // This message has no path in front, unlike the one for the missing file, so a caller that wants
  // the path must add it.
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace kvn::gamedata
