// The manifest, profile and launch descriptor checks on the package fixture,
// one change at a time.
#include "runtime/package_manifest.h"

#include <functional>

#include <gtest/gtest.h>

#include "fixtures/package_fixtures.h"
#include "fixtures/release_fixtures.h"
#include "runtime/packaged_mod_manager.h"
#include "store/package_check.h"
#include "support/temp_dir.h"

namespace kvn::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Gives every test a package of its own under a temporary folder, so a test may damage files
// without affecting the next one.
class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override { pkg_ = test::write_runtime_package(dir_ / "pkg"); }
  std::string refusal() {
    auto result = validate_package_manifest(pkg_.folder);
    return result ? std::string("accepted") : result.error();
  }
  test::TempDir dir_;
  test::RuntimePackage pkg_;
};

// The unchanged package has to pass both checks. Without this, a refusal in the tests below could
// come from the fixture itself instead of from the change under test.
TEST_F(ManifestTest, TheFixturePassesTheStoreAndTheRunner) {
  auto store = store::check_package_manifest(pkg_.folder);
  ASSERT_TRUE(store) << store.error();
  auto runner = validate_package_manifest(pkg_.folder);
  // Stops the test here on a refusal, because the next line dereferences the result and an
  // expected without a value must not be read. On success the result holds the parsed manifest.
  ASSERT_TRUE(runner) << runner.error();
  EXPECT_EQ((*runner)["buildId"], "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283");
}

// Checks the order of the validation as well as its messages. The first failing check decides the
// text, so a case that targets a late check has to leave the earlier ones satisfied.
TEST_F(ManifestTest, RefusesEachFaultWithItsMessage) {
  // Shared by the cases where the launcher does not match its record: a wrong digest, a digest in
  // the other letter case and a different size.
  const std::string damaged_launcher = "Файл повреждён или изменён: " + std::string(test::kLauncherPath) +
                                       ". Распакуйте комплект заново.";
  // One row of the table. The change gets the package after it was written, so it has to put its
  // edits on disk itself, and message is matched as the beginning of the error.
  struct Case {
    std::string name;
    std::function<void(test::RuntimePackage&)> change;
    std::string message;
  };
  // Wraps a change that concerns the manifest alone. The inner lambda captures f by value because
  // it is stored in the table and called long after this function has returned.
  auto manifest_only = [](std::function<void(ordered_json&)> f) {
    return [f](test::RuntimePackage& p) {
      f(p.manifest);
      test::write_package_manifest(p.folder, p.manifest);
    };
  };
  // The first rows show how strict the header check is. The number 1.0 is refused although the
  // JSON library treats it as equal to 1, so the kind of number counts, and "zaro26" is refused
  // because the game name is compared with its letter case.
  const std::vector<Case> cases = {
      {"schema 1.0", manifest_only([](ordered_json& m) { m["schemaVersion"] = 1.0; }), "Неподдерживаемый формат комплекта."},
      {"game lower case", manifest_only([](ordered_json& m) { m["game"] = "zaro26"; }), "Неподдерживаемый формат комплекта."},
      {"editor of another game", manifest_only([](ordered_json& m) { m["liveEditor"]["gameVersionId"] = "ZARO27"; }),
       "Live Editor в комплекте относится к другой версии игры."},
      {"ZARO27 without liveEditor",
       manifest_only([](ordered_json& m) {
         // Changing the game alone would leave a liveEditor that names another game, which the row
         // above already covers. Erasing it as well shows that for ZARO27 a missing liveEditor is
         // refused with the same message.
         m["game"] = "ZARO27";
         m.erase("liveEditor");
       }),
       "Live Editor в комплекте относится к другой версии игры."},
      {"files missing", manifest_only([](ordered_json& m) { m.erase("files"); }), "invalid type: null, expected a sequence"},
      {"duplicate ignoring case",
       manifest_only([](ordered_json& m) {
         // A copy of the first record with only its path in capitals, so size and digest stay the
         // same. A path such as Play.cmd would become PLAY.CMD, which counts as the same file.
         ordered_json e = m["files"][0];
         std::string upper = e["path"];
         // The cast to unsigned char is needed because toupper is undefined for negative values,
         // which a plain char can hold for bytes outside ASCII.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         e["path"] = upper;
         m["files"].push_back(e);
       }),
       "Повторяющийся файл в комплекте."},
      // Record by record: a broken record is reported before a later duplicate.
      {"damaged record before a duplicate",
       manifest_only([](ordered_json& m) {
         // The loop takes references so that the edit reaches the manifest. The wrong digest has
         // the normal length of 64 characters, so the record is well formed and fails on
         // comparison.
         for (auto& e : m["files"])
           if (e["path"] == test::kLauncherPath) e["sha256"] = std::string(64, '0');
         // Adds two records at the end that differ only in case. A separate search for duplicates
         // before the file checks would report this pair, while the expected message names the
         // launcher.
         ordered_json e = m["files"][0];
         e["path"] = "NOT/THERE";
         m["files"].push_back(e);
         e["path"] = "not/there";
         m["files"].push_back(e);
       }),
       damaged_launcher},
      // "sha256" given twice, wrong then right: the parsed value keeps the right one.
      {"a key given twice",
       [](test::RuntimePackage& p) {
         // The edit is made in the text because a parsed object cannot hold the same key twice.
         // dump() without an indent writes no space after the colon, which the search string
         // relies on; with dump(2) the key would not be found and replace would throw.
         std::string text = p.manifest.dump();
         const std::string key = "\"sha256\":\"";
         // Turns the first "sha256":"abc..." into "sha256":"000...","sha256":"abc...". A parser
         // that keeps the last value would accept this manifest, so the refusal has to come from
         // noticing the repeated key. The column in the message depends on the text, so the
         // expected string stops before it.
         text.replace(text.find(key), key.size(), key + std::string(64, '0') + "\"," + key);
         test::write_file(p.folder / "Package/manifest.json", text);
       },
       "duplicate field `sha256` at line 1 column "},
      {"upper-case digest",
       manifest_only([](ordered_json& m) {
         for (auto& e : m["files"])
           if (e["path"] == test::kLauncherPath) {
             // The digest still has the same value as a hex number. The refusal shows that digests
             // are compared as text and that the manifest has to use lower case.
             std::string d = e["sha256"];
             for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             e["sha256"] = d;
           }
       }),
       damaged_launcher},
      {"size differs", [](test::RuntimePackage& p) { p.put(test::kLauncherPath, "MZ other launcher of another size"); },
       damaged_launcher},
      {"listed file missing", [](test::RuntimePackage& p) { p.remove(test::kLeaguesPath); },
       "No such file or directory (os error 2)"},
      {"two unknown files",
       [](test::RuntimePackage& p) {
         // The file that sorts first is the one reported, although it is written second. The
         // message therefore does not depend on the order in which the files were created.
         p.put("z-extra.txt", "z");
         p.put("Install Files/extra.txt", "x");
       },
       "В комплект добавлен неизвестный файл: Install Files/extra.txt. Распакуйте исходный комплект заново."},
      {"a case twin on disk",
       [](test::RuntimePackage& p) { p.put("PLAY.exe", "MZ runner"); },
       "В комплект добавлен неизвестный файл: PLAY.exe. Распакуйте исходный комплект заново."},
      {"profile unlisted and absent",
       [](test::RuntimePackage& p) {
         // The manifest is written after the removal so that the profile is neither on disk nor
         // listed. If it were still listed, the refusal would be the missing file error from the
         // case above.
         p.remove("Package/profile.json");
         p.write_manifest();
       },
       "В комплекте отсутствует Package/profile.json."},
      {"profile of another game",
       [](test::RuntimePackage& p) {
         // The order of the two writes matters in this and the following cases. The manifest
         // records the digest of the profile, so it has to be written last; otherwise the profile
         // would be reported as damaged before its content is looked at.
         p.profile["game"] = "ZARO27";
         p.write_profile();
         p.write_manifest();
       },
       "Профиль комплекта относится к другой версии игры."},
      {"v2 legacy runtime for ZARO26",
       [](test::RuntimePackage& p) {
         // Changes runtime and version together, because version 1 alone is already refused in a
         // version 2 profile, as a later case shows. LegacyDirectTest covers the same runtime
         // being accepted for ZARO27.
         p.profile["directLaunch"]["runtime"] = "live-editor-legacy";
         p.profile["directLaunch"]["schemaVersion"] = 1;
         p.write_profile();
         p.write_manifest();
       },
       "Некорректный профиль самостоятельного комплекта Play.exe."},
      {"v2 with a null modFile",
       [](test::RuntimePackage& p) {
         // A null value is refused too, so in a version 2 profile the presence of the key counts
         // and not just its value.
         p.profile["modFile"] = nullptr;
         p.write_profile();
         p.write_manifest();
       },
       "Некорректный профиль самостоятельного комплекта Play.exe."},
      {"v2 carrying a mod file",
       [](test::RuntimePackage& p) {
         // The mod is put in place before the manifest is written, so it is a known file with a
         // correct record. That leaves the version 2 rule about package contents as the reason for
         // the refusal.
         p.put("Mods/x.TarsaMod", "mod");
         p.write_manifest();
       },
       "В комплект Play.exe попали файлы сборки или Mod Manager."},
      {"v2 carrying sources",
       [](test::RuntimePackage& p) {
         p.put("Source/readme.txt", "src");
         p.write_manifest();
       },
       "В комплект Play.exe попали файлы сборки или Mod Manager."},
      {"profile version 3",
       [](test::RuntimePackage& p) {
         p.profile["schemaVersion"] = 3;
         p.write_profile();
         p.write_manifest();
       },
       "Неизвестная версия профиля комплекта."},
      {"v1 upper-case mod ending",
       [](test::RuntimePackage& p) {
         // The file exists and the profile names it with exactly the same spelling, so the ending
         // is the only thing wrong: .TARSAMOD is not taken as .tarsamod.
         p.put("Mods/main.TARSAMOD", "mod");
         p.profile["schemaVersion"] = 1;
         p.profile["modFile"] = "Mods/main.TARSAMOD";
         p.profile.erase("directLaunch");
         p.write_profile();
         p.write_manifest();
       },
       "Мод отсутствует в описании комплекта."},
      {"v1 world mod unlisted",
       [](test::RuntimePackage& p) {
         // The profile spells the mod as mods/MAIN.tarsamod while the file is Mods/main.tarsamod.
         // The refusal is about the world mod, so the main mod was found and its path is matched
         // without regard to case.
         p.put("Mods/main.tarsamod", "mod");
         p.profile["schemaVersion"] = 1;
         p.profile["modFile"] = "mods/MAIN.tarsamod";
         // A value that is not a string is treated as a file missing from the manifest. Ignoring
         // it would let the package through as if no world mod were named.
         p.profile["worldModFile"] = 5;
         p.profile.erase("directLaunch");
         p.write_profile();
         p.write_manifest();
       },
       "Файл «мод баннеров, флагов и шарфов» отсутствует в описании комплекта."},
      {"direct.json unlisted in the direct launch",
       [](test::RuntimePackage& p) {
         // A reference into the manifest, so that the erase below changes the manifest that is
         // written afterwards.
         auto& files = p.manifest["files"];
         for (auto it = files.begin(); it != files.end(); ++it)
           if ((*it)["path"] == "Play.cmd") {
             // Erasing from a JSON array invalidates the iterator, so the loop has to end right
             // after it.
             files.erase(it);
             break;
           }
         test::write_package_manifest(p.folder, p.manifest);
         // The file goes together with its record. Left on disk it would be refused as an unknown
         // file, and the check of the direct launch would not be reached.
         fs::remove(p.folder / "Play.cmd");
       },
       "Прямой запуск не включён в проверку комплекта: Play.cmd."},
      {"prepared digest in the other case",
       [](test::RuntimePackage& p) {
         // The profile now holds the same digest in capitals. It no longer equals the one it is
         // compared with, so this comparison is by exact text, like the one for file digests.
         std::string d = p.profile["directLaunch"]["sourceModSha256"];
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         p.profile["directLaunch"]["sourceModSha256"] = d;
         p.write_profile();
         p.write_manifest();
       },
       "Подготовленные архивы относятся к другому файлу мода."},
      {"prepared profile version 1 in a v2 profile",
       [](test::RuntimePackage& p) {
         // The version 2 profile check refuses this before the descriptor is read. The test below
         // passes the same value straight to the descriptor reader and gets a different message.
         p.profile["directLaunch"]["schemaVersion"] = 1;
         p.write_profile();
         p.write_manifest();
       },
       "Некорректный профиль самостоятельного комплекта Play.exe."},
      {"descriptor of another runtime",
       [](test::RuntimePackage& p) {
         // The descriptor is valid JSON and its digest is right once the manifest is rewritten, so
         // the refusal comes from the unknown runtime name.
         p.put("Package/direct.json", R"({"runtime": "other", "payload": "Package/Prepared Files"})");
         p.write_manifest();
       },
       "Повреждено описание подготовленного запуска."},
  };
  // Each row starts from a newly written package, so changes cannot add up from row to row.
  for (const Case& c : cases) {
    test::TempDir dir;
    test::RuntimePackage pkg = test::write_runtime_package(dir / "pkg");
    c.change(pkg);
    auto result = validate_package_manifest(pkg.folder);
    // An ASSERT, because reading error() from a successful result is undefined. It ends the whole
    // test, so rows after an accepted one are not run.
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.message)) << c.name << ": " << result.error();
  }
}

// Calls the descriptor reader directly, without the manifest validation, to reach checks that the
// validator would otherwise answer first.
TEST_F(ManifestTest, PreparedDescriptorChecksTheProfileShapeFirst) {
  json profile = json::parse(pkg_.profile.dump());
  // Version 1 of directLaunch is refused here while the profile is version 2. Further down the
  // same value is accepted once the profile itself is version 1, so the two versions have to fit
  // together.
  profile["directLaunch"]["schemaVersion"] = 1;
  auto v2 = read_prepared_launch_descriptor(pkg_.folder, profile);
  ASSERT_FALSE(v2);
  EXPECT_EQ(v2.error(), "Неизвестный формат подготовленного запуска.");

  // A version 1 profile ties the archives to its mod file.
  pkg_.put("Mods/main.tarsamod", "the mod file");
  profile["schemaVersion"] = 1;
  profile["modFile"] = "Mods/main.tarsamod";
  // Acceptance means that the bytes "the mod file" have the digest stored in sourceModSha256. The
  // text written above and the fixture's digest therefore have to be changed together.
  EXPECT_TRUE(read_prepared_launch_descriptor(pkg_.folder, profile));
  // The path stays the same and only the bytes differ, which shows that the file is hashed and not
  // recognised by its name.
  pkg_.put("Mods/main.tarsamod", "another mod file");
  auto other = read_prepared_launch_descriptor(pkg_.folder, profile);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Подготовленные архивы относятся к другому файлу мода.");
}

// A ZARO 27 package with the legacy Live Editor runtime and its direct files.
class LegacyDirectTest : public ::testing::Test {
 protected:
  // The basic package has to exist first, since the second call turns it into a legacy one in
  // place.
  void SetUp() override {
    pkg_ = test::write_runtime_package(dir_ / "pkg", {.game = "ZARO27"});
    test::make_legacy_direct_package(pkg_);
  }
  // Builds the descriptor anew on each call, so an earlier change does not carry over and altered
  // files get a matching record. The default argument is an empty function, and calling that would
  // throw, hence the test before the call.
  void write_descriptor(std::function<void(ordered_json&)> change = {}) {
    ordered_json d = test::legacy_descriptor(pkg_);
    if (change) change(d);
    pkg_.put("Package/direct.json", d.dump(2));
  }
  // Reads the descriptor without validating the manifest. That is why these tests can rewrite
  // direct.json without updating its digest there.
  std::string read() {
    auto result = read_direct_launch_descriptor(pkg_.folder, json::parse(pkg_.profile.dump()));
    return result ? std::string("accepted") : result.error();
  }
  test::TempDir dir_;
  test::RuntimePackage pkg_;
};

TEST_F(LegacyDirectTest, AcceptsTheFilesAsListedAndTheWholeManifest) {
  EXPECT_EQ(read(), "accepted");
  auto manifest = validate_package_manifest(pkg_.folder);
  EXPECT_TRUE(manifest) << manifest.error();
}

TEST_F(LegacyDirectTest, RefusesChangedFilesAndATextDatabase) {
  // Both records stay correct and only their places change, so the order of the list is part of
  // what is checked.
  write_descriptor([](ordered_json& d) { std::swap(d["files"][0], d["files"][1]); });
  EXPECT_EQ(read(), "Бинарные файлы прямого запуска повреждены или изменены.");
  write_descriptor([](ordered_json& d) { d["files"][0]["bytes"] = 12.0; });
  EXPECT_EQ(read(), "Бинарные файлы прямого запуска повреждены или изменены.");
  // One character short of a SHA-256 digest in hex, which has 64. The message differs from the one
  // for damaged files because this value ties the package to the game program.
  write_descriptor([](ordered_json& d) { d["gameExeSha256"] = std::string(63, 'a'); });
  EXPECT_EQ(read(), "Комплект не привязан к исполняемому файлу игры.");
  write_descriptor([](ordered_json& d) { d["gameVersionId"] = "ZARO26"; });
  EXPECT_EQ(read(), "Повреждено описание прямого запуска.");

  // The text table is written before the descriptor, so its size and digest match. The refusal can
  // then only come from looking at the content of the database.
  const fs::path database = pkg_.folder / "Package/Direct Files/mods/legacy/data/db/tarsa_ng_db.db";
  test::write_file(database, "id,name\n1,Club with a text table and enough bytes\n");
  write_descriptor();
  EXPECT_EQ(read(), database.string() +
                        " не является скомпилированной базой ZARO26. Текстовые таблицы не подходят для запуска.");
  fs::remove_all(pkg_.folder / "Package/Direct Files/mods/legacy/data/loc");
  // The length 8 is given explicitly because the literal contains zero bytes and would otherwise
  // end after "DB". With 24 more bytes the file is 32 long and passes the database check, so the
  // missing loc folder is what gets reported.
  test::write_file(database, std::string("DB\x00\x08\x00\x00\x00\x00", 8) + std::string(24, 'd'));
  write_descriptor();
  EXPECT_EQ(read(), "Прямой запуск не содержит локализацию или структуру турниров.");
}

TEST(PackagedModManager, ChecksNamesProfilesAndFiles) {
  test::TempDir dir;
  const fs::path pkg = dir / "pkg";
  const std::string mods = "Package/Mod Manager/Mods/ZARO26/";
  // The files need some content, because an empty program file counts as missing, as the end of
  // this test shows.
  for (std::string_view name : kManagerProgramFiles) test::write_file(pkg / "Package/Mod Manager" / name, "MZ");
  test::write_file(pkg / (mods + "main.tarsamod"), "main");
  test::write_file(pkg / (mods + "KVN-World-x.tarsamod"), "world");
  json settings = {{"LastSavedProgramVersion", "16.3.0.0"},
                   {"LastUsedProfileName", {{"ZARO26", "My Mod"}}},
                   {"Profiles",
                    {{"ZARO26",
                      {{{"Name", "My Mod"},
                        {"AppliedMods",
                         {{{"IsEnabled", true}, {"ModFilePath", "KVN-World-x.tarsamod"}},
                          {{"IsEnabled", true}, {"ModFilePath", "main.tarsamod"}}}}}}}}}};
  json profile = {{"managerDirectory", "Package/Mod Manager"},
                  {"name", "My Mod"},
                  {"modFile", mods + "main.tarsamod"},
                  {"worldModFile", mods + "KVN-World-x.tarsamod"}};
  // Writes the settings file on every call, so each check sees exactly the settings passed in. The
  // program and mod files on disk are shared by all calls.
  auto check = [&](const json& s, const json& p) {
    test::write_file(pkg / "Package/Mod Manager/Tarsa Mod Manager.json", s.dump());
    auto r = check_packaged_mod_manager(pkg, p);
    return r ? std::string("accepted") : r.error();
  };
  EXPECT_EQ(check(settings, profile), "accepted");

  json swapped = settings;
  // The same two mods are enabled, but the main mod now comes before the world mod. The order of
  // AppliedMods therefore has to match, not just the set of names.
  std::swap(swapped["Profiles"]["ZARO26"][0]["AppliedMods"][0], swapped["Profiles"]["ZARO26"][0]["AppliedMods"][1]);
  EXPECT_EQ(check(swapped, profile), "В комплекте не выбран профиль с включённым модом.");
  json other_last = settings;
  other_last["LastUsedProfileName"]["ZARO26"] = "Other";
  EXPECT_EQ(check(other_last, profile), "В комплекте не выбран профиль с включённым модом.");
  json old = settings;
  old["LastSavedProgramVersion"] = "16.2.0.0";
  EXPECT_EQ(check(old, profile), "Для готового комплекта требуется Tarsa Mod Manager 2.1.0 (16.3.0.0).");
  json wrong_prefix = profile;
  // No file of this name was written, yet the message is about the name. The prefix is checked
  // before the existence of the file, and KVN-Kits- is not accepted for the world mod.
  wrong_prefix["worldModFile"] = mods + "KVN-Kits-x.tarsamod";
  EXPECT_EQ(check(settings, wrong_prefix), "Некорректное имя файла «мод баннеров, флагов и шарфов» в комплекте.");
  json outside = profile;
  // The name has the right form for a kit mod, so the folder outside the manager is what causes
  // the refusal.
  outside["kitModFile"] = "Mods/KVN-Kits-x.tarsamod";
  EXPECT_EQ(check(settings, outside), "Файл «мод форм» должен находиться в комплекте Mod Manager.");
  json upper = profile;
  upper["modFile"] = mods + "main.TARSAMOD";
  EXPECT_EQ(check(settings, upper), "Некорректное имя мода в комплекте.");

  test::write_file(pkg / "Package/Mod Manager/ijwhost.dll", "");
  EXPECT_EQ(check(settings, profile), "В комплекте Tarsa Mod Manager отсутствует ijwhost.dll.");
  // Puts the library back so that the next refusal can only be caused by the removed mod.
  test::write_file(pkg / "Package/Mod Manager/ijwhost.dll", "MZ");
  fs::remove(pkg / (mods + "KVN-World-x.tarsamod"));
  EXPECT_EQ(check(settings, profile), "В комплекте Mod Manager отсутствует мод баннеров, флагов и шарфов.");
}

}  // namespace
}  // namespace kvn::runtime
