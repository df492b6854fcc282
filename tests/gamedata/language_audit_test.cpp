// The language catalog and the language-only audit, on pairs of synthetic
// installations: the one a release was built against (its baseline) and the
// one it is to run on, differing in which language packs are present.
#include "gamedata/language_audit.h"

#include <gtest/gtest.h>

#include "fixtures/gamedata_fixtures.h"
#include "gamedata/sha256.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::gamedata {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FixtureLanguage;
using test::GameFolderPlan;
using test::TocArchive;

// en and ru are catalog indexes 10 and 11, de (when listed) 12; the shared
// catalog is 0. Every content archive holds 4096 bytes.
const TocArchive kShared{false, 0, 1};
// The flag picks the root folder, true for Patch and false for Data. The second value is a catalog
// index and the third an archive number, so {true, 0, 1} is Patch/Win32/shared/cas_01.cas.
const TocArchive kPatchShared{true, 0, 1};
const TocArchive kEnglish{false, 10, 1};
// Resolves to Data/Win32/superbundlelayout/installpackage_02/ru/cas_01.cas, an archive that exists
// in the baseline but not in an English-only installation.
const TocArchive kRussian{false, 11, 1};

// The digest comes out in lower case, which matters because the audit compares it letter for
// letter: a row below puts the same digest in upper case and expects a refusal.
std::string sha256_of(const std::string& bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

// A release's prepared folder and the descriptor's view of it.
struct Release {
  // Stays empty until AuditScenario::prepare sets it, so files may be added only after that call.
  fs::path folder;
  std::vector<GameFile> delta;

  // Writes the file and records its size and digest together, so a release is consistent unless a
  // test edits one side afterwards. The path is relative to the game root; on disk the file lands
  // below "files/" in the prepared folder.
  void add(const std::string& path, const std::string& bytes) {
    test::write_prepared_file(folder, path, bytes);
    delta.push_back({path, bytes.size(), sha256_of(bytes)});
  }
  void add_toc(const std::string& path, const test::TocPlan& plan) { add(path, test::build_toc(plan).bytes); }
};

// A delta TOC with four references: shared Data and Patch archives and the English pack.
test::TocPlan ordinary_mod_toc() {
  // Three bundle entries and one chunk make the four references that the accepting tests expect
  // back. The ranges reach the edge without crossing it: 100 + 3996 and 0 + 4096 both end at 4096,
  // the exact archive size, so an off-by-one in the bounds check would break the accepted case.
  return {.bundles = {{{{0x80, kShared, 0, 100}, {0x00, {}, 100, 3996}, {0x84, kEnglish, 0, 4096}}}},
          .chunks = {{kPatchShared, 10, 20}}};
}

// Two installations and a release; the audit sees the baseline of the first.
class AuditScenario {
 public:
  // The baseline installation had `built`, this one has `here`.
  void prepare(const GameFolderPlan& built, const GameFolderPlan& here) {
    // Writes both installations, keeps only the file list of the first and indexes the second. An
    // ASSERT here returns from this helper alone and not from the test that called it, so a caller
    // that must stop on failure has to wrap the call in ASSERT_NO_FATAL_FAILURE.
    test::write_game_folder(dir_ / "built", built);
    test::write_game_folder(dir_ / "here", here);
    auto baseline = build_game_index(dir_ / "built");
    ASSERT_TRUE(baseline) << baseline.error();
    baseline_ = baseline->files;
    reindex();
    release_.folder = dir_ / "prepared";
  }
  // game_ is a snapshot of the folder taken at this moment. A test that changes files under "here"
  // after prepare must call this again, or the audit would still judge the earlier state.
  void reindex() {
    auto game = build_game_index(dir_ / "here");
    ASSERT_TRUE(game) << game.error();
    game_ = std::move(*game);
  }
  // On success the result is the number of archive references that were checked; on failure it is
  // the message the tests compare.
  Result<std::uint64_t> audit() { return audit_language_portability(release_.folder, baseline_, release_.delta, game_); }

  static GameFolderPlan languages(std::vector<FixtureLanguage> list) { return GameFolderPlan{.languages = std::move(list)}; }
  static GameFolderPlan en_ru() { return languages({{"en", "01", true}, {"ru", "02", true}}); }
  // Russian stays listed with its package number and only its files are left out. The two
  // installations therefore agree on the layout and differ in nothing but the pack, which is the
  // difference the audit is meant to accept.
  static GameFolderPlan en_only() { return languages({{"en", "01", true}, {"ru", "02", false}}); }

  test::TempDir dir_;
  // A plain copy of the list, so a test can add an entry to the baseline without touching the
  // disk.
  std::vector<GameFile> baseline_;
  GameIndex game_;
  Release release_;
};

// The scenario is a class of its own rather than part of the fixture, because the table test needs
// a fresh one for each row and a gtest fixture cannot be created by hand inside a test body.
class LanguageAudit : public ::testing::Test, public AuditScenario {};

TEST_F(LanguageAudit, AcceptsAMissingLanguageTheReleaseDoesNotTouch) {
  prepare(en_ru(), en_only());
  release_.add_toc("Data/Win32/mod.toc", ordinary_mod_toc());
  auto verified = audit();
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, 4u);
}

// The opposite direction: here the installation has more than the baseline. German is listed in
// both layouts, but the baseline holds none of its files, so the whole pack counts as extra.
TEST_F(LanguageAudit, AcceptsAnExtraLanguageTheBaselineLacksEntirely) {
  prepare(languages({{"en", "01", true}, {"ru", "02", true}, {"de", "03", false}}),
          languages({{"en", "01", true}, {"ru", "02", true}, {"de", "03", true}}));
  release_.add_toc("Data/Win32/mod.toc", ordinary_mod_toc());
  auto verified = audit();
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, 4u);
}

// Equal installations are an error and not a trivial success: the audit answers only for a
// difference in languages.
TEST_F(LanguageAudit, TheSameInstallationIsNoLanguageOnlyDifference) {
  prepare(en_ru(), en_ru());
  release_.add_toc("Data/Win32/mod.toc", ordinary_mod_toc());
  EXPECT_THAT(audit(), FailsWith("No language-only difference"));
}

// Every row breaks one thing in a setup that would otherwise be accepted, so the message it gets
// can be traced to that single change.
TEST_F(LanguageAudit, TellsALanguageDifferenceFromEveryOtherChange) {
  struct Row {
    // Also serves as a key: the two rows with an empty message are recognised by this text in the
    // loop below, so renaming one of them means changing the comparison there too.
    const char* name;
    std::function<void(AuditScenario&)> change;  // applied to the installation or the release
    // Compared as a whole string, not as a part of the error.
    std::string message;
  };
  const std::string incomplete(kLanguageIncompleteMessage);
  const std::string layout_changed(kLanguageLayoutChangedMessage);
  // Several rows sit right at a boundary. The two references past an archive miss by one byte,
  // since 4000 + 97 and 1 + 4096 both end at 4097 in an archive of 4096. The second one points at
  // the shared archive that mod.toc already uses, so knowing the archive must not skip the range
  // check. The path with LOC/RU in capitals must still be recognised as Russian and be reported as
  // the release spelled it.
  const Row rows[] = {
      {"a shared catalog changed",
       [](AuditScenario& t) { test::write_file(t.dir_ / "here/Data/Win32/shared/cas.cat", "other catalog"); },
       "Изменён общий игровой файл: Data/Win32/shared/cas.cat"},
      {"a shared archive resized",
       [](AuditScenario& t) { test::write_sized_file(t.dir_ / "here/Patch/Win32/shared/cas_01.cas", 4095); },
       "Изменён общий игровой файл: Patch/Win32/shared/cas_01.cas"},
      {"a shared file missing", [](AuditScenario& t) { fs::remove(t.dir_ / "here/Data/Win32/globals.sb"); },
       "Отсутствует обязательный игровой файл: Data/Win32/globals.sb"},
      {"an unknown extra archive", [](AuditScenario& t) { test::write_file(t.dir_ / "here/Data/Win32/extra.cas", "x"); },
       "Неизвестный дополнительный игровой архив: Data/Win32/extra.cas"},
      {"a language left half installed",
       [](AuditScenario& t) {
         // Brings back one file of the Russian pack while the others stay absent, so the pack is
         // neither installed nor missing.
         fs::copy_file(t.dir_ / "built/Patch/Win32/loc/ru.toc", t.dir_ / "here/Patch/Win32/loc/ru.toc");
       },
       incomplete},
      {"a delta file of the missing language",
       [](AuditScenario& t) { t.release_.add("Data/Win32/superbundlelayout/installpackage_02/ru/cas_01.cas", "x"); },
       "Мод содержит изменения языкового пакета: Data/Win32/superbundlelayout/installpackage_02/ru/cas_01.cas. Нужна "
       "соответствующая установка игры."},
      {"a delta TOC of the missing language",
       [](AuditScenario& t) { t.release_.add_toc("Patch/Win32/LOC/RU.toc", test::TocPlan{}); },
       "Мод содержит изменения языкового пакета: Patch/Win32/LOC/RU.toc. Нужна соответствующая установка игры."},
      {"a delta TOC not as described",
       [](AuditScenario& t) { t.release_.delta.front().sha256 = std::string(64, '0'); },
       "Prepared index changed: Data/Win32/mod.toc"},
      {"a delta TOC of another size",
       [](AuditScenario& t) { t.release_.delta.front().bytes += 1; }, "Prepared index changed: Data/Win32/mod.toc"},
      {"a delta digest in upper case",
       [](AuditScenario& t) {
         // Size and content still match; only the letter case of the recorded digest differs, and
         // that is enough to be refused.
         for (char& c : *t.release_.delta.front().sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       "Prepared index changed: Data/Win32/mod.toc"},
      {"a delta TOC missing from the prepared folder",
       [](AuditScenario& t) { fs::remove(t.release_.folder / "files/Data/Win32/mod.toc"); },
       ""},  // the guard's message for the missing file, checked below
      {"a reference to the missing language",
       [](AuditScenario& t) { t.release_.add_toc("Data/Win32/z.toc", {.chunks = {{kRussian, 0, 1}}}); },
       "Моду нужен отсутствующий архив Data/Win32/superbundlelayout/installpackage_02/ru/cas_01.cas. Установите "
       "необходимый языковой пакет или получите совместимую сборку мода."},
      {"a reference past its archive",
       [](AuditScenario& t) { t.release_.add_toc("Data/Win32/z.toc", {.chunks = {{kEnglish, 4000, 97}}}); },
       "Ссылка мода выходит за размер игрового архива: Data/Win32/superbundlelayout/installpackage_01/en/cas_01.cas"},
      {"a reference past an archive already checked",
       [](AuditScenario& t) { t.release_.add_toc("Data/Win32/z.toc", {.chunks = {{kShared, 1, 4096}}}); },
       "Ссылка мода выходит за размер игрового архива: Data/Win32/shared/cas_01.cas"},
      {"a reference to an unknown catalog",
       [](AuditScenario& t) { t.release_.add_toc("Data/Win32/z.toc", {.chunks = {{{false, 99, 1}, 0, 1}}}); },
       "Unknown Data catalog 0x00000063"},
      {"a broken delta TOC",
       [](AuditScenario& t) { t.release_.add("Data/Win32/Broken.toc", "not a toc"); },
       "data/win32/broken.toc: ZARO26 TOC header is outside the TOC (offset 0, length 616)"},
      {"a release layout with other superbundles",
       [](AuditScenario& t) {
         // Starts from the same layout the installations use, so the added superbundle is the only
         // difference.
         json layout = test::game_layout({{"en", "01", true}, {"ru", "02", true}});
         layout["superBundles"].push_back(json{{"name", "Win32/mine"}});
         t.release_.add("Patch/layout.toc", test::layout_file(layout));
       },
       layout_changed},
      {"a release layout changing the missing language's chunk",
       [](AuditScenario& t) {
         json layout = test::game_layout({{"en", "01", true}, {"ru", "02", true}});
         // Chunk 0 is the shared one, 1 is English and 2 is Russian, whose index moves from 11 to
         // 12. The language is missing here, yet its chunk must still match the installation's
         // layout.
         layout["installManifest"]["installChunks"][2]["persistentIndex"] = 12;
         t.release_.add("Data/layout.toc", test::layout_file(layout));
       },
       layout_changed},
      {"a release layout dropping the missing language's chunk",
       [](AuditScenario& t) { t.release_.add("Data/layout.toc", test::layout_file(test::game_layout({{"en", "01", true}}))); },
       layout_changed},
      {"a release layout that is not a layout",
       [](AuditScenario& t) { t.release_.add("Patch/layout.toc", "junk"); },
       ""},  // the layout reader's message behind the file's path, checked below
  };
  for (const Row& row : rows) {
    // Each row starts from the accepted case: English only here, Russian in the baseline.
    AuditScenario t;
    // Without the wrapper a failed setup would return only from prepare, and the row would go on
    // with a half-built scenario.
    ASSERT_NO_FATAL_FAILURE(t.prepare(en_ru(), en_only())) << row.name;
    // Added before the row's change because several rows edit delta.front() and expect it to be
    // this TOC.
    t.release_.add_toc("Data/Win32/mod.toc", ordinary_mod_toc());
    row.change(t);
    // Runs after the change so that edits to the installed files reach the index. For rows that
    // only touch the release it changes nothing.
    ASSERT_NO_FATAL_FAILURE(t.reindex()) << row.name;
    auto verified = t.audit();
    ASSERT_FALSE(verified) << row.name;
    // The expected text of these two rows contains the temporary folder, which is known only once
    // the scenario exists, so it cannot stand in the table.
    if (std::string_view(row.name) == "a delta TOC missing from the prepared folder") {
      EXPECT_EQ(verified.error(), (t.release_.folder / "files/Data/Win32/mod.toc").string() +
                                      ": No such file or directory (os error 2)");
    } else if (std::string_view(row.name) == "a release layout that is not a layout") {
      EXPECT_EQ(verified.error(), (t.release_.folder / "files/Patch/layout.toc").string() +
                                      ": unsupported layout header; encrypted/unknown formats are not supported");
    } else {
      EXPECT_EQ(verified.error(), row.message) << row.name;
    }
  }
}

// One listed file is enough to stop German from counting as wholly extra. The entry is copied from
// the index of this installation, so it matches what is on disk and cannot be refused as changed
// or missing.
TEST_F(LanguageAudit, ABaselineListingAFileOfAnExtraLanguageIsIncomplete) {
  prepare(languages({{"en", "01", true}, {"de", "03", false}}), languages({{"en", "01", true}, {"de", "03", true}}));
  // The baseline names one file of de, exactly as installed here; the rest of de is extra.
  for (const GameFile& f : game_.files)
    if (f.path == "Data/Win32/loc/de.toc") baseline_.push_back(f);
  release_.add_toc("Data/Win32/mod.toc", ordinary_mod_toc());
  EXPECT_THAT(audit(), FailsWith(std::string(kLanguageIncompleteMessage)));
}

TEST_F(LanguageAudit, ReleaseLayoutKeepingLanguageStructureMayChangeOtherChunks) {
  prepare(en_ru(), en_only());
  json layout = test::game_layout({{"en", "01", true}, {"ru", "02", true}});
  // A catalog of the release's own, served by an archive the release ships.
  layout["installManifest"]["installChunks"].push_back(json{{"name", "mine"}, {"persistentIndex", 50}});
  // Chunk 1 is English, which both installations have. Its entry may differ, unlike that of
  // Russian, the language in which they differ.
  layout["installManifest"]["installChunks"][1]["language"] = "Changed-en";
  release_.add("Patch/layout.toc", test::layout_file(layout));
  release_.add("Patch/Win32/mine/cas_02.cas", std::string(300, 'm'));
  // Catalog 50 exists only in the release's own layout, and its archive cas_02.cas only in the
  // delta, so both must be looked up there. The ranges end exactly at the archive sizes, 0 + 300 =
  // 300 and 4000 + 96 = 4096. The layout file adds nothing to the count, which is why 2 is
  // expected.
  release_.add_toc("Patch/Win32/mod.toc", {.chunks = {{{true, 50, 2}, 0, 300}, {kPatchShared, 4000, 96}}});
  auto verified = audit();
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, 2u);
}

// Layout files carry no archive references. The release is otherwise acceptable, but a count of
// zero is refused instead of being returned as success.
TEST_F(LanguageAudit, OnlyLayoutTocsLeaveNothingToVerify) {
  prepare(en_ru(), en_only());
  const std::string layout = test::layout_file(test::game_layout({{"en", "01", true}, {"ru", "02", true}}));
  release_.add("Data/layout.toc", layout);
  release_.add("Patch/layout.toc", layout);
  EXPECT_THAT(audit(), FailsWith("No compiled references to verify for language portability"));
}

TEST_F(LanguageAudit, InstallationLayoutWithoutSuperBundlesIsRefused) {
  prepare(en_ru(), en_only());
  json layout = test::game_layout({{"en", "01", true}, {"ru", "02", true}});
  layout.erase("superBundles");
  // Both installations get the same reduced layout, so they still agree with each other and the
  // refusal must come from the absent superBundles list itself.
  for (const char* game : {"built", "here"}) test::write_file(dir_ / game / "Data/layout.toc", test::layout_file(layout));
  // The baseline and the index were taken by prepare before the layouts were rewritten, so both
  // are built again to match the files on disk.
  auto baseline = build_game_index(dir_ / "built");
  ASSERT_TRUE(baseline);
  baseline_ = baseline->files;
  reindex();
  release_.add_toc("Data/Win32/mod.toc", ordinary_mod_toc());
  EXPECT_THAT(audit(), FailsWith(std::string(kLanguageLayoutChangedMessage)));
}

TEST_F(LanguageAudit, InstallationWithoutPatchLayoutIsRefusedFirst) {
  prepare(en_ru(), en_only());
  // Cleared in memory, with the file left on disk, so reindex must not be called after this. The
  // delta is empty too, which would be an error of its own; the expected message shows that the
  // layout is checked before that.
  game_.patch_layout.reset();
  EXPECT_THAT(audit(), FailsWith("Missing Patch layout"));
}

TEST_F(LanguageAudit, ReferenceCountIsLimited) {
  prepare(en_ru(), en_only());
  // Three bundles of 2,000,000, 2,000,000 and 1,000,001 one-byte references to the shared archive.
  release_.add("Data/Win32/huge.toc", test::build_repeated_toc({2000000, 2000000, 1000001}, 0, kShared));
  EXPECT_THAT(audit(), FailsWith("Prepared dependency audit exceeds limits"));
}

TEST(LanguageCatalogTest, LanguageChunksAndTheirCodes) {
  auto code = [](json chunk) { return language_code_of_chunk(chunk); };
  json ru = {{"name", "superbundlelayout/installpackage_03/ru"}, {"language", "Russian"}};
  EXPECT_EQ(code(ru), "ru");
  // Copies the valid Russian chunk and replaces one key, so each refusal below has a single cause.
  auto with = [&](const char* key, json value) {
    json c = ru;
    c[key] = std::move(value);
    return c;
  };
  // "WorstCase" is refused although it is a non-empty string in a chunk with a well-formed name.
  // The language value only decides whether the chunk counts; the code itself is taken from the
  // name, "ru" and not "Russian".
  EXPECT_FALSE(code(with("language", "WorstCase")));
  EXPECT_FALSE(code(with("language", "")));
  EXPECT_FALSE(code(with("language", 3)));
  EXPECT_FALSE(code(json{{"name", "superbundlelayout/installpackage_03/ru"}}));
  // The name must have exactly three components: the fixed lower-case prefix, "installpackage_"
  // with two digits, and a code of two lower-case letters. Each name here breaks one part of that.
  EXPECT_FALSE(code(with("name", "superbundlelayout/installpackage_03/ru/x")));
  EXPECT_FALSE(code(with("name", "superbundlelayout/installpackage_3/ru")));
  EXPECT_FALSE(code(with("name", "superbundlelayout/installpackage_0a/ru")));
  EXPECT_FALSE(code(with("name", "superbundlelayout/installpackage_03/RU")));
  EXPECT_FALSE(code(with("name", "superbundlelayout/installpackage_03/rus")));
  EXPECT_FALSE(code(with("name", "Superbundlelayout/installpackage_03/ru")));
  EXPECT_FALSE(code(with("name", "superbundlelayout//ru")));
  EXPECT_FALSE(code(json::array()));
  // Empty components are kept: four slashes give five parts. That is what lets
  // "superbundlelayout//ru" above be seen as three components with an empty middle one, and not as
  // a shorter path.
  EXPECT_EQ(split_path_components("/a//b/"), (std::vector<std::string>{"", "a", "", "b", ""}));
}

TEST(LanguageCatalogTest, PathsOfALanguageInAnyLetterCase) {
  LanguageCatalog catalog;
  json layout = test::game_layout({{"ru", "03", true}});
  // Only the Data root is entered, which is why the same TOC under Patch belongs to no language
  // further down.
  ASSERT_TRUE(build_language_catalog(catalog, "Data", layout));
  // Three forms belong to a language: its TOC under loc, a numbered archive directly in its
  // package folder, and its TOC under loc inside that folder. The archive number may have any of
  // the lengths shown, 01 as well as 123.
  for (const char* path : {"Data/Win32/loc/ru.toc", "DATA/WIN32/LOC/RU.TOC",
                           "Data/Win32/superbundlelayout/installpackage_03/ru/cas_01.cas",
                           "data/win32/SuperBundleLayout/InstallPackage_03/RU/CAS_123.CAS",
                           "Data/Win32/superbundlelayout/installpackage_03/ru/loc/ru.toc"})
    EXPECT_EQ(language_of_path(catalog, path), "ru") << path;
  // Near misses of those forms: no digits, a letter among the digits, a folder too deep, a TOC the
  // chunk does not list, the other root and another extension.
  for (const char* path : {"Data/Win32/superbundlelayout/installpackage_03/ru/cas_.cas",
                           "Data/Win32/superbundlelayout/installpackage_03/ru/cas_1a.cas",
                           "Data/Win32/superbundlelayout/installpackage_03/ru/sub/cas_01.cas",
                           "Data/Win32/superbundlelayout/installpackage_03/ru/loc/en.toc", "Patch/Win32/loc/ru.toc",
                           "Data/Win32/loc/ru.sb"})
    EXPECT_FALSE(language_of_path(catalog, path)) << path;
}

TEST(LanguageCatalogTest, SplitSuperbundlesNameTheChunksOwnLanguage) {
  LanguageCatalog catalog;
  json layout = test::game_layout({{"ru", "03", true}});
  // With Russian as the only language, chunk 1 is the Russian one. Inside its package folder the
  // TOC for "xx" belongs to Russian, because the folder decides and not the code in the file name;
  // the same TOC outside that folder belongs to no language.
  layout["installManifest"]["installChunks"][1]["splitSuperbundles"].push_back(json{{"superbundle", "Win32/loc/xx"}});
  ASSERT_TRUE(build_language_catalog(catalog, "Patch", layout));
  EXPECT_EQ(language_of_path(catalog, "Patch/Win32/superbundlelayout/installpackage_03/ru/loc/xx.toc"), "ru");
  EXPECT_FALSE(language_of_path(catalog, "Patch/Win32/loc/xx.toc"));
}

TEST(LanguageCatalogTest, RefusedLayouts) {
  // Turns success into the word "accepted", so one string comparison covers both outcomes. Each
  // call starts with a new layout and an empty catalog, and no refused case can affect the next.
  auto fails_with = [](const std::function<void(json&)>& change) {
    json layout = test::game_layout({{"ru", "03", true}});
    change(layout);
    LanguageCatalog catalog;
    auto built = build_language_catalog(catalog, "Data", layout);
    return built ? std::string("accepted") : built.error();
  };
  // Replaces the whole list with one value. The value is captured by copy because the returned
  // lambda outlives this call.
  auto superbundle = [](json value) {
    return [value](json& l) { l["installManifest"]["installChunks"][1]["splitSuperbundles"] = json::array({value}); };
  };
  EXPECT_EQ(fails_with([](json& l) { l.erase("installManifest"); }), "Missing language install manifest");
  EXPECT_EQ(fails_with([](json& l) { l["installManifest"]["installChunks"] = json::object(); }),
            "Missing language install manifest");
  EXPECT_EQ(fails_with([](json& l) { l["installManifest"]["installChunks"][1].erase("splitSuperbundles"); }),
            "Missing language superbundles");
  EXPECT_EQ(fails_with(superbundle(json{{"superbundle", 1}})), "Invalid language superbundle");
  EXPECT_EQ(fails_with(superbundle(json::array())), "Invalid language superbundle");
  // "Win32/loc/" is followed by something other than two letters, which is a bad code. A path
  // without that exact prefix, "win32" in lower case included, is a bad shape and gets the other
  // message.
  EXPECT_EQ(fails_with(superbundle(json{{"superbundle", "Win32/loc/eng"}})), "Unknown language superbundle code");
  EXPECT_EQ(fails_with(superbundle(json{{"superbundle", "Win32/loc/e1"}})), "Unknown language superbundle code");
  EXPECT_EQ(fails_with(superbundle(json{{"superbundle", "Win32/lo"}})), "Unknown language superbundle shape");
  EXPECT_EQ(fails_with(superbundle(json{{"superbundle", "win32/loc/ru"}})), "Unknown language superbundle shape");
  // The shared chunk has no superbundles and is no language chunk: it is skipped.
  EXPECT_EQ(fails_with([](json& l) { l["installManifest"]["installChunks"][0].erase("splitSuperbundles"); }), "accepted");
}

TEST(LanguageCatalogTest, ChunksByNameAndSuperBundleComparison) {
  json layout = test::game_layout({{"en", "01", true}, {"ru", "02", true}});
  // The result holds only chunks of the requested codes, keyed by the full chunk name.
  auto chunks = language_chunks_by_name(layout, {"ru"});
  ASSERT_TRUE(chunks) << chunks.error();
  ASSERT_EQ(chunks->size(), 1u);
  EXPECT_EQ(chunks->begin()->first, "superbundlelayout/installpackage_02/ru");
  json doubled = layout;
  doubled["installManifest"]["installChunks"].push_back(doubled["installManifest"]["installChunks"][2]);
  EXPECT_THAT(language_chunks_by_name(doubled, {"ru"}), FailsWith("Duplicate language catalog"));
  // The duplicate is Russian, so a request for English does not meet it and still succeeds.
  EXPECT_TRUE(language_chunks_by_name(doubled, {"en"}));

  EXPECT_TRUE(compare_super_bundles(layout, layout, {"ru"}));
  json other_number_kind = layout;
  // 11.0 equals 11 as a number, but the changed kind counts as a changed chunk. It matters only
  // when Russian is among the compared codes, as the check with "en" shows.
  other_number_kind["installManifest"]["installChunks"][2]["persistentIndex"] = 11.0;
  EXPECT_THAT(compare_super_bundles(layout, other_number_kind, {"ru"}),
              FailsWith(std::string(kLanguageLayoutChangedMessage)));
  EXPECT_TRUE(compare_super_bundles(layout, other_number_kind, {"en"}));
  json no_super = layout;
  no_super.erase("superBundles");
  // Even with no language to compare, superBundles must be there on both sides.
  EXPECT_THAT(compare_super_bundles(layout, no_super, {}), FailsWith(std::string(kLanguageLayoutChangedMessage)));
}

// The library's own == treats 1u, 1 and 1.0 as equal, so a stricter comparison is needed to notice
// a layout whose numbers were rewritten in another kind.
TEST(JsonIdentity, NumberKindsDiffer) {
  EXPECT_TRUE(json_values_identical(json::parse(R"({"a":[1,-2,1.5,"x",null,true]})"),
                                    json::parse(R"({"a":[1,-2,1.5,"x",null,true]})")));
  EXPECT_FALSE(json_values_identical(json(1u), json(1)));
  EXPECT_FALSE(json_values_identical(json(1u), json(1.0)));
  // A key holding null is not the same as an absent key, and in arrays the order counts.
  EXPECT_FALSE(json_values_identical(json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":null})")));
  EXPECT_FALSE(json_values_identical(json::parse(R"([1,2])"), json::parse(R"([2,1])")));
}

}  // namespace
}  // namespace kvn::gamedata
