// Release archives as publishers make them: the archivers Debian packages
// (Info-ZIP, bsdtar, 7-Zip, Python's zipfile) run for real with the options
// publishers pick. Each archive of a valid package unpacks to exactly the
// folder it was made from and passes the package check; each archive the
// launcher cannot take is refused with a text that says what is wrong.
// A tool that is not installed skips its rows, saying so.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "fixtures/release_fixtures.h"
#include "store/archive_file.h"
#include "store/package_check.h"
#include "store/release_archive.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kvn::store {
namespace {

bool have_tool(const std::string& name) {
  return test::run_child("/bin/sh", {"-c", "command -v " + name + " >/dev/null"}).exit_code == 0;
}

// Runs `command` through the shell in `folder`, with OUT naming the archive
// to write; the archivers are used as a build script would use them.
void archive_with(const std::string& command, const fs::path& folder, const fs::path& out) {
  auto run = test::run_child("/bin/sh", {"-c", command},
                             {.env = {{"OUT", out.string()}, {"LC_ALL", "C.UTF-8"}}, .working_dir = folder.string()});
  ASSERT_EQ(run.exit_code, 0) << command << "\n" << run.out << run.err;
  ASSERT_TRUE(fs::exists(out)) << command;
}

// Relative path -> content for files, "/" appended and no content for folders.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = fs::relative(entry.path(), folder).generic_string();
    if (entry.is_directory()) tree[name + "/"] = "";
    else tree[name] = test::read_file(entry.path());
  }
  return tree;
}

// A package with what publishers' packages hold besides the required files:
// Cyrillic folder and file names, a large compressible file, an empty file
// and an empty folder.
struct Package {
  fs::path folder;
  std::string manifest_sha256;
};

Package write_publisher_package(const fs::path& folder) {
  std::string table;
  for (int i = 0; i < 30000; ++i) table += "row " + std::to_string(i) + ";team;" + std::to_string(i * 7 % 101) + "\n";
  test::PackageFields fields;
  fields.extra_files = {{"Data/Таблицы/команды.csv", table},
                        {"Данные/Ёлка и ель.txt", "ёжик"},
                        {"Data/empty.bin", ""},
                        {"Install Files/Project Files/main.lua", "return 1\n"}};
  test::write_package(folder, fields);
  fs::create_directories(folder / "Empty Folder");
  return {folder, test::sha256_hex(test::read_file(folder / "Package/manifest.json"))};
}

Status extract_as_install(const fs::path& archive, const fs::path& out, const std::string& manifest) {
  auto opened = ArchiveFile::open(archive);
  if (!opened) return fail(opened.error());
  return extract_release_archive(*opened, out, manifest);
}

struct Archiver {
  std::string label;
  std::string tool;     // skipped when missing
  std::string command;  // run in the package folder, writes $OUT
  bool keeps_empty_folders = true;
};

const std::vector<Archiver>& archivers() {
  static const std::vector<Archiver> table = {
      // The tar that Windows 10 and 11 ship is bsdtar: "tar -a -c -f mod.zip *".
      {"bsdtar, deflate", "bsdtar", "bsdtar -a -c -f \"$OUT\" *"},
      {"bsdtar, stored", "bsdtar", "bsdtar --format zip --options zip:compression=store -c -f \"$OUT\" *"},
      {"bsdtar to a pipe", "bsdtar", "bsdtar --format zip -c -f - * | cat > \"$OUT\""},
      {"Info-ZIP zip -r", "zip", "zip -q -r \"$OUT\" ."},
      {"Info-ZIP with data descriptors (-fd)", "zip", "zip -q -r -fd \"$OUT\" ."},
      {"Info-ZIP with zip64 forced (-fz)", "zip", "zip -q -r -fz \"$OUT\" ."},
      {"Info-ZIP writing to a pipe", "zip", "find . -type f | zip -q -@ - | cat > \"$OUT\"", false},
      {"Info-ZIP, then a line appended", "zip", "zip -q -r \"$OUT\" . && printf JUNK >> \"$OUT\""},
      {"7-Zip, zip format", "7zz", "7zz a -tzip -bso0 -bsp0 \"$OUT\" ."},
      {"7-Zip, BZip2", "7zz", "7zz a -tzip -mm=BZip2 -bso0 -bsp0 \"$OUT\" ."},
      {"7-Zip, stored", "7zz", "7zz a -tzip -mx=0 -bso0 -bsp0 \"$OUT\" ."},
      {"p7zip, zip format", "7z", "7z a -tzip -bso0 -bsp0 \"$OUT\" ."},
      {"Python's zipfile", "python3", "python3 -m zipfile -c \"$OUT\" *"},
      {"jar (data descriptors, as Java writes)", "jar", "jar -c -M -f \"$OUT\" *"},
      {"minizip", "minizip", "find . -type f -printf '%P\\n' | xargs -d '\\n' minizip -o -9 \"$OUT\" >/dev/null", false},
      {"Info-ZIP recompressed by advzip", "advzip", "zip -q -r \"$OUT\" . && advzip -q -z -3 \"$OUT\""},
  };
  return table;
}

TEST(PublisherArchives, EveryArchiverUnpacksTheSignedPackageExactly) {
  test::TempDir dir;
  const Package package = write_publisher_package(dir / "package");
  const auto source = tree_of(package.folder);
  int ran = 0;
  for (std::size_t i = 0; i < archivers().size(); ++i) {
    const Archiver& a = archivers()[i];
    SCOPED_TRACE(a.label);
    if (!have_tool(a.tool)) {
      std::printf("skipped %s: %s is not installed\n", a.label.c_str(), a.tool.c_str());
      continue;
    }
    ++ran;
    const fs::path archive = dir / ("mod-" + std::to_string(i) + ".zip");
    const fs::path out = dir / ("out-" + std::to_string(i));
    archive_with(a.command, package.folder, archive);
    auto extracted = extract_as_install(archive, out, package.manifest_sha256);
    if (!extracted) {
      ADD_FAILURE() << extracted.error();
      continue;
    }
    auto checked = check_package_manifest(out);
    EXPECT_TRUE(checked) << checked.error();
    auto tree = tree_of(out);
    if (!a.keeps_empty_folders) {
      EXPECT_FALSE(tree.contains("Empty Folder/"));
      tree["Empty Folder/"] = "";
    }
    EXPECT_EQ(tree.size(), source.size());
    for (const auto& [name, content] : source) {
      auto it = tree.find(name);
      if (it == tree.end()) {
        ADD_FAILURE() << "missing after unpacking: " << name;
        continue;
      }
      EXPECT_TRUE(it->second == content) << "content differs: " << name;
    }
  }
  if (ran == 0) GTEST_SKIP() << "no archiver is installed";
}

// The refusals of what the launcher does not read: each says what is wrong
// and what the publisher can do, and nothing is left on disk.
TEST(PublisherArchives, WhatCannotBeReadIsToldInPlainWords) {
  test::TempDir dir;
  const Package package = write_publisher_package(dir / "package");
  const std::string reader = "Не удалось прочитать архив: ";
  auto method = [&](const std::string& name) {
    return reader + "файл «*» сжат методом " + name + ", а лаунчер читает только Deflate, BZip2 и файлы без сжатия. " +
           "Сообщите автору мода, что архив нужно упаковать заново методом Deflate.";
  };
  auto encrypted = [&](const std::string& kind) {
    return reader + "файл «*» зашифрован паролем (" + kind + "), а зашифрованные архивы лаунчер не читает. " +
           "Сообщите автору мода, что архив нужно упаковать без пароля.";
  };
  const std::string not_zip = reader + "файл выпуска — не zip-архив. Сообщите автору мода, что выпуск нужно упаковать в zip.";
  struct Case {
    std::string label;
    std::string tool;
    std::string command;
    std::string message;  // "*" stands for the name of whichever entry showed it
  };
  const std::vector<Case> cases = {
      {"7-Zip's Deflate64", "7zz", "7zz a -tzip -mm=Deflate64 -bso0 -bsp0 \"$OUT\" .", method("Deflate64")},
      {"7-Zip's LZMA", "7zz", "7zz a -tzip -mm=LZMA -bso0 -bsp0 \"$OUT\" .", method("LZMA")},
      {"7-Zip's PPMd", "7zz", "7zz a -tzip -mm=PPMd -bso0 -bsp0 \"$OUT\" .", method("PPMd")},
      {"7-Zip's XZ", "7zz", "7zz a -tzip -mm=xz -bso0 -bsp0 \"$OUT\" .", method("XZ")},
      {"7-Zip with a password (ZipCrypto)", "7zz", "7zz a -tzip -pSECRET -bso0 -bsp0 \"$OUT\" .", encrypted("ZipCrypto")},
      {"7-Zip with AES-256", "7zz", "7zz a -tzip -pSECRET -mem=AES256 -bso0 -bsp0 \"$OUT\" .", encrypted("AES")},
      {"Info-ZIP with a password", "zip", "zip -q -r -P SECRET \"$OUT\" .", encrypted("ZipCrypto")},
      {"a 7z archive named .zip", "7zz", "7zz a -t7z -bso0 -bsp0 \"$OUT\" .", not_zip},
      {"a tar.gz named .zip", "bsdtar", "bsdtar -c -z -f \"$OUT\" *", not_zip},
      {"a damaged archive",
       "zip",
       // One byte in the middle of the large table's deflated data.
       "zip -q -r -Z deflate \"$OUT\" . && size=$(stat -c %s \"$OUT\") && "
       "printf '\\377' | dd of=\"$OUT\" bs=1 seek=$((size / 2)) conv=notrunc status=none",
       reader + "архив повреждён: * Сообщите автору мода, что архив выпуска нужно упаковать заново."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    if (!have_tool(c.tool)) {
      std::printf("skipped %s: %s is not installed\n", c.label.c_str(), c.tool.c_str());
      continue;
    }
    const fs::path archive = dir / ("bad-" + std::to_string(i) + ".zip");
    const fs::path out = dir / ("out-" + std::to_string(i));
    archive_with(c.command, package.folder, archive);
    auto result = extract_as_install(archive, out, package.manifest_sha256);
    if (result) {
      ADD_FAILURE() << "unpacked";
      continue;
    }
    const auto star = c.message.find('*');
    EXPECT_TRUE(result.error().starts_with(c.message.substr(0, star))) << result.error();
    EXPECT_TRUE(result.error().ends_with(c.message.substr(star + 1))) << result.error();
    EXPECT_FALSE(fs::exists(out));
  }
}

// Two slips in packing a valid package, each named so that the publisher
// knows what to change: the package's folder zipped instead of its content,
// and files a desktop adds unseen.
TEST(PublisherArchives, PackingSlipsAreNamed) {
  if (!have_tool("zip")) GTEST_SKIP() << "zip is not installed";
  test::TempDir dir;
  const Package package = write_publisher_package(dir / "MyMod");
  const fs::path folder_zip = dir / "folder.zip";
  archive_with("zip -q -r \"$OUT\" MyMod", dir.path(), folder_zip);
  auto result = extract_as_install(folder_zip, dir / "out-folder", package.manifest_sha256);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Файлы выпуска лежат в архиве внутри папки «MyMod», а должны лежать в его корне (Play.exe, Package/…). "
            "Сообщите автору мода, что в архив нужно упаковать содержимое этой папки, а не саму папку.");
  EXPECT_FALSE(fs::exists(dir / "out-folder"));

  for (const std::string extra : {"Thumbs.db", ".DS_Store", "__MACOSX/._Play.exe", "Data/Таблицы/desktop.ini"}) {
    SCOPED_TRACE(extra);
    test::TempDir each;
    const fs::path copy = each / "package";
    fs::copy(package.folder, copy, fs::copy_options::recursive);
    fs::create_directories((copy / extra).parent_path());
    std::ofstream(copy / extra) << "added by the desktop";
    archive_with("zip -q -r \"$OUT\" .", copy, each / "mod.zip");
    auto refused = extract_as_install(each / "mod.zip", each / "out", package.manifest_sha256);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "В комплекте есть посторонние файлы. Например: «" + extra + "».");
    EXPECT_FALSE(fs::exists(each / "out"));
  }
}

}  // namespace
}  // namespace kvn::store
