// Writes the seed corpus of the archive fuzz target into a folder: what the
// real archivers make of a small package (the archivers the publisher tests
// run, each skipped with a line when it is not installed), the hostile
// archives the extraction must refuse, the archives readers can take two
// ways and their odd but single-reading counterparts (where the fixtures
// have them), and a few archives that use the reader's less common
// features (zip64, data descriptors, Unicode Path fields, code page 437
// names). Generated at test time, so the corpus follows the fixtures as
// they change.
//
//   make_archive_seeds build/tests/fuzz/archive-seeds
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/archive_fixtures.h"
#include "fixtures/release_fixtures.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#if __has_include("fixtures/ambiguous_archives.h")
#include "fixtures/ambiguous_archives.h"
#define KVN_HAVE_AMBIGUOUS_ARCHIVES 1
#endif

namespace {

namespace fs = std::filesystem;
using namespace kvn;

bool have_tool(const std::string& name) {
  return test::run_child("/bin/sh", {"-c", "command -v " + name + " >/dev/null"}).exit_code == 0;
}

// A file name for a seed from its group, number and label.
std::string seed_name(const std::string& group, std::size_t index, const std::string& label) {
  std::string slug;
  for (char c : label) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) slug.push_back(lower);
    else if (!slug.empty() && slug.back() != '-') slug.push_back('-');
    if (slug.size() >= 48) break;
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  char number[8];
  std::snprintf(number, sizeof number, "%03zu", index);
  return group + "-" + number + "-" + slug + ".zip";
}

// The archiver rows of tests/store/publisher_archives_test.cpp, run the same
// way (in the package folder, OUT naming the archive).
struct ArchiverRow {
  std::string label, tool, command;
};
const std::vector<ArchiverRow> kArchivers = {
    {"bsdtar, deflate", "bsdtar", "bsdtar -a -c -f \"$OUT\" *"},
    {"bsdtar, stored", "bsdtar", "bsdtar --format zip --options zip:compression=store -c -f \"$OUT\" *"},
    {"bsdtar to a pipe", "bsdtar", "bsdtar --format zip -c -f - * | cat > \"$OUT\""},
    {"Info-ZIP zip -r", "zip", "zip -q -r \"$OUT\" ."},
    {"Info-ZIP with data descriptors (-fd)", "zip", "zip -q -r -fd \"$OUT\" ."},
    {"Info-ZIP with zip64 forced (-fz)", "zip", "zip -q -r -fz \"$OUT\" ."},
    {"Info-ZIP writing to a pipe", "zip", "find . -type f | zip -q -@ - | cat > \"$OUT\""},
    {"Info-ZIP, then a line appended", "zip", "zip -q -r \"$OUT\" . && printf JUNK >> \"$OUT\""},
    {"7-Zip, zip format", "7zz", "7zz a -tzip -bso0 -bsp0 \"$OUT\" ."},
    {"7-Zip, BZip2", "7zz", "7zz a -tzip -mm=BZip2 -bso0 -bsp0 \"$OUT\" ."},
    {"7-Zip, stored", "7zz", "7zz a -tzip -mx=0 -bso0 -bsp0 \"$OUT\" ."},
    {"p7zip, zip format", "7z", "7z a -tzip -bso0 -bsp0 \"$OUT\" ."},
    {"Python's zipfile", "python3", "python3 -m zipfile -c \"$OUT\" *"},
    {"jar (data descriptors, as Java writes)", "jar", "jar -c -M -f \"$OUT\" *"},
    {"minizip", "minizip", "find . -type f -printf '%P\\n' | xargs -d '\\n' minizip -o -9 \"$OUT\" >/dev/null"},
    {"Info-ZIP recompressed by advzip", "advzip", "zip -q -r \"$OUT\" . && advzip -q -z -3 \"$OUT\""},
};

// A small package with what publishers' packages hold besides the required
// files (Cyrillic names, a compressible table, an empty file and folder),
// small enough that the fuzzer's mutations stay quick.
void write_small_package(const fs::path& folder) {
  std::string table;
  for (int i = 0; i < 150; ++i) table += "row " + std::to_string(i) + ";team;" + std::to_string(i * 7 % 101) + "\n";
  test::PackageFields fields;
  fields.extra_files = {{"Data/Таблицы/команды.csv", table},
                        {"Данные/Ёлка и ель.txt", "ёжик"},
                        {"Data/empty.bin", ""},
                        {"Install Files/Project Files/main.lua", "return 1\n"}};
  test::write_package(folder, fields);
  fs::create_directories(folder / "Empty Folder");
}

// Archives that every reader takes, built byte by byte to reach the
// directory reader's less common paths.
std::vector<std::pair<std::string, std::vector<test::RawZipEntry>>> reader_feature_archives() {
  using test::RawZipEntry;
  const std::uint16_t dos = (0 << 8) | 20;
  // The extraction gives each worker at least this much to write.
  constexpr std::uint64_t kWorkerShare = 4u << 20;
  const test::DeflatedZeros zeros = test::deflated_zeros(kWorkerShare);
  return {
      {"no entries", {}},
      {"zip64 sizes and offset", {{.name = "Play.exe", .data = "MZ runner", .zip64 = true},
                                  {.name = "Data/a.bin", .data = std::string(300, 'a'), .deflate = true, .zip64 = true}}},
      {"data descriptors", {{.name = "Play.exe", .data = "MZ runner", .data_descriptor = true},
                            {.name = "Data/b.bin", .data = std::string(200, 'b'), .deflate = true, .data_descriptor = true}}},
      {"Unicode Path field", {{.name = "Data/\x91\x80.txt", .data = "x", .utf8_flag = false, .version_made_by = dos,
                               .external_attributes = 0x20,
                               .central_extra = test::unicode_path_field("Data/сад.txt", "Data/\x91\x80.txt")}}},
      {"code page 437 name from MS-DOS", {{.name = "Data/\x80\x81\x82.txt", .data = "cp437", .utf8_flag = false,
                                           .version_made_by = dos, .external_attributes = 0x20}}},
      {"UTF-8 name without the flag from Unix", {{.name = "Data/сад.txt", .data = "utf8", .utf8_flag = false}}},
      // Enough declared content that the files are written by several workers.
      {"two workers' worth of zeros", {{.name = "Data/zeros-1.bin", .crc32 = zeros.crc32,
                                        .uncompressed_size = kWorkerShare, .deflated = zeros.deflated},
                                       {.name = "Data/zeros-2.bin", .crc32 = zeros.crc32,
                                        .uncompressed_size = kWorkerShare, .deflated = zeros.deflated},
                                       {.name = "Play.exe", .data = "MZ runner"}}},
      {"folder entries", {{.name = "Data///", .data = "", .external_attributes = 040755u << 16},
                          {.name = "Data/x.txt", .data = "x"},
                          {.name = "Empty/", .data = "", .version_made_by = dos, .external_attributes = 0x10}}},
  };
}

int write_seeds(const fs::path& out) {
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out);
  test::TempDir dir;
  std::size_t written = 0;

  const fs::path package = dir / "package";
  write_small_package(package);
  for (std::size_t i = 0; i < kArchivers.size(); ++i) {
    const ArchiverRow& row = kArchivers[i];
    if (!have_tool(row.tool)) {
      std::printf("skipped %s: %s is not installed\n", row.label.c_str(), row.tool.c_str());
      continue;
    }
    const fs::path archive = dir / ("archiver-" + std::to_string(i) + ".zip");
    auto run = test::run_child("/bin/sh", {"-c", row.command},
                               {.env = {{"OUT", archive.string()}, {"LC_ALL", "C.UTF-8"}}, .working_dir = package.string()});
    if (run.exit_code != 0 || !fs::exists(archive)) {
      std::fprintf(stderr, "%s failed: %s\n%s%s", row.label.c_str(), row.command.c_str(), run.out.c_str(), run.err.c_str());
      return 1;
    }
    fs::copy_file(archive, out / seed_name("archiver", i, row.label));
    ++written;
  }
  test::zip_folder(package, out / seed_name("archiver", kArchivers.size(), "libzip"));
  ++written;
  // The slip of zipping the package's folder rather than its content.
  const fs::path outer = dir / "outer";
  fs::create_directories(outer);
  fs::rename(package, outer / "MyMod");
  test::zip_folder(outer, out / seed_name("archiver", kArchivers.size() + 1, "libzip, the package's folder zipped"));
  ++written;

  const auto hostile = test::hostile_archive_cases();
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    hostile[i].write(out / seed_name("hostile", i, hostile[i].label));
    ++written;
  }
#ifdef KVN_HAVE_AMBIGUOUS_ARCHIVES
  const auto ambiguous = test::ambiguous_archive_cases();
  for (std::size_t i = 0; i < ambiguous.size(); ++i) {
    ambiguous[i].write(out / seed_name("ambiguous", i, ambiguous[i].label));
    ++written;
  }
  // Their counterparts that look odd and mean one thing to every reader.
  const auto installing = test::installing_archive_cases();
  for (std::size_t i = 0; i < installing.size(); ++i) {
    test::write_archive_bytes(out / seed_name("installing", i, installing[i].label), installing[i].bytes());
    ++written;
  }
#endif
  const auto features = reader_feature_archives();
  for (std::size_t i = 0; i < features.size(); ++i) {
    test::write_raw_zip(out / seed_name("reader", i, features[i].first), features[i].second);
    ++written;
  }
  std::printf("%zu seeds written to %s\n", written, out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  try {
    return write_seeds(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot write the seeds: %s\n", e.what());
    return 1;
  }
}
