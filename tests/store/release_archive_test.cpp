// Release archive extraction: the hostile archive table (each refused with
// its message and nothing written), and the well-formed archives that must
// unpack exactly.
#include "store/release_archive.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "fixtures/archive_fixtures.h"
#include "store/installed_release.h"
#include "store/package_check.h"
#include "store/path_guards.h"
#include "support/child_process.h"
#include "support/fifo_guard.h"
#include "support/temp_dir.h"

namespace kvn::store {
namespace {

using test::RawZipEntry;
using test::ZipItem;

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(entry.path(), folder).generic_string() + (entry.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReleaseArchive, RefusesEveryHostileArchiveBeforeWritingAnything) {
  for (const auto& c : test::hostile_archive_cases()) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    c.write(dir / "download.part");
    auto result = extract_release_archive(dir / "download.part", dir / "payload");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"download.part"});
  }
}

TEST(ReleaseArchive, UnpacksFilesAndFoldersExactly) {
  test::TempDir dir;
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  test::write_zip(dir / "a.zip", {{.name = "Play.exe", .data = "MZ"},
                                  {.name = "Install Files/Live Editor/Launcher.exe", .data = big},
                                  {.name = "Package/Prepared Files", .folder = true},
                                  {.name = "Stored/raw.bin", .data = big, .compress = false},
                                  {.name = "empty.txt", .data = ""},
                                  {.name = "Папка/файл.txt", .data = "юникод"}});
  ASSERT_TRUE(extract_release_archive(dir / "a.zip", dir / "payload").has_value());
  EXPECT_EQ(listing(dir / "payload"),
            (std::vector<std::string>{"Install Files/", "Install Files/Live Editor/", "Install Files/Live Editor/Launcher.exe",
                                      "Package/", "Package/Prepared Files/", "Play.exe", "Stored/", "Stored/raw.bin",
                                      "empty.txt", "Папка/", "Папка/файл.txt"}));
  EXPECT_EQ(test::read_file(dir / "payload/Install Files/Live Editor/Launcher.exe"), big);
  EXPECT_EQ(test::read_file(dir / "payload/Stored/raw.bin"), big);
  EXPECT_EQ(test::read_file(dir / "payload/Папка/файл.txt"), "юникод");
  EXPECT_EQ(test::read_file(dir / "payload/empty.txt"), "");
}

TEST(ReleaseArchive, AcceptsWhatOnlyLooksOdd) {
  // A folder entry with several trailing slashes, an MS-DOS entry whose
  // attributes would mean a link on Unix, a name in code page 437, a
  // zip64 entry and names the path rule allows.
  test::TempDir dir;
  test::write_raw_zip(dir / "a.zip",
                      {{.name = "folder///", .data = ""},
                       {.name = "dos.txt", .data = "dos", .version_made_by = 20, .external_attributes = 0xA1FF0000u},
                       {.name = "caf\x82.txt", .data = "cp437", .utf8_flag = false},
                       {.name = "big64.bin", .data = std::string(5000, 'b'), .deflate = true, .zip64 = true},
                       {.name = ".gitignore", .data = "g"},
                       {.name = "COM0/console.txt", .data = "c"}});
  ASSERT_TRUE(extract_release_archive(dir / "a.zip", dir / "out").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "out/folder"));
  EXPECT_EQ(test::read_file(dir / "out/dos.txt"), "dos");
  EXPECT_EQ(test::read_file(dir / "out/café.txt"), "cp437");
  EXPECT_EQ(test::read_file(dir / "out/big64.bin"), std::string(5000, 'b'));
  EXPECT_EQ(test::read_file(dir / "out/COM0/console.txt"), "c");
}

// How a name without the UTF-8 flag is read, as the archivers write them:
// Info-ZIP on Linux stores UTF-8 without the flag; Info-ZIP on Windows
// stores the OEM code page with a Unicode Path field holding the UTF-8 name
// and the CRC-32 of the stored name. A field whose CRC-32 is not the stored
// name's was left by a tool that renamed the entry: the stored bytes count.
TEST(ReleaseArchive, NamesAreReadAsTheArchiversMeantThem) {
  const std::string cp866 = "\x84\xA0\xAD\xAD\xEB\xA5/\x94\xA0\xA9\xAB.txt";  // "Данные/Файл.txt"
  struct Case {
    std::string label;
    RawZipEntry entry;
    std::string unpacked_as;
  };
  const std::vector<Case> cases = {
      {"UTF-8 with the flag", {.name = "Данные/Файл.txt", .data = "x"}, "Данные/Файл.txt"},
      {"UTF-8 without the flag", {.name = "Данные/Файл.txt", .data = "x", .utf8_flag = false}, "Данные/Файл.txt"},
      {"OEM code page with its Unicode Path field",
       {.name = cp866, .data = "x", .utf8_flag = false, .central_extra = test::unicode_path_field("Данные/Файл.txt", cp866)},
       "Данные/Файл.txt"},
      {"a stale Unicode Path field",
       {.name = cp866, .data = "x", .utf8_flag = false,
        .central_extra = test::unicode_path_field("Другое/Имя.txt", "Другое/Имя.txt")},
       "äá¡¡δÑ/öá⌐½.txt"},
      {"a stale field over UTF-8 bytes",
       {.name = "Ё.txt", .data = "x", .utf8_flag = false, .central_extra = test::unicode_path_field("E.txt", "E.txt")},
       "╨ü.txt"},
      {"code page 437 that is not UTF-8", {.name = "caf\x82.txt", .data = "x", .utf8_flag = false}, "café.txt"},
      // Code page 866's "сад" is also the valid UTF-8 "ᠤ": made on MS-DOS or
      // Windows it is read as code page 437, as unzip and Python read it.
      {"code page 866 made on MS-DOS that is valid UTF-8",
       {.name = "Data/\xE1\xA0\xA4.txt", .data = "x", .utf8_flag = false, .version_made_by = 20},
       "Data/ßáñ.txt"},
      {"code page 866 made on Windows NTFS that is valid UTF-8",
       {.name = "Data/\xE1\xA0\xA4.txt", .data = "x", .utf8_flag = false, .version_made_by = (11 << 8) | 20},
       "Data/ßáñ.txt"},
      // zlib's minizip leaves the made-by field zero and stores the names as
      // given: UTF-8 on Linux, as bsdtar and 7-Zip read them.
      {"UTF-8 from minizip (made-by zero)",
       {.name = "Данные/Файл.txt", .data = "x", .utf8_flag = false, .version_made_by = 0}, "Данные/Файл.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    test::write_raw_zip(dir / "a.zip", {c.entry});
    auto result = extract_release_archive(dir / "a.zip", dir / "out");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(test::read_file(dir / "out" / fs::path(std::u8string(c.unpacked_as.begin(), c.unpacked_as.end()))), "x");
  }
}

// A Unicode Path field is another name for the same entry, which readers
// that ignore the field (Python's zipfile, Java) do not see: it may only
// re-encode a stored name beyond ASCII, and both names must pass the rules.
TEST(ReleaseArchive, AUnicodePathFieldThatRenamesTheEntryIsRefused) {
  const std::string cp866_garden = "Data/\xE1\xA0\xA4.txt";  // "Data/сад.txt"
  struct Case {
    std::string label;
    RawZipEntry entry;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an ASCII name renamed",
       {.name = "Data/readme.txt", .data = "x", .utf8_flag = false,
        .central_extra = test::unicode_path_field("Play.exe", "Data/readme.txt")},
       damaged_archive_text(two_names_what("Data/readme.txt"))},
      {"an unsafe stored name behind a safe field",
       {.name = "../../evil.txt", .data = "x", .utf8_flag = false,
        .central_extra = test::unicode_path_field("Data/safe.txt", "../../evil.txt")},
       damaged_archive_text(two_names_what("../../evil.txt"))},
      {"a safe stored name behind an unsafe field",
       {.name = "safe.txt", .data = "x", .utf8_flag = false,
        .central_extra = test::unicode_path_field("../evil.txt", "safe.txt")},
       damaged_archive_text(two_names_what("safe.txt"))},
      {"a name beyond ASCII renamed to another file",
       {.name = "Daten\x81.txt", .data = "x", .utf8_flag = false, .version_made_by = 20,
        .central_extra = test::unicode_path_field("Play.exe", "Daten\x81.txt")},
       damaged_archive_text(two_names_what("Datenü.txt"))},
      {"a name beyond ASCII moved to another folder",
       {.name = cp866_garden, .data = "x", .utf8_flag = false, .version_made_by = 20,
        .central_extra = test::unicode_path_field("Install Files/сад.txt", cp866_garden)},
       damaged_archive_text(two_names_what("Data/ßáñ.txt"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    test::write_raw_zip(dir / "a.zip", {{.name = "ok.txt", .data = "fine"}, c.entry});
    auto refused = extract_release_archive(dir / "a.zip", dir / "out");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.message);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
  // The same name re-encoded passes, and is written as the field says.
  test::TempDir dir;
  test::write_raw_zip(dir / "a.zip", {{.name = cp866_garden, .data = "x", .utf8_flag = false, .version_made_by = 20,
                                       .central_extra = test::unicode_path_field("Data/сад.txt", cp866_garden)},
                                      {.name = "Data/readme.txt", .data = "r", .utf8_flag = false,
                                       .central_extra = test::unicode_path_field("Data/readme.txt", "Data/readme.txt")}});
  auto unpacked = extract_release_archive(dir / "a.zip", dir / "out");
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(test::read_file(dir / "out" / fs::path(u8"Data/сад.txt")), "x");
  EXPECT_EQ(test::read_file(dir / "out/Data/readme.txt"), "r");
}

// Every method 7-Zip's zip dialog offers beside Deflate, and the ones the
// format names besides, is named in the refusal.
// Bytes before the first entry: a self-extractor's stub, whose offsets
// Info-ZIP's `zip -A` adjusts, is skipped by every reader; a stub that
// begins as a local header (after a split-archive marker or not) is an
// entry to the readers that go from the first byte, and one that ends in a
// local header's entry is one to 7-Zip: both are refused.
TEST(ReleaseArchive, AStubBeforeTheArchiveIsTakenOnlyWhenNoReaderSeesAnEntryInIt) {
  if (test::run_child("/bin/sh", {"-c", "command -v zip >/dev/null"}).exit_code != 0) GTEST_SKIP() << "zip is not installed";
  RawZipEntry hidden{.name = "Play.exe", .data = "MZ hidden"};
  const std::string hidden_entry = test::raw_local_header(hidden) + hidden.data;
  struct Case {
    std::string label;
    std::string stub;
    bool installs;
  };
  const std::vector<Case> cases = {
      {"a program's stub", "MZ\x90\x00 this program cannot be run in DOS mode" + std::string(3000, '\0'), true},
      {"a script's stub", "#!/bin/sh\nexec unzip \"$0\"\n", true},
      {"a local header", hidden_entry, false},
      {"a split-archive marker, then a local header", "PK\x07\x08" + hidden_entry, false},
      // 7-Zip takes an entry whose data end where the archive begins.
      {"a local header at the end of a stub", "MZ" + hidden_entry, false},
      {"a local header inside a stub", "MZ" + hidden_entry + std::string(3000, '\0'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    test::write_file(dir / "stub", c.stub);
    test::write_file(dir / "Play.exe", "MZ checked");
    auto made = test::run_child("/bin/sh", {"-c", "zip -q a.zip Play.exe && cat stub a.zip > sfx.zip && zip -q -A sfx.zip"},
                                {.working_dir = dir.path().string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto result = extract_release_archive(dir / "sfx.zip", dir / "out");
    if (c.installs) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(test::read_file(dir / "out/Play.exe"), "MZ checked");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), damaged_archive_text(kGapBetweenEntriesWhat));
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
  }
}

TEST(ReleaseArchive, MethodsNotReadAreNamed) {
  for (const auto& [method, name] : std::vector<std::pair<std::uint16_t, std::string>>{
           {9, "Deflate64"}, {14, "LZMA"}, {93, "Zstandard"}, {95, "XZ"}, {98, "PPMd"}, {6, "Implode"}, {77, "номер 77"}}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    test::write_raw_zip(dir / "a.zip", {{.name = "Play.exe", .data = "MZ"}, {.name = "Data/x.bin", .data = "x", .method = method}});
    auto result = extract_release_archive(dir / "a.zip", dir / "out");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Не удалось прочитать архив: файл «Data/x.bin» сжат методом " + name +
                                  ", а лаунчер читает только Deflate, BZip2 и файлы без сжатия. "
                                  "Сообщите автору мода, что архив нужно упаковать заново методом Deflate.");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(ReleaseArchive, EmptyArchiveMakesAnEmptyFolder) {
  test::TempDir dir;
  test::write_raw_zip(dir / "a.zip", {});
  ASSERT_TRUE(extract_release_archive(dir / "a.zip", dir / "out").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "out"));
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(ReleaseArchive, TenThousandEntriesPass) {
  test::TempDir dir;
  std::vector<RawZipEntry> entries;
  for (int i = 0; i < 10000; ++i) entries.push_back({.name = "d" + std::to_string(i % 10) + "/f" + std::to_string(i), .data = ""});
  test::write_raw_zip(dir / "a.zip", entries);
  ASSERT_TRUE(extract_release_archive(dir / "a.zip", dir / "out").has_value());
  EXPECT_TRUE(fs::exists(dir / "out/d9/f9999"));
}

TEST(ReleaseArchive, ExactlyEightGibibytesPassTheSizeRule) {
  // The declared sizes sum to exactly 8 GiB: the size rule lets it through,
  // and the data check then finds the entry far shorter than declared.
  test::TempDir dir;
  test::write_raw_zip(dir / "a.zip", {{.name = "one.bin", .data = "y"},
                                      {.name = "big.bin", .data = "x", .uncompressed_size = (8ull << 30) - 1, .zip64 = true}});
  auto result = extract_release_archive(dir / "a.zip", dir / "out");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kBadEntrySize);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(ReleaseArchive, ExistingDestinationIsRefusedAndKept) {
  test::TempDir dir;
  test::write_zip(dir / "a.zip", {{.name = "Play.exe", .data = "MZ"}});
  fs::create_directory(dir / "out");
  test::write_file(dir / "out/keep.txt", "mine");
  auto result = extract_release_archive(dir / "a.zip", dir / "out");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Не удалось распаковать архив: File exists (os error 17)");
  EXPECT_EQ(listing(dir / "out"), std::vector<std::string>{"keep.txt"});
}

TEST(ReleaseArchive, FailureWhileWritingLeavesNothingBehind) {
  // A file entry named like a folder that an earlier entry needed: the
  // checks cannot see it, creating the file fails, and the half-written
  // destination is removed again.
  test::TempDir dir;
  test::write_zip(dir / "a.zip", {{.name = "a/b", .data = "first"}, {.name = "a", .data = "second"}});
  auto result = extract_release_archive(dir / "a.zip", dir / "out");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("(os error"), std::string::npos) << result.error();
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(ReleaseArchive, NameTheSystemCannotTakeIsRefusedInRussian) {
  // 300 bytes in one component pass the name rule; the file system refuses them.
  test::TempDir dir;
  test::write_zip(dir / "a.zip", {{.name = "Data/" + std::string(300, 'n') + ".bin", .data = "x"}});
  auto result = extract_release_archive(dir / "a.zip", dir / "out");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Не удалось распаковать архив: File name too long (os error 36)")) << result.error();
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(ReleaseArchive, MissingArchiveAndMissingParentGiveSystemTextsBehindASentence) {
  test::TempDir dir;
  auto missing = extract_release_archive(dir / "none.zip", dir / "out");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Не удалось прочитать архив: No such file or directory (os error 2)");

  test::write_zip(dir / "a.zip", {{.name = "Play.exe", .data = "MZ"}});
  auto no_parent = extract_release_archive(dir / "a.zip", dir / "no/such/out");
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error(), "Не удалось распаковать архив: No such file or directory (os error 2)");
}

TEST(ReleaseArchive, DestinationBelowALinkIsRefused) {
  test::TempDir dir;
  test::write_zip(dir / "a.zip", {{.name = "Play.exe", .data = "MZ"}});
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto result = extract_release_archive(dir / "a.zip", dir / "link/out");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kLinkRefusedMessage);
  EXPECT_TRUE(fs::is_empty(dir / "real"));
}

// A link at the destination itself, at its parent or further up (to a
// folder or to nothing) is refused before anything is written through it.
TEST(ReleaseArchive, ALinkAtEveryLevelOfTheDestinationIsRefused) {
  struct Planted {
    const char* link;         // below the test folder
    const char* destination;  // below the test folder
  };
  for (const Planted& c : {Planted{"out", "out"}, Planted{"up", "up/out"}, Planted{"top", "top/up/out"}}) {
    for (const char* target : {"real", "gone"}) {
      SCOPED_TRACE(std::string(c.destination) + " -> " + target);
      test::TempDir dir;
      test::write_zip(dir / "a.zip", {{.name = "Data/Play.exe", .data = "MZ"}});
      fs::create_directories(dir / "real/up");
      fs::create_directory_symlink(dir / target, dir / c.link);
      auto result = extract_release_archive(dir / "a.zip", dir / c.destination);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), kLinkRefusedMessage);
      EXPECT_EQ(listing(dir / "real"), std::vector<std::string>{"up/"});
    }
  }
}

// Given the signed manifest digest, the archive is held against its
// manifest before anything is written: each refusal leaves no folder.
TEST(ReleaseArchive, ContentTheSignedManifestDoesNotDescribeIsRefusedBeforeWriting) {
  const std::string manifest =
      R"({"files":[{"path":"Play.exe","bytes":2,"sha256":"x"},{"path":"Data/Big.bin","bytes":5,"sha256":"x"}]})";
  auto sha = [](const std::string& text) {
    auto digest = core::Sha256Digest::start();
    digest->update(text.data(), text.size());
    return *digest->finish_hex();
  };
  const std::vector<RawZipEntry> good = {{.name = "Package/manifest.json", .data = manifest},
                                         {.name = "Play.exe", .data = "MZ"},
                                         {.name = "Data/", .data = ""},
                                         {.name = "Empty Folder/", .data = ""},
                                         {.name = "data/big.BIN", .data = "12345", .deflate = true}};
  struct Case {
    std::string label;
    std::function<void(std::vector<RawZipEntry>&)> change;
    std::string message;
  };
  const std::string damaged = std::string(kDamagedPackageFile);
  const std::vector<Case> cases = {
      {"as listed (letter case aside), with folders", [](auto&) {}, ""},
      {"an unlisted file", [](auto& e) { e.push_back({.name = "notes.txt", .data = "n"}); },
       "В комплекте есть посторонние файлы. Например: «notes.txt»."},
      {"a listed file of another size", [](auto& e) { e[1].data = "MZ!"; }, damaged + "Play.exe"},
      {"declared bigger than it is", [](auto& e) { e[4].uncompressed_size = 1ull << 32; e[4].zip64 = true; },
       damaged + "Data/Big.bin"},
      {"no manifest", [](auto& e) { e.erase(e.begin()); }, std::string(kManifestMismatch)},
      {"a manifest other than the signed one", [](auto& e) { e[0].data += " "; }, std::string(kManifestMismatch)},
      {"the manifest in another letter case", [](auto& e) { e[0].name = "package/manifest.json"; },
       "В комплекте есть посторонние файлы. Например: «package/manifest.json»."},
      {"the package zipped as its folder",
       [](auto& e) {
         for (auto& entry : e) entry.name = "MyMod/" + entry.name;
         e.push_back({.name = "__MACOSX/MyMod/._Play.exe", .data = "m"});
       },
       "Файлы выпуска лежат в архиве внутри папки «MyMod», а должны лежать в его корне (Play.exe, Package/…). "
       "Сообщите автору мода, что в архив нужно упаковать содержимое этой папки, а не саму папку."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    std::vector<RawZipEntry> entries = good;
    c.change(entries);
    test::write_raw_zip(dir / "a.zip", entries);
    auto archive = ArchiveFile::open(dir / "a.zip");
    ASSERT_TRUE(archive) << archive.error();
    const std::string signed_digest = sha(entries[0].name.ends_with("manifest.json") ? manifest : "");
    auto result = extract_release_archive(*archive, dir / "out", signed_digest);
    if (c.message.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(test::read_file(dir / "out/data/big.BIN"), "12345");
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(ReleaseArchive, ManifestsThatListNothingAreRefusedBeforeWriting) {
  for (const auto& [manifest, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"files":{}})", std::string(kNoPackageFileList)},
           {R"([1])", std::string(kNoPackageFileList)},
           {R"({"files":[{"path":7}]})", std::string(kNoPackageFilePath)}}) {
    SCOPED_TRACE(manifest);
    test::TempDir dir;
    test::write_raw_zip(dir / "a.zip", {{.name = "Package/manifest.json", .data = manifest}, {.name = "Play.exe", .data = "MZ"}});
    auto archive = ArchiveFile::open(dir / "a.zip");
    ASSERT_TRUE(archive);
    auto expected = core::Sha256Digest::start();
    expected->update(manifest.data(), manifest.size());
    auto result = extract_release_archive(*archive, dir / "out", *expected->finish_hex());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// The archive is opened once: a FIFO, a device or a folder in its place is
// refused at once, and a name replaced after the open is not read again.
TEST(ReleaseArchive, OnlyARegularFileIsOpenedAndOnlyOnce) {
  test::TempDir dir;
  test::make_fifo(dir / "fifo.zip");
  fs::create_directory(dir / "folder.zip");
  auto fifo = ArchiveFile::open(dir / "fifo.zip");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "Не удалось прочитать архив: not a regular file");
  auto folder = ArchiveFile::open(dir / "folder.zip");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Не удалось прочитать архив: Is a directory (os error 21)");
  auto device = ArchiveFile::open("/dev/null");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), "Не удалось прочитать архив: not a regular file");

  test::write_zip(dir / "a.zip", {{.name = "Play.exe", .data = "MZ"}});
  fs::create_symlink(dir / "a.zip", dir / "link.zip");
  auto link = ArchiveFile::open(dir / "link.zip");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), kLinkRefusedMessage);

  auto archive = ArchiveFile::open(dir / "a.zip");
  ASSERT_TRUE(archive);
  ASSERT_TRUE(archive->sha256());
  fs::remove(dir / "a.zip");
  test::make_fifo(dir / "a.zip");
  ASSERT_TRUE(extract_release_archive(*archive, dir / "out").has_value());
  EXPECT_EQ(test::read_file(dir / "out/Play.exe"), "MZ");
}

}  // namespace
}  // namespace kvn::store

namespace kvn::store {
namespace {

// Archives large enough that the entries are streamed by several workers.
std::vector<test::RawZipEntry> large_entries() {
  std::vector<test::RawZipEntry> entries;
  for (int i = 0; i < 6; ++i) {
    std::string data(2u << 20, static_cast<char>('a' + i));
    data[12345] = static_cast<char>(i);
    entries.push_back({.name = "big/part" + std::to_string(i) + ".bin", .data = std::move(data), .deflate = i % 2 == 1});
  }
  return entries;
}

TEST(ReleaseArchiveLarge, SpreadOverWorkersTheContentIsExact) {
  test::TempDir dir;
  auto entries = large_entries();
  test::write_raw_zip(dir / "a.zip", entries);
  ASSERT_TRUE(extract_release_archive(dir / "a.zip", dir / "out").has_value());
  for (const auto& e : entries) EXPECT_TRUE(test::read_file(dir / "out" / e.name) == e.data) << e.name;
}

TEST(ReleaseArchiveLarge, TheFirstFaultInEntryOrderIsReported) {
  // Entry 2 has a wrong CRC-32 and entry 4 a wrong size; whichever worker
  // meets its fault first, the message is the one of entry 2.
  test::TempDir dir;
  auto entries = large_entries();
  entries[2].crc32 = 1;
  entries[4].uncompressed_size = entries[4].data.size() - 1;
  test::write_raw_zip(dir / "a.zip", entries);
  for (int run = 0; run < 5; ++run) {
    auto result = extract_release_archive(dir / "a.zip", dir / "out");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Не удалось прочитать архив: архив повреждён: данные файла «big/part2.bin» не сходятся "
                              "с его контрольной суммой. Сообщите автору мода, что архив выпуска нужно упаковать заново.");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

}  // namespace
}  // namespace kvn::store
