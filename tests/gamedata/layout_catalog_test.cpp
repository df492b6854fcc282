// Layout catalogs and CAS archive paths: index and name rules, the two
// halves kept apart, and one table of refused layouts.
#include "gamedata/layout_catalog.h"

#include <gtest/gtest.h>
#include "support/result_matchers.h"

namespace kvn::gamedata {
namespace {

using nlohmann::json;

// nlohmann::json turns a brace list into an object when each item is a pair that starts with a
// string, so the nested braces give {"installManifest": {"installChunks": chunks}}.
json layout_with(json chunks) { return json{{"installManifest", {{"installChunks", std::move(chunks)}}}}; }
// Both values are json rather than an integer and a string, so that the refusal table can pass
// 3.0, "3" or a numeric name through the same helper. A missing field cannot be expressed here;
// those rows build the object by hand.
json chunk(json index, json name) { return json{{"persistentIndex", std::move(index)}, {"name", std::move(name)}}; }

TEST(LayoutCatalog, MapsIndexesAsUnsigned32BitPatterns) {
  // The file stores signed 32-bit indexes and the catalog keeps the same bits as unsigned: -1
  // becomes 4294967295 and -2147483648 becomes 2147483648. The repeated 7 is accepted because both
  // names are equal, and it leaves one entry.
  auto catalog = build_layout_catalog(layout_with(json::array({
      chunk(2147483647, "win32/loc"),
      chunk(-2147483648ll, "a b"),
      chunk(-1, "ü/ß"),
      chunk(7, "same"),
      chunk(7, "same"),
  })));
  ASSERT_TRUE(catalog) << catalog.error();
  const LayoutCatalog expected = {{7, "same"}, {2147483647u, "win32/loc"}, {2147483648u, "a b"}, {4294967295u, "ü/ß"}};
  EXPECT_EQ(*catalog, expected);
  // An empty array is a valid layout with no catalogs; only a missing or wrongly typed array is
  // refused.
  EXPECT_TRUE(build_layout_catalog(layout_with(json::array()))->empty());
}

TEST(LayoutCatalog, RefusedLayouts) {
  struct Row {
    const char* name;
    json layout;
    std::string message;
  };
  const std::string no_array = "layout.toc has no installChunks array";
  // One message covers a missing index, a wrong type, a value out of signed range and a chunk that
  // is no object at all.
  const std::string bad_index = "Invalid signed catalog index";
  // Each layout breaks one rule. 2147483648 is refused although it would fit an unsigned index,
  // because the input must be signed. The NUL name needs an explicit length of 3, or the string
  // would end after "a". Messages quote the name with escapes, so one backslash is printed as two.
  // Names that differ only in case, "a" and "A", still conflict, and the index is printed as its
  // unsigned pattern in eight hex digits.
  const Row rows[] = {
      {"no manifest", json::object(), no_array},
      {"chunks are an object", json{{"installManifest", {{"installChunks", json::object()}}}}, no_array},
      {"manifest is an array", json{{"installManifest", json::array()}}, no_array},
      {"index 2^31", layout_with(json::array({chunk(2147483648ull, "a")})), bad_index},
      {"index below -2^31", layout_with(json::array({chunk(-2147483649ll, "a")})), bad_index},
      {"whole float index", layout_with(json::array({chunk(3.0, "a")})), bad_index},
      {"text index", layout_with(json::array({chunk("3", "a")})), bad_index},
      {"missing index", layout_with(json::array({json{{"name", "a"}}})), bad_index},
      {"chunk not an object", layout_with(json::array({"a"})), bad_index},
      {"missing name", layout_with(json::array({json{{"persistentIndex", 1}}})), "Missing catalog name"},
      {"name not text", layout_with(json::array({chunk(1, 5)})), "Missing catalog name"},
      {"empty name", layout_with(json::array({chunk(1, "")})), "Unsafe catalog name: \"\""},
      {"trailing slash", layout_with(json::array({chunk(1, "a/")})), "Unsafe catalog name: \"a/\""},
      {"leading slash", layout_with(json::array({chunk(1, "/a")})), "Unsafe catalog name: \"/a\""},
      {"double slash", layout_with(json::array({chunk(1, "a//b")})), "Unsafe catalog name: \"a//b\""},
      {"dot component", layout_with(json::array({chunk(1, "a/./b")})), "Unsafe catalog name: \"a/./b\""},
      {"dot-dot component", layout_with(json::array({chunk(1, "a/../b")})), "Unsafe catalog name: \"a/../b\""},
      {"trailing dot", layout_with(json::array({chunk(1, "a.")})), "Unsafe catalog name: \"a.\""},
      {"trailing space", layout_with(json::array({chunk(1, "a /b")})), "Unsafe catalog name: \"a /b\""},
      {"colon", layout_with(json::array({chunk(1, "a:b")})), "Unsafe catalog name: \"a:b\""},
      {"backslash", layout_with(json::array({chunk(1, "a\\b")})), "Unsafe catalog name: \"a\\\\b\""},
      {"NUL", layout_with(json::array({chunk(1, std::string("a\0b", 3))})), "Unsafe catalog name: \"a\\0b\""},
      {"conflict", layout_with(json::array({chunk(7, "a"), chunk(7, "b")})), "Conflicting catalog index 0x00000007"},
      {"conflict at -1", layout_with(json::array({chunk(-1, "a"), chunk(-1, "A")})), "Conflicting catalog index 0xffffffff"},
  };
  for (const Row& row : rows) {
    auto catalog = build_layout_catalog(row.layout);
    // Stops at the first layout that is wrongly accepted, since there is no error to read from it.
    // A wrong message only fails its own row and the loop goes on.
    ASSERT_FALSE(catalog) << row.name;
    EXPECT_EQ(catalog.error(), row.message) << row.name;
  }
}

TEST(LayoutCatalog, BothHalvesAreBuiltDataFirst) {
  json good = layout_with(json::array({chunk(1, "x")}));
  json bad = layout_with(json::array({chunk(1, "")}));
  EXPECT_THAT(build_layout_catalogs(bad, &bad), FailsWith("Unsafe catalog name: \"\""));
  // A patch layout that is given must be valid. Only a null pointer means that there is no patch,
  // and then the patch half stays empty.
  const json no_chunks = json::object();
  EXPECT_THAT(build_layout_catalogs(good, &no_chunks), FailsWith("layout.toc has no installChunks array"));
  auto only_data = build_layout_catalogs(good, nullptr);
  ASSERT_TRUE(only_data);
  EXPECT_FALSE(only_data->patch);
}

TEST(CasArchivePath, LooksUpTheHalfThatThePatchFlagNames) {
  // Index 3 exists in both halves under different names, 42 only in the data half and 9 only in
  // the patch half, so a lookup in the wrong half shows up.
  json data = layout_with(json::array({chunk(42, "win32/data"), chunk(3, "data3")}));
  json patch = layout_with(json::array({chunk(3, "win32"), chunk(9, "patch9")}));
  auto catalogs = build_layout_catalogs(data, &patch);
  ASSERT_TRUE(catalogs) << catalogs.error();

  // The fields are catalog index, offset, size, CAS number and patch flag. The number is padded to
  // at least two digits: 3 gives cas_03, 120 stays cas_120.
  EXPECT_THAT(cas_archive_path(*catalogs, {3, 0, 0, 3, true}), SucceedsWith("Patch/Win32/win32/cas_03.cas"));
  EXPECT_THAT(cas_archive_path(*catalogs, {3, 0, 0, 120, true}), SucceedsWith("Patch/Win32/win32/cas_120.cas"));
  EXPECT_THAT(cas_archive_path(*catalogs, {3, 0, 0, 99, false}), SucceedsWith("Data/Win32/data3/cas_99.cas"));
  EXPECT_THAT(cas_archive_path(*catalogs, {42, 0, 0, 1, false}), SucceedsWith("Data/Win32/win32/data/cas_01.cas"));
  // There is no fallback to the other half: 9 is known to the patch only, and 42 (0x2a) to the
  // data only.
  EXPECT_THAT(cas_archive_path(*catalogs, {9, 0, 0, 1, false}), FailsWith("Unknown Data catalog 0x00000009"));
  EXPECT_THAT(cas_archive_path(*catalogs, {42, 0, 0, 1, true}), FailsWith("Unknown Patch catalog 0x0000002a"));

  auto data_only = build_layout_catalogs(data, nullptr);
  ASSERT_TRUE(data_only) << data_only.error();
  // Without a patch half the message names the missing layout file rather than an unknown catalog.
  EXPECT_THAT(cas_archive_path(*data_only, {42, 0, 0, 1, true}),
              FailsWith("CAS location requires missing Patch/layout.toc"));

  auto empty = build_layout_catalogs(layout_with(json::array()), nullptr);
  ASSERT_TRUE(empty) << empty.error();
  // Index 0 gets no special treatment; in an empty catalog it is as unknown as any other.
  EXPECT_THAT(cas_archive_path(*empty, {0, 0, 0, 1, false}), FailsWith("Unknown Data catalog 0x00000000"));
}

}  // namespace
}  // namespace kvn::gamedata
