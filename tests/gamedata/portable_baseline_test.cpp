// Portable baselines: record rules, the case-insensitive fingerprint and the
// baseline comparison's difference lines.
#include "gamedata/portable_baseline.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/text.h"
#include "gamedata/sha256.h"
#include "support/result_matchers.h"

namespace kvn::gamedata {
namespace {

// The parentheses matter: with braces the 64 would be taken as a character and the string would
// have two characters instead of 64.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// The smallest valid baseline: the executable and both layouts.
std::vector<GameFile> minimal() {
  // Tests address these records by position: 0 is the executable, 1 the data layout, 2 the patch
  // layout. Each record holds path, size and an optional digest, and all three here need one.
  return {{"ZARO26.exe", 10, kDigestA}, {"Data/layout.toc", 20, kDigestA}, {"Patch/layout.toc", 30, kDigestB}};
}

// Appends, so after minimal() the first added record has position 3. Both lists are taken by value
// and the caller's are left alone.
std::vector<GameFile> with(std::vector<GameFile> files, std::vector<GameFile> more) {
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

TEST(PortableBaseline, KeysAreLowerCasedPathsReferencingTheRecords) {
  // Archives with the extensions .cas and .sb carry no digest. The list is a named variable
  // because the baseline points into it.
  const auto files = with(minimal(), {{"Data/Win32/Ü.CAS", 1, std::nullopt}, {"patch/x.Sb", 2, std::nullopt}});
  auto baseline = build_portable_baseline(files);
  ASSERT_TRUE(baseline) << baseline.error();
  std::vector<std::string> keys;
  // Iteration runs in the order of the lower-cased keys, so the executable, first in the list,
  // comes out last.
  for (const auto& [key, record] : *baseline) keys.push_back(key);
  // Lower-casing touches ASCII letters only: "Ü" keeps its case while ".CAS" becomes ".cas".
  EXPECT_EQ(keys, (std::vector<std::string>{"data/layout.toc", "data/win32/Ü.cas", "patch/layout.toc", "patch/x.sb",
                                            "zaro26.exe"}));
  // The value is the address of the caller's own record, not of a copy. The list must therefore
  // outlive the baseline and must not be resized while it is in use.
  EXPECT_EQ(baseline->at("data/win32/Ü.cas"), &files[3]);
}

TEST(PortableBaseline, RefusedLists) {
  // The path after this prefix is quoted as the caller wrote it, not as the lower-cased key.
  const std::string entry = "Invalid or duplicate prepared baseline entry: ";
  struct Row {
    const char* name;
    std::vector<GameFile> files;
    std::string message;
  };
  // A digest is required for .toc, .cat and the executable and refused for .cas and .sb. Order
  // matters where a list breaks several rules: a lone executable without a digest is reported as a
  // bad entry, so record checks precede the search for the layouts; a list with neither executable
  // nor patch layout reports the executable; and with both layouts gone the data layout is named.
  // The missing-layout messages use the lower-cased key.
  const Row rows[] = {
      {"empty", {}, "Invalid prepared game baseline size"},
      {"case duplicate", with(minimal(), {{"data/LAYOUT.toc", 20, kDigestA}}), entry + "data/LAYOUT.toc"},
      {"both executables", with(minimal(), {{"ZARO27.exe", 1, kDigestA}}), "Prepared baseline must name exactly one game executable"},
      {"no executable", {{"Data/layout.toc", 20, kDigestA}}, "Prepared baseline must name exactly one game executable"},
      {"no patch layout", {{"ZARO26.exe", 10, kDigestA}, {"Data/layout.toc", 20, kDigestA}},
       "Missing prepared baseline: patch/layout.toc"},
      {"no layouts", {{"ZARO26.exe", 10, kDigestA}}, "Missing prepared baseline: data/layout.toc"},
      {"cas with digest", with(minimal(), {{"Data/a.cas", 1, kDigestA}}), entry + "Data/a.cas"},
      {"sb with digest", with(minimal(), {{"Data/a.sb", 1, kDigestA}}), entry + "Data/a.sb"},
      {"toc without digest", with(minimal(), {{"Data/a.toc", 1, std::nullopt}}), entry + "Data/a.toc"},
      {"cat without digest", with(minimal(), {{"Patch/a.cat", 1, std::nullopt}}), entry + "Patch/a.cat"},
      {"executable without digest", {{"ZARO26.exe", 10, std::nullopt}}, entry + "ZARO26.exe"},
      {"digest of 63", with(minimal(), {{"Data/a.toc", 1, std::string(63, 'a')}}), entry + "Data/a.toc"},
      {"digest beyond f", with(minimal(), {{"Data/a.toc", 1, std::string(63, 'a') + "g"}}), entry + "Data/a.toc"},
      {"backslash", with(minimal(), {{"Data\\a.cas", 1, std::nullopt}}), entry + "Data\\a.cas"},
      {"dot-dot", with(minimal(), {{"Data/../a.cas", 1, std::nullopt}}), entry + "Data/../a.cas"},
      {"component ending in a dot", with(minimal(), {{"Data/x./a.cas", 1, std::nullopt}}), entry + "Data/x./a.cas"},
      {"component ending in a blank", with(minimal(), {{"Data/x /a.cas", 1, std::nullopt}}), entry + "Data/x /a.cas"},
      {"doubled slash", with(minimal(), {{"Data//a.cas", 1, std::nullopt}}), entry + "Data//a.cas"},
      {"text file at the top", with(minimal(), {{"readme.txt", 1, std::nullopt}}), entry + "readme.txt"},
      {"ini under data", with(minimal(), {{"Data/locale.ini", 1, kDigestA}}), entry + "Data/locale.ini"},
      {"executable in a folder", with(minimal(), {{"Data/ZARO26.exe", 1, kDigestA}}), entry + "Data/ZARO26.exe"},
  };
  for (const Row& row : rows) {
    auto baseline = build_portable_baseline(row.files);
    ASSERT_FALSE(baseline) << row.name;
    EXPECT_EQ(baseline.error(), row.message) << row.name;
  }
}

TEST(PortableBaseline, SizeLimitIsTwoHundredThousandAndOne) {
  // The current size serves as file name, starting with Data/3.cas, so no path repeats and only
  // the count can decide. The filled list holds exactly the maximum and passes.
  std::vector<GameFile> files = minimal();
  while (files.size() < kPortableBaselineMaxRecords) files.push_back({fmt::format("Data/{}.cas", files.size()), 1, std::nullopt});
  EXPECT_TRUE(build_portable_baseline(files));
  // One record more is refused. Its name is new as well, so the failure cannot come from a
  // duplicate.
  files.push_back({"Data/last.cas", 1, std::nullopt});
  EXPECT_THAT(build_portable_baseline(files), FailsWith("Invalid prepared game baseline size"));
}

TEST(PortableBaseline, UpperCaseDigestsAreAccepted) {
  // Hex digits may have either case, while the "g" in the refusal table is out of range.
  EXPECT_TRUE(build_portable_baseline(with(minimal(), {{"Data/a.toc", 1, std::string(64, 'F')}})));
}

TEST(SafePathText, Rules) {
  // Blanks and dots are fine inside a component, and so are letters beyond ASCII. Only a component
  // that ends in one of the two is refused.
  for (const char* ok : {"Data/a b/c.toc", "Data/ключ.cas", "a", "a.b/c"}) EXPECT_TRUE(is_safe_path_text(ok)) << ok;
  // The items are std::string so that the NUL case can carry its length. The bytes c2 80 and c2 9f
  // encode U+0080 and U+009F, the two ends of the second control range, and a lone ff is not valid
  // UTF-8.
  for (std::string bad : {std::string(), std::string("/a"), std::string("a/"), std::string("a//b"), std::string("."),
                          std::string("a/./b"), std::string("a/.."), std::string("a./b"), std::string("a /b"),
                          std::string("a:b"), std::string("a\\b"), std::string("a\0b", 3), std::string("a\x1f"),
                          std::string("a\x7f"), std::string("a\xc2\x80"), std::string("a\xc2\x9f"), std::string("a<"),
                          std::string("a>"), std::string("a\""), std::string("a|"), std::string("a?"), std::string("a*"),
                          std::string("a\xff")})
    EXPECT_FALSE(is_safe_path_text(bad)) << bad;
  EXPECT_TRUE(is_safe_path_text("a\xc2\xa0"));  // U+00A0 is not a control character
}

TEST(PortableFingerprint, IgnoresOrderAndLetterCaseOfPathsAndDigests) {
  const std::vector<GameFile> files = with(minimal(), {{"Data/Win32/a.toc", 5, std::string(64, 'c')}, {"Data/b.cas", 7, std::nullopt}});
  auto fingerprint = portable_index_fingerprint(files);
  ASSERT_TRUE(fingerprint) << fingerprint.error();

  // Reverses the list and then upper-cases every path and digest; these paths are plain ASCII, so
  // the keys stay the same.
  std::vector<GameFile> shuffled(files.rbegin(), files.rend());
  for (GameFile& f : shuffled) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : f.path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (f.sha256)
      for (char& c : *f.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_THAT(portable_index_fingerprint(shuffled), SucceedsWith(*fingerprint));

  std::vector<GameFile> resized = files;
  // Position 4 is Data/b.cas, which has no digest, so its size is the only thing that changes the
  // fingerprint.
  resized[4].bytes = 8;
  EXPECT_THAT(portable_index_fingerprint(resized), SucceedsWith(::testing::Ne(*fingerprint)));

  // The framing: tag, 0, then key, 0, size (u64 little-endian), lower-cased digest, 0 per entry.
  Sha256 expected;
  expected.update("KVN-ZARO26-PORTABLE-INDEX-v1");
  expected.update_byte(0);
  std::vector<GameFile> sorted = files;
  // Sorting must use the lower-cased path. By raw bytes "Data/Win32/a.toc" would precede
  // "Data/b.cas", since "W" is below "b"; lower-cased, "w" comes after it.
  std::sort(sorted.begin(), sorted.end(),
            [](const GameFile& a, const GameFile& b) { return core::ascii_lower(a.path) < core::ascii_lower(b.path); });
  for (const GameFile& f : sorted) {
    expected.update(core::ascii_lower(f.path));
    expected.update_byte(0);
    expected.update_u64_le(f.bytes);
    // The digests in this list are already lower case and go in unchanged. A record without one
    // adds nothing between its size and the closing 0.
    if (f.sha256) expected.update(*f.sha256);
    expected.update_byte(0);
  }
  EXPECT_EQ(*fingerprint, expected.finish_hex());

  EXPECT_THAT(portable_index_fingerprint(std::vector<GameFile>{}), FailsWith("Invalid prepared game baseline size"));
}

TEST(CompareBaseline, IdenticalListsHaveNoDifference) {
  auto lines = compare_prepared_baseline(minimal(), minimal());
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_TRUE(lines->empty());
  std::vector<GameFile> other_case = minimal();
  other_case[1].path = "DATA/LAYOUT.TOC";
  other_case[1].sha256 = std::string(64, 'A');
  // Path case and digest case do not count as differences, in line with the fingerprint.
  EXPECT_TRUE(compare_prepared_baseline(minimal(), other_case)->empty());
}

TEST(CompareBaseline, NamesEachDifferenceOnceInKeyOrder) {
  // Covers each kind of difference. Data/both.toc differs in size and digest but gets only the
  // size line, because the digest is not reported once the size differs.
  const auto prepared = with(minimal(), {{"Data/Gone.cas", 1, std::nullopt}, {"Data/size.cas", 1, std::nullopt},
                                         {"Data/content.toc", 1, kDigestA}, {"Data/both.toc", 1, kDigestA}});
  const auto installed = with(minimal(), {{"data/size.cas", 2, std::nullopt}, {"Data/content.toc", 1, kDigestB},
                                          {"Data/both.toc", 2, kDigestB}, {"Patch/Extra.SB", 3, std::nullopt}});
  auto lines = compare_prepared_baseline(prepared, installed);
  ASSERT_TRUE(lines) << lines.error();
  // The texts say, in order: size differs, content differs, file is missing, size differs, extra
  // game archive. A file known to both lists is named in the prepared spelling, so "Data/size.cas"
  // and not "data/size.cas"; an extra one keeps the installed spelling. "Gone" sorts after
  // "content" because keys are lower-cased.
  EXPECT_EQ(*lines, (std::vector<std::string>{
                        "Data/both.toc: размер отличается",
                        "Data/content.toc: содержимое отличается",
                        "Data/Gone.cas: файл отсутствует",
                        "Data/size.cas: размер отличается",
                        "Patch/Extra.SB: дополнительный игровой архив",
                    }));
}

TEST(CompareBaseline, StopsAtTwelveLines) {
  std::vector<GameFile> prepared = minimal();
  // Two-digit padding makes text order equal number order, so the first twelve of the twenty
  // missing files are m00 to m11.
  for (int i = 0; i < 20; ++i) prepared.push_back({fmt::format("Data/m{:02}.cas", i), 1, std::nullopt});
  // This extra file would sort before m00, yet the first line expected below is m00. Extra files
  // are thus reported after everything found for the prepared list, and here the limit cuts them
  // off.
  const auto installed = with(minimal(), {{"Data/extra.cas", 1, std::nullopt}});
  auto lines = compare_prepared_baseline(prepared, installed);
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_EQ(lines->size(), 12u);
  EXPECT_EQ(lines->front(), "Data/m00.cas: файл отсутствует");
  EXPECT_EQ(lines->back(), "Data/m11.cas: файл отсутствует");
}

TEST(CompareBaseline, OtherEditionIsAMissingAndAnExtraFile) {
  std::vector<GameFile> installed = minimal();
  installed[0].path = "ZARO27.exe";
  std::vector<GameFile> prepared = minimal();
  // A different spelling of the prepared executable shows that the line repeats the prepared path
  // as written. The two editions are different keys, not one changed file, and the extra
  // executable gets the same text as an extra archive.
  prepared[0].path = "zaro26.EXE";
  auto lines = compare_prepared_baseline(prepared, installed);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{"zaro26.EXE: файл отсутствует", "ZARO27.exe: дополнительный игровой архив"}));
}

TEST(CompareBaseline, InvalidListsFailPreparedFirst) {
  // The installed list passes through the same validation, so its error also speaks of a prepared
  // baseline.
  const auto two_exes = with(minimal(), {{"ZARO27.exe", 1, kDigestA}});
  EXPECT_THAT(compare_prepared_baseline(minimal(), two_exes),
              FailsWith("Prepared baseline must name exactly one game executable"));
  // Both lists are invalid here, each with its own message; the one returned belongs to the
  // prepared list.
  EXPECT_THAT(compare_prepared_baseline(std::vector<GameFile>{}, two_exes),
              FailsWith("Invalid prepared game baseline size"));
}

}  // namespace
}  // namespace kvn::gamedata
