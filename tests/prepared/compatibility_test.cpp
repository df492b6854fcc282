// The compatibility check of a prepared descriptor against synthetic
// installations: the v3 baseline (equal, one changed byte, a missing file,
// language-only differences), the v2 fingerprint and the legacy release,
// and the start-up files.
#include "prepared/compatibility.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "prepared/builtin_prepared.h"
#include "prepared_fixture.h"

namespace kvn::prepared {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::TocArchive;

// Ends each start-up file refusal. The tests append it to the file's path and compare the whole
// message, so a change of wording must be made here too.
const std::string kStartupAdvice = ". Проверьте версию и язык установки; передайте имя файла автору.";

// Goes through the JSON text, so edits a test makes to the descriptor pass the real parser. If
// parsing fails, the failure is recorded and an empty descriptor returned, since EXPECT_TRUE does
// not stop the test.
Prepared parsed(const test::ReleaseFixture& release) {
  auto d = parse_prepared_text(release.descriptor.dump());
  EXPECT_TRUE(d) << d.error();
  return d.value_or(Prepared{});
}

class Compatibility : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = dir_ / "game";
    test::write_installation(game_);
    // The release takes its baseline from the game folder as it stands now, so the installation
    // must be written first. Whatever a test changes in game_ afterwards is a difference from that
    // baseline.
    release_ = test::ReleaseFixture::v3(dir_ / "prepared", game_, {{"Data/Win32/globals.toc", "not a table at all"}});
  }
  // Parses release_ anew on each call, so a test may edit the descriptor or the game folder and
  // simply check again.
  Status check() { return check_prepared_compatibility(game_, parsed(release_), release_.folder); }

  test::TempDir dir_;
  fs::path game_;
  test::ReleaseFixture release_;
};

TEST_F(Compatibility, AcceptsTheInstallationTheBaselineDescribesWithoutAnAudit) {
  // The delta is no TOC at all: the audit would refuse it, so it did not run.
  auto checked = check();
  EXPECT_TRUE(checked) << checked.error();
}

TEST_F(Compatibility, RefusesOneChangedByteWithTheDifferenceAndTheAuditsReason) {
  std::string toc = test::read_file(game_ / "Data/Win32/loc/en.toc");
  // Flipping the lowest bit of the last byte always changes the content and keeps the size, so a
  // comparison of sizes alone would miss it.
  toc.back() = static_cast<char>(toc.back() ^ 1);
  test::write_file(game_ / "Data/Win32/loc/en.toc", toc);
  auto checked = check();
  ASSERT_FALSE(checked);
  const std::string& text = checked.error();
  // The message is a heading with the audit's reason, then the list of differences, then the
  // closing sentence. The reason's own wording is left open here.
  EXPECT_TRUE(text.starts_with("Не удалось подтвердить совместимость файлов ZARO 26: ")) << text;
  EXPECT_NE(text.find("\nПервые 12 различий:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Data/Win32/loc/en.toc"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nПроверка обязательных файлов не отключена.")) << text;
}

TEST_F(Compatibility, RefusesAMissingGameFile) {
  fs::remove(game_ / "Data/Win32/globals.sb");
  auto checked = check();
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("Data/Win32/globals.sb"), std::string::npos) << checked.error();
  EXPECT_NE(checked.error().find("Первые 12 различий:"), std::string::npos);
}

TEST_F(Compatibility, ListsAtMostTwelveDifferences) {
  // The two counts lie on either side of the limit: 3 missing files must give 3 lines, 30 must
  // give 12.
  for (int extra : {3, 30}) {
    // Starts from the real baseline, which matches the game, so the invented files are the only
    // differences to be listed.
    ordered_json baseline = release_.descriptor["baselineFiles"];
    for (int i = 0; i < extra; ++i)
      baseline.push_back({{"path", "Data/Win32/gone_" + std::to_string(100 + i) + ".cas"}, {"bytes", 10}});
    Prepared d = parsed(release_);
    d.baseline_files.clear();
    for (const auto& f : baseline) {
      gamedata::GameFile g{f["path"], f["bytes"], std::nullopt};
      // The invented entries carry no digest and keep nullopt; the fixture's own digests are
      // carried over where present.
      if (f.contains("sha256")) g.sha256 = f["sha256"].get<std::string>();
      d.baseline_files.push_back(g);
    }
    // The fingerprint has to follow the enlarged list. With the old one the descriptor would
    // contradict itself and be refused before any difference is listed.
    d.game_fingerprint = gamedata::portable_index_fingerprint(d.baseline_files).value();
    auto checked = check_prepared_compatibility(game_, d, release_.folder);
    ASSERT_FALSE(checked);
    const std::string& text = checked.error();
    const std::string heading = "\nПервые 12 различий:\n";
    auto start = text.find(heading);
    auto end = text.rfind("\nПроверка обязательных файлов не отключена.");
    ASSERT_NE(start, std::string::npos);
    std::string lines = text.substr(start + heading.size(), end - start - heading.size());
    // Lines are joined without a newline after the last one, hence the added 1: 2 newlines make 3
    // lines, 11 make 12.
    EXPECT_EQ(static_cast<int>(std::count(lines.begin(), lines.end(), '\n')) + 1, std::min(extra, 12)) << text;
  }
}

TEST_F(Compatibility, RefusesAStartupFileThatDiffers) {
  // Such an edit is reported by the start-up check with its own message, not through the list of
  // differences.
  test::write_file(game_ / "Data/locale.ini", "[LOCALE]\nDEFAULT_LANGUAGE=ru_RU\n");
  auto checked = check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Стартовый файл ZARO 26 отличается от базы мода: Data/locale.ini" + kStartupAdvice);
}

TEST_F(Compatibility, ComparesStartupDigestsExactly) {
  // Entry 3 is Patch/initfs_win32, the last in the fixed order of start-up files that the
  // StartupFiles test pins.
  std::string digest = release_.descriptor["baselineSupport"][3]["sha256"];
  // Upper-case hex stands for the same digest, yet it must be refused, as the texts are compared
  // letter by letter. The cast matters because toupper is undefined for negative char values.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  release_.descriptor["baselineSupport"][3]["sha256"] = digest;
  auto checked = check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Стартовый файл ZARO 26 отличается от базы мода: Patch/initfs_win32" + kStartupAdvice);
}

TEST_F(Compatibility, PassesOnTheGuardsTextForAMissingOrLinkedStartupFile) {
  fs::remove(game_ / "Data/chunkmanifest");
  auto missing = check();
  ASSERT_FALSE(missing);
  // The system's text arrives with the full path and without the start-up wording or the advice.
  EXPECT_EQ(missing.error(), (game_ / "Data/chunkmanifest").string() + ": No such file or directory (os error 2)");

  test::write_file(dir_ / "chunkmanifest", "chunk manifest of the installation");
  // The name is free because the file was removed above; create_symlink throws when an entry
  // already exists.
  fs::create_symlink(dir_ / "chunkmanifest", game_ / "Data/chunkmanifest");
  auto linked = check();
  ASSERT_FALSE(linked);
  // The game index walks Data first and refuses the link there.
  EXPECT_EQ(linked.error(), "Cannot inspect linked game entry: " + (game_ / "Data/chunkmanifest").string());
}

TEST_F(Compatibility, RefusesAnInconsistentDescriptorFirst) {
  // Only one size changes while the recorded fingerprint stays, so the descriptor no longer agrees
  // with itself. The message therefore names no game file.
  release_.descriptor["baselineFiles"][0]["bytes"] = 1;
  auto checked = check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Prepared compatibility baseline is missing or changed");
}

TEST_F(Compatibility, AcceptsAV2ReleaseOnlyOnItsFingerprint) {
  test::ReleaseFixture v2 = test::ReleaseFixture::v2(dir_ / "prepared-v2", game_, {{"Data/Win32/globals.toc", "x"}});
  // Parsed once and reused below; from here on only the game folder changes between the checks.
  Prepared d = parsed(v2);
  EXPECT_TRUE(check_prepared_compatibility(game_, d, v2.folder));

  // The fingerprint matches, a start-up file does not.
  test::write_file(game_ / "Patch/initfs_win32", "another initial file system");
  auto startup = check_prepared_compatibility(game_, d, v2.folder);
  ASSERT_FALSE(startup);
  EXPECT_EQ(startup.error(), "Стартовый файл ZARO 26 отличается от базы мода: Patch/initfs_win32" + kStartupAdvice);

  // Any change to the indexed files changes the fingerprint.
  test::write_file(game_ / "Patch/initfs_win32", "initial file system of Patch");
  // The start-up file has its old content back, so this refusal can come from the fingerprint
  // alone.
  test::write_file(game_ / "Data/Win32/shared/cas.cat", "another catalog");
  // Taken after the edit, because the message must quote both the recorded fingerprint and the one
  // the changed folder has now.
  const std::string found = gamedata::build_game_index(game_).value().fingerprint;
  auto refused = check_prepared_compatibility(game_, d, v2.folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Не удалось подтвердить совместимость старого выпуска мода (v2). Совпадение Title Update не означает "
            "совпадение файлов. Автору нужен отчёт проверки игры с этого ПК; не переустанавливайте игру вслепую. "
            "Ожидался отпечаток " +
                d.game_fingerprint + ", обнаружен " + found + ".");
}

TEST_F(Compatibility, AcceptsTheLegacyReleaseAsAJsonValueOnItsInstallation) {
  test::ReleaseFixture v2 = test::ReleaseFixture::v2(dir_ / "prepared-v2", game_, {{"Data/Win32/globals.toc", "x"}});
  // With a fingerprint that cannot match, the ordinary v2 route is closed, and acceptance below
  // has to come through the LegacyRelease argument.
  v2.descriptor["gameFingerprint"] = std::string(64, '7');  // recorded for another build
  Prepared d = parsed(v2);
  const std::string installed = gamedata::build_game_index(game_).value().fingerprint;

  // The same descriptor with its keys in reverse order.
  ordered_json reversed;
  // ordered_json keeps insertion order, so filling it from the back reverses the top-level keys.
  // Together with the indented dump the text differs while the JSON value stays equal.
  for (auto it = v2.descriptor.rbegin(); it != v2.descriptor.rend(); ++it) reversed[it.key()] = it.value();
  const std::string reversed_text = reversed.dump(1);
  EXPECT_TRUE(check_prepared_compatibility(game_, d, v2.folder, LegacyRelease{installed, reversed_text}));

  // Another installation fingerprint, or one files entry reordered: the v2 refusal.
  auto other_game = check_prepared_compatibility(game_, d, v2.folder, LegacyRelease{std::string(64, '1'), reversed_text});
  ASSERT_FALSE(other_game);
  // Falling back to the v2 refusal means the message quotes the descriptor's own row of sevens,
  // not the fingerprint in LegacyRelease.
  EXPECT_NE(other_game.error().find("Ожидался отпечаток " + std::string(64, '7') + ", обнаружен " + installed),
            std::string::npos);
  ordered_json reordered = v2.descriptor;
  // A second entry is needed to have something to swap. Unlike the order of keys, the order of an
  // array is part of its value.
  reordered["files"].push_back({{"path", "Data/Win32/other.cas"}, {"bytes", 5}, {"sha256", std::string(64, 'c')}});
  // Must be parsed before the swap below, so that the descriptor and the legacy text differ in the
  // order of their files.
  Prepared two = parsed(test::ReleaseFixture{v2.folder, reordered});
  std::swap(reordered["files"][0], reordered["files"][1]);
  EXPECT_FALSE(check_prepared_compatibility(game_, two, v2.folder, LegacyRelease{installed, reordered.dump()}));
  // Text that is not JSON counts as no match and raises no error of its own.
  EXPECT_FALSE(check_prepared_compatibility(game_, d, v2.folder, LegacyRelease{installed, "{not json"}));

  gamedata::GameIndex index;
  // Both sides hold the same 63 characters, so equality alone is not enough: a fingerprint that is
  // cut short is refused.
  index.fingerprint = installed.substr(0, 63);
  EXPECT_FALSE(is_builtin_legacy_release(d, index, LegacyRelease{installed.substr(0, 63), reversed_text}));
}

TEST(BuiltinLegacyRelease, IsOneCompleteV2Descriptor) {
  // Pins the embedded text's length, so an accidental edit that adds or drops a byte shows up
  // here.
  EXPECT_EQ(kLegacyDescriptorText.size(), 2065u);
  auto d = parse_prepared_text(kLegacyDescriptorText);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->schema, kPreparedSchemaV2);
  EXPECT_EQ(d->files.size(), 6u);
  EXPECT_EQ(d->baseline_support.size(), 4u);
  // A v2 descriptor lists no baseline files, and the consistency check below must accept it in
  // that form.
  EXPECT_TRUE(d->baseline_files.empty());
  EXPECT_TRUE(d->extra_mods.empty());
  EXPECT_EQ(d->loader_sha256, kExpectedLoaderSha256);
  EXPECT_TRUE(check_prepared_baseline_consistency(*d));
  EXPECT_TRUE(core::is_hex_of_length(kLegacyInstallationFingerprint, 64));
  EXPECT_EQ(core::ascii_lower(kLegacyInstallationFingerprint), kLegacyInstallationFingerprint);
  gamedata::GameIndex index;
  index.fingerprint = std::string(kLegacyInstallationFingerprint);
  // Called without a LegacyRelease, this tests the built-in one. An index with nothing but its
  // fingerprint filled in is enough.
  EXPECT_TRUE(is_builtin_legacy_release(*d, index));
}

TEST(Compatibility27, NamesTheEditionByItsExecutable) {
  test::TempDir dir;
  test::write_installation(dir / "game", test::GameFolderPlan{.executable = "ZARO27.exe"});
  test::ReleaseFixture release = test::ReleaseFixture::v2(dir / "prepared", dir / "game", {{"Data/Win32/globals.toc", "x"}});
  release.descriptor["gameFingerprint"] = std::string(64, '2');
  auto refused = check_prepared_compatibility(dir / "game", parsed(release), release.folder);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Ожидался отпечаток " + std::string(64, '2')), std::string::npos);
  // Now the recorded fingerprint matches, so the check gets past it. The edit to locale.ini that
  // follows does not alter the fingerprint, which is why the start-up message appears.
  release.descriptor["gameFingerprint"] = gamedata::build_game_index(dir / "game").value().fingerprint;
  test::write_file(dir / "game/Data/locale.ini", "other");
  auto startup = check_prepared_compatibility(dir / "game", parsed(release), release.folder);
  ASSERT_FALSE(startup);
  EXPECT_EQ(startup.error(), "Стартовый файл ZARO 27 отличается от базы мода: Data/locale.ini" + kStartupAdvice);
  // A space follows every "ZARO" in the code, even the last one, so "ZARO26" becomes "ZARO 26" and
  // this input ends in a space.
  EXPECT_EQ(game_display_name("ZARO26ZARO"), "ZARO 26ZARO ");
}

TEST(CompatibilityLanguages, AcceptsALanguagePackTheReleaseDoesNotTouch) {
  test::TempDir dir;
  test::write_installation(dir / "built", test::GameFolderPlan{.languages = {{"en", "01", true}, {"ru", "02", true}}});
  // The two installations differ only in the last flag of the ru entry.
  test::write_installation(dir / "here", test::GameFolderPlan{.languages = {{"en", "01", true}, {"ru", "02", false}}});
  // Only these three archives enter the mod's table, so nothing in it refers to the ru pack and
  // that pack's difference can be accepted.
  const TocArchive shared{false, 0, 1}, patch_shared{true, 0, 1}, english{false, 10, 1};
  const std::string mod_toc =
      test::build_toc({.bundles = {{{{0x80, shared, 0, 100}, {0x00, {}, 100, 3996}, {0x84, english, 0, 4096}}}},
                       .chunks = {{patch_shared, 10, 20}}})
          .bytes;
  // The baseline comes from "built" while "here" is checked, so there are differences to judge.
  // The audit has to read the delta this time, hence a real table.
  test::ReleaseFixture release = test::ReleaseFixture::v3(dir / "prepared", dir / "built", {{"Data/Win32/mod.toc", mod_toc}});
  auto accepted = check_prepared_compatibility(dir / "here", parsed(release), release.folder);
  EXPECT_TRUE(accepted) << accepted.error();

  // The same differences with a start-up file changed still meet the start-up check.
  test::write_file(dir / "here/Data/initfs_Win32", "changed");
  auto startup = check_prepared_compatibility(dir / "here", parsed(release), release.folder);
  ASSERT_FALSE(startup);
  EXPECT_EQ(startup.error(), "Стартовый файл ZARO 26 отличается от базы мода: Data/initfs_Win32" + kStartupAdvice);
}

TEST(CompatibilityRefusal, FormatsTheHeadingAndLines) {
  // The heading says 12 even for two lines, and no newline follows the closing sentence.
  EXPECT_EQ(format_compatibility_refusal({"a", "b"}, "ZARO 26", "причина"),
            "Не удалось подтвердить совместимость файлов ZARO 26: причина\nПервые 12 различий:\na\nb\nПроверка "
            "обязательных файлов не отключена.");
}

TEST(StartupFiles, AreHashedInTheirOrder) {
  test::TempDir dir;
  test::write_installation(dir / "game");
  auto files = hash_startup_files(dir / "game");
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 4u);
  // The spelling differs between the folders, initfs_Win32 in Data and initfs_win32 in Patch, and
  // matters where file names are case-sensitive.
  EXPECT_EQ((*files)[1].path, "Data/initfs_Win32");
  EXPECT_EQ((*files)[1].sha256, test::sha256_hex("initial file system of Data"));
  EXPECT_EQ((*files)[3].path, "Patch/initfs_win32");
}

}  // namespace
}  // namespace kvn::prepared
