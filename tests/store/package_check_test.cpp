// The package check against real package folders: one table of broken
// packages with the message each must give, the walk's limits, and the
// two predicates.
#include "store/package_check.h"

#include <functional>

#include <gtest/gtest.h>

#include "fixtures/release_fixtures.h"
#include "store/path_guards.h"
#include "support/temp_dir.h"

namespace kvn::store {
namespace {

using test::OrderedJson;

// Only the path's text is judged here; the predicate gets a string and no folder to look in. It is
// the looser of two rules, and is_safe_package_path below refuses more.
TEST(SafeRelativePath, AcceptsAndRefusesByTheRule) {
  // Near misses that must pass. Device numbers run from 1 to 9, so COM0, LPT0 and com10 are
  // ordinary names, and "console" merely begins like CON. Characters such as < and ? are accepted
  // by this rule.
  for (std::string_view ok : {"Install Files/Live Editor/Launcher.exe", "Play.exe", "COM0", "LPT0/x", "console",
                              ".gitignore", "a<b>|?*", "a b/c", "com10.txt", "Ärger/über.txt"})
    EXPECT_TRUE(is_safe_relative_path(ok)) << ok;
  // A reserved name counts in any letter case, in any component and whatever follows its first
  // dot: "Aux.tar.gz" is refused for its "Aux", "x/PRN" for its last part. Components that are
  // empty, are "." or "..", or end in a dot or a space are refused too.
  for (std::string_view bad :
       {"", "Install Files\\Live Editor\\Launcher.exe", "/Play.exe", "C:Play.exe", "./Play.exe", "a/../b", "..", "a/b.",
        "a/b ", "a//b", "a/", "con.txt", "Aux.tar.gz", "lpt9.x", "nul", "COM1.txt", "x/PRN", "a:b"})
    EXPECT_FALSE(is_safe_relative_path(bad)) << bad;
  // The length is given by hand because a string_view made from the bare literal would end at the
  // NUL and hold just "a", which is an acceptable path.
  EXPECT_FALSE(is_safe_relative_path(std::string_view("a\0b", 3)));
}

// Names that become files: what the rule above refuses, and besides it
// every character Windows refuses in a name.
TEST(SafePackagePath, RefusesWhatWindowsCannotHoldToo) {
  // The last entry holds the byte 0x7f, which is accepted: the control characters refused below
  // lie under 0x20.
  for (std::string_view ok : {"Install Files/Live Editor/Launcher.exe", "COM0", "a b/c", "Ärger/über.txt",
                              "#1 & 'quoted' (x) [y] {z} ~!@$%^+=,;.txt", "del\x7f"})
    EXPECT_TRUE(is_safe_package_path(ok)) << ok;
  // The split literals are needed because a hex escape takes in every hex digit after it: written
  // in one piece, "\x01b" would be the single byte 0x1b and not byte 1 followed by the letter b.
  for (std::string_view bad : {"q?.lua", "mods/a<b>|c*.txt", "\"q\".txt", "a<b", "a>b", "a|b", "a*b",
                               "Data/tab\there.bin", "line\nbreak", "a\x01" "b", "a\x1f" "b", "con.txt", "a/b.",
                               "a:b", "/a", "a\\b"})
    EXPECT_FALSE(is_safe_package_path(bad)) << bad;
  EXPECT_FALSE(is_safe_package_path(std::string_view("a\0b", 3)));
}

// The code is compared as a whole and with its letter case, with no trimming: one trailing space
// or a lower-case spelling is enough for a refusal.
TEST(SupportedGameCode, OnlyTheTwoLaunchableEditions) {
  EXPECT_TRUE(is_supported_game_code("ZARO26"));
  EXPECT_TRUE(is_supported_game_code("ZARO27"));
  for (std::string_view no : {"ZARO24", "ZARO25", "zaro26", "ZARO26 ", "", "ZARO 26"}) EXPECT_FALSE(is_supported_game_code(no)) << no;
}

TEST(UnlistedPackageFile, ComparesLowerCasedPathsAndSparesOnlyTheExactManifest) {
  // The caller hands over the listed paths already in lower case; the function lowers only the
  // paths found on disk. An upper-case entry in this set could therefore never match.
  std::set<std::string> listed = {"play.exe", "data/ärger.bin"};
  EXPECT_FALSE(has_unlisted_package_file({}, listed));
  // Lowering has to reach past ASCII: "Data/ÄRGER.bin" must become "data/ärger.bin" to be found.
  // The manifest passes although it is missing from the set.
  EXPECT_FALSE(has_unlisted_package_file({"PLAY.EXE", "Data/ÄRGER.bin", "Package/manifest.json"}, listed));
  // In any other spelling the manifest's path is an ordinary file and needs a listing like the
  // rest.
  EXPECT_TRUE(has_unlisted_package_file({"package/manifest.json"}, listed));
  EXPECT_TRUE(has_unlisted_package_file({"Play.exe", "notes.txt"}, listed));
}

TEST(PackageCheck, AcceptsAWellFormedPackageAndReturnsItsManifest) {
  test::TempDir dir;
  OrderedJson manifest = test::write_package(dir.path(), {.extra_files = {{"Data/empty.bin", ""}}});
  // Folders without files are no fault: the manifest lists files only, so there is no entry that
  // could account for them.
  fs::create_directories(dir / "Empty Folder/Deeper");
  auto result = check_package_manifest(dir.path());
  // The streamed error() is evaluated only when the assertion fails, which matters because a
  // result holding a value has no error to read.
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["buildId"], manifest["buildId"]);
  // This number follows from the fixture's own files, so it has to change when write_package lists
  // more or fewer of them.
  EXPECT_EQ((*result)["files"].size(), 8u);
}

// One row of the table: a well-formed package, a single change to it and the outcome expected of
// the check.
struct BrokenPackage {
  std::string label;
  // Runs after the package is on disk and before its manifest is written again, so a change to the
  // JSON object reaches the disk while an edit of the manifest file itself would be overwritten.
  std::function<void(const fs::path&, OrderedJson&)> change;  // edits files and/or the manifest
  // Compared in full with the error; an empty text means that the changed package must still be
  // accepted.
  std::string message;
};

// Each row keeps the rest of the package intact where it can, so that its message points at one
// rule. Where a change breaks two rules, the expected message also fixes which of them is checked
// first.
std::vector<BrokenPackage> broken_packages() {
  const std::string not_export = "Нужен готовый самостоятельный экспорт Play.exe.";
  const std::string bad_path = "Некорректный путь в манифесте.";
  const std::string sources = "В комплект попали исходники или Mod Manager.";
  // The refusal names the extra file the publisher has to take out.
  auto extra = [](const std::string& path) { return "В комплекте есть посторонние файлы. Например: «" + path + "»."; };
  // The entry is made from the file just written, so its size and digest agree with the disk and
  // only the name is left to object to.
  auto add_listed = [](const fs::path& folder, OrderedJson& m, const std::string& path, const std::string& content) {
    test::write_file(folder / path, content);
    m["files"].push_back(test::manifest_entry(folder, path));
  };
  // Refreshes the profile's entry along with the file. With the old size and digest left in place,
  // the row could be refused as a damaged file instead of for what the profile says.
  auto set_profile = [](const fs::path& folder, OrderedJson& m, const std::string& text) {
    test::write_file(folder / "Package/profile.json", text);
    for (auto& f : m["files"])
      if (f["path"] == "Package/profile.json") f = test::manifest_entry(folder, "Package/profile.json");
  };
  // The rows that use a helper capture by value, because the table is returned and its functions
  // run after this function has ended; a captured reference would dangle by then.
  return {
      {"schema 1.0", [](auto&, auto& m) { m["schemaVersion"] = 1.0; }, not_export},
      {"schema as text", [](auto&, auto& m) { m["schemaVersion"] = "1"; }, not_export},
      {"game ZARO25", [](auto&, auto& m) { m["game"] = "ZARO25"; }, not_export},
      {"game zaro26", [](auto&, auto& m) { m["game"] = "zaro26"; }, not_export},
      {"profile schema 1", [=](auto& f, auto& m) { set_profile(f, m, R"({"schemaVersion":1,"directLaunch":{"runtime":"prepared-hoarfell"}})"); }, not_export},
      {"profile other runtime", [=](auto& f, auto& m) { set_profile(f, m, R"({"schemaVersion":2,"directLaunch":{"runtime":"legacy"}})"); }, not_export},
      {"profile modFile null", [=](auto& f, auto& m) { set_profile(f, m, R"({"schemaVersion":2,"directLaunch":{"runtime":"prepared-hoarfell"},"modFile":null})"); }, not_export},
      {"profile managerDirectory", [=](auto& f, auto& m) { set_profile(f, m, R"({"schemaVersion":2,"directLaunch":{"runtime":"prepared-hoarfell"},"managerDirectory":"x"})"); }, not_export},
      {"profile not an object", [=](auto& f, auto& m) { set_profile(f, m, "[2]"); }, not_export},
      {"files missing", [](auto&, auto& m) { m.erase("files"); }, "Нет списка файлов комплекта."},
      {"files an object", [](auto&, auto& m) { m["files"] = OrderedJson::object(); }, "Нет списка файлов комплекта."},
      {"path missing", [](auto&, auto& m) { m["files"][0].erase("path"); }, "Нет пути файла."},
      {"path a number", [](auto&, auto& m) { m["files"][0]["path"] = 5; }, "Нет пути файла."},
      {"manifest listed", [](auto&, auto& m) { m["files"].push_back({{"path", "Package/Manifest.json"}}); }, bad_path},
      {"case duplicate", [](auto&, auto& m) { m["files"].push_back({{"path", "play.EXE"}}); }, bad_path},
      {"component ending in a dot", [](auto&, auto& m) { m["files"].push_back({{"path", "a/b."}}); }, bad_path},
      {"device name", [](auto&, auto& m) { m["files"].push_back({{"path", "COM1.txt"}}); }, bad_path},
      {"bare nul", [](auto&, auto& m) { m["files"].push_back({{"path", "nul"}}); }, bad_path},
      {"empty component", [](auto&, auto& m) { m["files"].push_back({{"path", "a//b"}}); }, bad_path},
      {"question mark", [](auto&, auto& m) { m["files"].push_back({{"path", "mods/q?.lua"}}); }, bad_path},
      {"quotation marks", [](auto&, auto& m) { m["files"].push_back({{"path", "\"q\".txt"}}); }, bad_path},
      {"control character", [](auto&, auto& m) { m["files"].push_back({{"path", "a\tb.txt"}}); }, bad_path},
      {"source file", [](auto&, auto& m) { m["files"].push_back({{"path", "Source/readme.txt"}}); }, sources},
      {"tarsamod", [](auto&, auto& m) { m["files"].push_back({{"path", "mods/x.TARSAMOD"}}); }, sources},
      {"mod manager", [](auto&, auto& m) { m["files"].push_back({{"path", "Package/Mod Manager/cfg.json"}}); }, sources},
      {"bracket folder", [](auto&, auto& m) { m["files"].push_back({{"path", "[2] Addons/a.bin"}}); }, sources},
      {"listed file missing", [](auto&, auto& m) { m["files"].push_back({{"path", "missing.bin"}, {"bytes", 1}}); },
       "Не удалось проверить файлы комплекта: No such file or directory (os error 2)"},
      {"bytes one off", [](auto&, auto& m) { m["files"][0]["bytes"] = m["files"][0]["bytes"].template get<int>() + 1; },
       "Файл повреждён: Play.exe"},
      {"bytes as 9.0", [](auto&, auto& m) { m["files"][0]["bytes"] = 9.0; }, "Файл повреждён: Play.exe"},
      {"bytes as text", [](auto&, auto& m) { m["files"][0]["bytes"] = "9"; }, "Файл повреждён: Play.exe"},
      {"digest upper case",
       [](auto&, auto& m) {
         // An upper-case digest stands for the same bytes, yet it is refused: the digest is
         // compared as text against lower-case hex.
         std::string d = m["files"][1]["sha256"];
         // toupper is defined only for values of unsigned char and EOF, hence the cast before the
         // call.
         for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m["files"][1]["sha256"] = d;
       },
       "Файл повреждён: Play.cmd"},
      {"one byte of content changed",
       [](const fs::path& f, auto&) { test::write_file(f / "Install Files/Live Editor/Launcher.exe", "MZ launcheR"); },
       "Файл повреждён: Install Files/Live Editor/Launcher.exe"},
      {"empty files list", [](auto&, auto& m) { m["files"] = OrderedJson::array(); }, "Нет обязательного файла: play.exe"},
      {"required file unlisted",
       [](auto&, auto& m) {
         // Only the entry goes; the file stays on disk and so is unlisted as well. The expected
         // message is the one for a required file, which shows that this test comes before the
         // search for extra files.
         auto& files = m["files"];
         for (std::size_t i = 0; i < files.size(); ++i)
           if (files[i]["path"] == "Package/direct.json") files.erase(i);
       },
       "Нет обязательного файла: package/direct.json"},
      {"unlisted notes", [](const fs::path& f, auto&) { test::write_file(f / "notes.txt", "hi"); }, extra("notes.txt")},
      {"extra file differing only in case",
       [](const fs::path& f, auto&) { test::write_file(f / "PLAY.EXE", "MZ other"); }, extra("PLAY.EXE")},
      {"extra folder differing only in case",
       [](const fs::path& f, auto&) { test::write_file(f / "install files/live editor/Launcher.exe", "MZ other"); },
       extra("install files/live editor/Launcher.exe")},
      {"second manifest in other case",
       [](const fs::path& f, auto&) { test::write_file(f / "Package/Manifest.JSON", "{}"); }, extra("Package/Manifest.JSON")},
      {"files a Mac and Windows add unseen",
       [](const fs::path& f, auto&) {
         // Two extra files at once, of which the message names one. The expected name is the first
         // in byte order, as 'D' (0x44) sorts before '_' (0x5f).
         test::write_file(f / "Data/Thumbs.db", "t");
         test::write_file(f / "__MACOSX/._Play.exe", "m");
       },
       extra("Data/Thumbs.db")},
      {"listed with other case than on disk",
       [](const fs::path& f, auto& m) {
         fs::rename(f / "Play.cmd", f / "PLAY.CMD");
         m["files"][1]["path"] = "PLAY.CMD";
         (void)f;
       },
       ""},  // passes: listed paths are matched without regard to case
      {"file name holding a backslash", [](const fs::path& f, auto&) { test::write_file(f / "a\\b.txt", "x"); },
       "Небезопасный путь в комплекте."},
      {"unlisted file name Windows refuses", [](const fs::path& f, auto&) { test::write_file(f / "Data/a<b>|c*.txt", "x"); },
       "Небезопасный путь в комплекте."},
      {"listed project file",
       [=](const fs::path& f, auto& m) { add_listed(f, m, "x.tarsaproject", "p"); }, sources},
  };
}

// Every row gets a fresh folder, so no change carries over into the next one.
TEST(PackageCheck, RefusesEveryBrokenPackageWithItsMessage) {
  for (const auto& c : broken_packages()) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    OrderedJson manifest = test::write_package(dir.path());
    c.change(dir.path(), manifest);
    // Written for every row, also for those that only touch files; their manifest then has the
    // same content as before.
    test::write_package_manifest(dir.path(), manifest);
    auto result = check_package_manifest(dir.path());
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
      continue;
    }
    // ASSERT leaves the whole test, so a package accepted by mistake ends the table here, while a
    // wrong message below lets the remaining rows run.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST(PackageCheck, MetadataFaultsComeFromTheReader) {
  test::TempDir dir;
  test::write_package(dir.path());
  // The comma before the closing brace makes the text invalid JSON while all other files stay in
  // order.
  test::write_file(dir / "Package/manifest.json", "{\"schemaVersion\":1,}");
  auto broken = check_package_manifest(dir.path());
  ASSERT_FALSE(broken.has_value());
  // Only the position is looked for, so the test doesn't depend on the reader's full wording.
  EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();

  fs::remove(dir / "Package/profile.json");
  // The manifest parses again but has neither game nor files. The error is still the one for the
  // missing profile, so both files are read before the manifest's content is judged.
  test::write_package_manifest(dir.path(), {{"schemaVersion", 1}});
  auto no_profile = check_package_manifest(dir.path());
  ASSERT_FALSE(no_profile.has_value());
  EXPECT_EQ(no_profile.error(), "No such file or directory (os error 2)");
}

// A file entry that names one of its keys twice, the wrong value first: the
// parsed manifest keeps the right one, so only the text shows it.
TEST(PackageCheck, AFileEntryWithAKeyGivenTwiceIsRefused) {
  for (const std::string key : {"sha256", "bytes", "path"}) {
    SCOPED_TRACE(key);
    test::TempDir dir;
    OrderedJson manifest = test::write_package(dir.path());
    std::string text = manifest.dump();
    const std::size_t first = text.find("\"" + key + "\":");
    ASSERT_NE(first, std::string::npos);
    // The wrong value keeps the type the key calls for: a number for bytes, otherwise a string as
    // long as a SHA-256 in hex.
    const std::string wrong = key == "bytes" ? "0" : "\"" + std::string(64, '0') + "\"";
    text.insert(first, "\"" + key + "\":" + wrong + ",");
    // Written as raw text, because a JSON object in memory can't hold the same key twice.
    test::write_file(dir / "Package/manifest.json", text);
    auto result = check_package_manifest(dir.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("duplicate field `" + key + "` at line 1 column ")) << result.error();
  }
}

TEST(PackageCheck, LinksInsideThePackageAreRefused) {
  test::TempDir dir;
  test::TempDir outside;
  test::write_package(dir.path());
  test::write_file(outside / "secret.txt", "s");
  // The link is an unlisted entry too, but the refusal must be the link's and not the one for
  // extra files.
  fs::create_symlink(outside / "secret.txt", dir / "secret.txt");
  auto result = check_package_manifest(dir.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kLinkRefusedMessage);
}

// A link planted at any level, from the folders above the package to each
// listed file and each unlisted entry, is refused with the guard's message;
// the content it points at is the package's own, so only the link tells.
TEST(PackageCheck, ALinkAtEveryLevelIsRefused) {
  struct Planted {
    const char* label;
    const char* moved;  // below the folder that holds the package, moved aside and linked to
    const char* checked;  // the package folder handed to the check
  };
  const Planted cases[] = {
      {"the package folder itself", "pkg", "pkg"},
      {"a folder above the package", "up", "up/pkg"},
      {"the first folder on the way to listed files", "up/pkg/Install Files", "up/pkg"},
      {"the second folder on the way", "up/pkg/Install Files/Live Editor", "up/pkg"},
      {"a listed file", "up/pkg/Play.exe", "up/pkg"},
      {"the manifest", "up/pkg/Package/manifest.json", "up/pkg"},
      {"the profile", "up/pkg/Package/profile.json", "up/pkg"},
      {"the folder of manifest and profile", "up/pkg/Package", "up/pkg"},
      {"a listed file two folders down", "up/pkg/Install Files/Live Editor/Launcher.exe", "up/pkg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    // The comparison goes through string_view because == on two char pointers would compare
    // addresses, not text.
    const fs::path package = std::string_view(c.checked) == "pkg" ? dir / "pkg" : dir / "up/pkg";
    fs::create_directories(package);
    test::write_package(package);
    // Proves the package good before the link is planted, so the refusal below can come from
    // nothing else.
    ASSERT_TRUE(check_package_manifest(package).has_value());
    fs::create_directories(dir / "aside");
    // The moved item keeps its name and lands outside the package, where it can't count as an
    // extra file.
    const fs::path aside = dir / "aside" / fs::path(c.moved).filename();
    fs::rename(dir / c.moved, aside);
    fs::create_symlink(aside, dir / c.moved);
    auto result = check_package_manifest(dir / c.checked);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kLinkRefusedMessage);
  }
  // Unlisted entries: a link to a folder, and one to nothing.
  for (const char* target : {"aside", "nowhere"}) {
    SCOPED_TRACE(target);
    test::TempDir dir;
    test::write_package(dir / "pkg");
    // The folder is empty, so a walk that followed the link would find no extra file and accept
    // the package.
    fs::create_directories(dir / "aside");
    fs::create_symlink(dir / target, dir / "pkg/Package/Prepared Files/extra");
    auto result = check_package_manifest(dir / "pkg");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kLinkRefusedMessage);
  }
}

TEST(PackageWalk, DepthAndCountLimits) {
  test::TempDir dir;
  fs::path deep = dir.path();
  // The walk starts at 0 in the top folder, so the innermost folder sits exactly at
  // kMaxPackageDepth and is still allowed; the one added below is a level too deep.
  for (int i = 0; i < kMaxPackageDepth; ++i) deep /= "d";
  fs::create_directories(deep);
  std::vector<std::string> found;
  EXPECT_TRUE(walk_package_tree(dir.path(), dir.path(), found, 0).has_value());

  fs::create_directory(deep / "d");
  // The walk appends to the vector and its size counts towards the limit, so each walk needs a
  // known starting content.
  found.clear();
  auto too_deep = walk_package_tree(dir.path(), dir.path(), found, 0);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), "Превышены ограничения комплекта.");

  // One folder is always listed whole; the count is tested on entering a folder.
  test::TempDir wide;
  for (int i = 0; i < 10001; ++i) test::write_file(wide / ("f" + std::to_string(i)), "");
  found.clear();
  EXPECT_TRUE(walk_package_tree(wide.path(), wide.path(), found, 0).has_value());
  EXPECT_EQ(found.size(), 10001u);

  test::TempDir empty;
  // The filled vector plays the part of files found earlier: 10000 of them still let the walk
  // enter a folder, 10001 don't, even though the folder is empty.
  found.assign(10000, "x");
  EXPECT_TRUE(walk_package_tree(empty.path(), empty.path(), found, 0).has_value());
  found.assign(10001, "x");
  auto too_many = walk_package_tree(empty.path(), empty.path(), found, 0);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(), "Превышены ограничения комплекта.");
}

}  // namespace
}  // namespace kvn::store
