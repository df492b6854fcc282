// The launcher's reading of a zip held against the zip readers players,
// moderators and virus scanners use, run for real: Info-ZIP unzip, 7-Zip,
// bsdtar (from a file and from a pipe, as it streams), Python's zipfile,
// jar, and java.util.zip.ZipInputStream (a small program run from source).
// An archive those readers take two ways is refused with the text that
// says why, and each row shows that the readers here really do take it
// two ways. An archive the launcher installs unpacks to exactly what each
// reader unpacks. A reader that is not installed skips its rows, saying so.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/ambiguous_archives.h"
#include "store/release_archive.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kvn::store {
namespace {

using test::ArchiveTree;
using test::NameReading;

bool zip_reader_installed(const std::string& tool) {
  return test::run_child("/bin/sh", {"-c", "command -v " + tool + " >/dev/null"}).exit_code == 0;
}

// Every file and folder below `folder`, names as the file system holds
// their bytes.
ArchiveTree unpacked_tree(const fs::path& folder) {
  ArchiveTree tree;
  if (!fs::exists(folder)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).generic_string();
    if (entry.is_directory()) tree[name + "/"] = "";
    else tree[name] = test::read_file(entry.path());
  }
  return tree;
}

// A name for the log: bytes that are not UTF-8 as \xNN.
std::string printable_name(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = length > 0 && i + length <= name.size() && (length == 1 || c >= 0xC2);
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (valid) {
      out.append(name, i, length);
      i += length;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += escaped;
    ++i;
  }
  return out;
}

// Empty when the trees are equal; else each name one holds and the other
// not, and each file whose bytes differ.
std::string tree_difference(const ArchiveTree& got, const ArchiveTree& want) {
  std::string out;
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) out += "\n  missing " + printable_name(name);
    else if (it->second != bytes)
      out += "\n  other bytes in " + printable_name(name) + " (" + std::to_string(it->second.size()) + " for " +
             std::to_string(bytes.size()) + ")";
  }
  for (const auto& [name, bytes] : got)
    if (!want.contains(name)) out += "\n  more: " + printable_name(name);
  return out;
}

std::vector<std::string> names_below(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : unpacked_tree(folder)) names.push_back(name);
  return names;
}

// A short account of a tree for the log: each file with its size, and the
// build letter of a package runner.
std::string tree_summary(const ArchiveTree& tree) {
  std::string out;
  for (const auto& [name, bytes] : tree) {
    if (name.ends_with("/")) continue;
    if (!out.empty()) out += ", ";
    out += printable_name(name);
    const auto build = bytes.find("runner, build ");
    if (bytes.starts_with("MZ") && build != std::string::npos) out += "=" + bytes.substr(build + 14, 1);
    else out += "(" + std::to_string(bytes.size()) + ")";
  }
  return out.empty() ? "nothing" : out;
}

struct ReaderRun {
  int exit_code = -1;
  std::string message;  // what the reader said on its error stream
  ArchiveTree tree;
  // Entry names in the order a streaming reader met them, where it says.
  std::vector<std::string> met;
};

struct ArchiveJob {
  fs::path archive;
  fs::path out;
};

struct ZipReader {
  std::string label;
  std::string tool;
  // The flagless names it reads as the launcher does; every reader reads
  // ASCII names and names under the UTF-8 flag alike.
  std::set<NameReading> same_names;
  // Exit codes that mean "read, perhaps with a warning".
  std::set<int> read_codes = {0};
  std::function<std::vector<ReaderRun>(const std::vector<ArchiveJob>&, const fs::path& work)> run;
  // It reads the local headers from the first byte on, as a download
  // streams in: an archive behind a self-extractor stub may be nothing to it.
  bool streams = false;
  // What it says where it cannot read what the format allows (a method it
  // lacks, a stored entry with a data descriptor, a flagless name that is
  // not UTF-8): a limit of the reader, not another reading of the archive.
  std::vector<std::string> limits = {};
};

// The interpreter itself: a version manager's shim in front of it costs
// more than the unpacking.
const std::string& python_interpreter() {
  static const std::string path = [] {
    auto found = test::run_child("/bin/sh", {"-c", "python3 -c 'import sys; print(sys.executable)' 2>/dev/null"});
    std::string out = found.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.empty() ? std::string("python3") : out;
  }();
  return path;
}

ReaderRun run_in_shell(const std::string& script, const ArchiveJob& job) {
  fs::create_directories(job.out);
  auto child = test::run_child("/bin/sh", {"-c", script},
                               {.env = {{"ARCHIVE", job.archive.string()},
                                        {"OUT", job.out.string()},
                                        {"PYTHON", python_interpreter()},
                                        {"LC_ALL", "C.UTF-8"}},
                                .working_dir = job.out.string()});
  ReaderRun run{.exit_code = child.exit_code, .message = child.err + child.out};
  run.tree = unpacked_tree(job.out);
  return run;
}

// Runs `script` once per archive, a few at a time: the Java tools spend a
// fifth of a second starting, the others a few milliseconds.
auto each_in_shell(std::string script) {
  return [script](const std::vector<ArchiveJob>& jobs, const fs::path&) {
    std::vector<ReaderRun> runs(jobs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) runs[i] = run_in_shell(script, jobs[i]);
      });
    for (auto& worker : workers) worker.join();
    return runs;
  };
}

// Unpacks each archive through java.util.zip.ZipInputStream, which reads
// the local headers in file order as a download is streamed, and prints
// each entry it meets.
constexpr const char* kStreamUnzipJava = R"java(
import java.io.*;
import java.nio.file.*;
import java.util.zip.*;

public class StreamUnzip {
  public static void main(String[] args) {
    for (int i = 0; i + 1 < args.length; i += 2) {
      int job = i / 2;
      Path out = Paths.get(args[i + 1]).toAbsolutePath().normalize();
      try (ZipInputStream zip = new ZipInputStream(new BufferedInputStream(new FileInputStream(args[i])))) {
        byte[] buffer = new byte[8192];
        for (ZipEntry entry; (entry = zip.getNextEntry()) != null; ) {
          System.out.println(job + " entry " + entry.getName());
          Path target = out.resolve(entry.getName()).normalize();
          if (!target.startsWith(out)) throw new IOException("outside the folder: " + entry.getName());
          if (entry.isDirectory()) {
            Files.createDirectories(target);
            continue;
          }
          Files.createDirectories(target.getParent());
          try (OutputStream file = Files.newOutputStream(target)) {
            for (int got; (got = zip.read(buffer)) > 0; ) file.write(buffer, 0, got);
          }
        }
        System.out.println(job + " ok");
      } catch (Exception e) {
        System.out.println(job + " error " + e.toString().replace('\n', ' '));
      }
    }
  }
}
)java";

// One Java process for all the archives: a JVM's start costs more than
// all of them together.
std::vector<ReaderRun> run_zip_input_stream(const std::vector<ArchiveJob>& jobs, const fs::path& work) {
  const fs::path source = work / "StreamUnzip.java";
  if (!fs::exists(source)) test::write_file(source, kStreamUnzipJava);
  std::vector<std::string> args = {"-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-Xshare:auto", source.string()};
  for (const auto& job : jobs) {
    fs::create_directories(job.out);
    args.push_back(job.archive.string());
    args.push_back(job.out.string());
  }
  args.insert(args.begin(), "java");
  auto java = test::run_child("/usr/bin/env", args, {.env = {{"LC_ALL", "C.UTF-8"}}});
  std::vector<ReaderRun> runs(jobs.size());
  std::size_t at = 0;
  while (at < java.out.size()) {
    std::size_t end = java.out.find('\n', at);
    if (end == std::string::npos) end = java.out.size();
    const std::string line = java.out.substr(at, end - at);
    at = end + 1;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::size_t job = std::stoul(line.substr(0, space));
    if (job >= runs.size()) continue;
    const std::string rest = line.substr(space + 1);
    if (rest.starts_with("entry ")) runs[job].met.push_back(rest.substr(6));
    else if (rest == "ok") runs[job].exit_code = 0;
    else if (rest.starts_with("error ")) {
      runs[job].exit_code = 1;
      runs[job].message = rest.substr(6);
    }
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (runs[i].exit_code < 0) runs[i].message = "no report from java: " + java.err;
    runs[i].tree = unpacked_tree(jobs[i].out);
  }
  return runs;
}

// How each reader decodes a flagless name beyond ASCII (found by running
// them here): unzip takes the Unicode Path field, else the bytes of a Unix
// or NTFS host as they stand, and those of an MS-DOS host as code page 437
// written out in Latin-1 bytes (not UTF-8); 7-Zip the field, else bytes
// that are valid UTF-8 as UTF-8 from any host; bsdtar the field, else the
// bytes as they stand; Python code page 437, the field unread; Java UTF-8,
// the field unread. So code page 437 names from MS-DOS and Windows hosts
// are held to the launcher's names by Python alone, and the others compare
// them with each run beyond ASCII masked.
const std::vector<ZipReader>& zip_readers() {
  using enum NameReading;
  static const std::vector<ZipReader> readers = {
      {"unzip", "unzip", {utf8_from_unix, unicode_path_field}, {0, 1}, each_in_shell("unzip -qq -o \"$ARCHIVE\" -d \"$OUT\"")},
      {"7-Zip (7zz)", "7zz", {utf8_from_unix, utf8_from_minizip, unicode_path_field}, {0, 1},
       each_in_shell("7zz x -y -bso0 -bsp0 -o\"$OUT\" \"$ARCHIVE\"")},
      {"p7zip (7z)", "7z", {utf8_from_unix, utf8_from_minizip, unicode_path_field}, {0, 1},
       each_in_shell("7z x -y -bso0 -bsp0 -o\"$OUT\" \"$ARCHIVE\"")},
      {"bsdtar from a file", "bsdtar", {utf8_from_unix, utf8_from_minizip, unicode_path_field}, {0},
       each_in_shell("bsdtar -x -f \"$ARCHIVE\" -C \"$OUT\"")},
      {"bsdtar from a pipe", "bsdtar", {utf8_from_unix, utf8_from_minizip, unicode_path_field}, {0},
       each_in_shell("cat \"$ARCHIVE\" | bsdtar -x -f - -C \"$OUT\""), true},
      {"Python's zipfile", "python3", {cp437_from_dos}, {0}, each_in_shell("\"$PYTHON\" -m zipfile -e \"$ARCHIVE\" \"$OUT\"")},
      {"jar", "jar", {utf8_from_unix, utf8_from_minizip}, {0}, each_in_shell("jar -x -f \"$ARCHIVE\""), false,
       {"bad compression method: 12", "bad entry name"}},
      // Run from its source, which takes the JDK's compiler.
      {"java.util.zip.ZipInputStream", "javac", {utf8_from_unix, utf8_from_minizip}, {0}, run_zip_input_stream, true,
       {"invalid compression method", "only DEFLATED entries can have EXT descriptor", "malformed input"}},
  };
  return readers;
}

// Runs every installed reader over `archives`: result[r][a] is reader r's
// run of archive a; an empty row for a reader that is not installed.
std::vector<std::vector<ReaderRun>> run_zip_readers(const std::vector<fs::path>& archives, const fs::path& work) {
  std::vector<std::vector<ReaderRun>> runs;
  for (std::size_t r = 0; r < zip_readers().size(); ++r) {
    const ZipReader& reader = zip_readers()[r];
    if (!zip_reader_installed(reader.tool)) {
      std::printf("skipped %s: %s is not installed\n", reader.label.c_str(), reader.tool.c_str());
      runs.emplace_back();
      continue;
    }
    std::vector<ArchiveJob> jobs;
    for (std::size_t a = 0; a < archives.size(); ++a)
      jobs.push_back({archives[a], work / ("reader-" + std::to_string(r) + "-" + std::to_string(a))});
    runs.push_back(reader.run(jobs, work));
  }
  return runs;
}

// A name with each run of bytes beyond ASCII replaced by one "*": what two
// readers that decode the run differently still agree on.
std::string ascii_skeleton(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
    else if (out.empty() || out.back() != '*') out.push_back('*');
  }
  return out;
}

ArchiveTree skeleton_tree(const ArchiveTree& tree) {
  ArchiveTree out;
  for (const auto& [name, bytes] : tree) out[ascii_skeleton(name)] = bytes;
  return out;
}

// The bytes of every file, in order of the bytes.
std::vector<std::string> file_contents(const ArchiveTree& tree) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : tree)
    if (!name.ends_with("/")) out.push_back(bytes);
  std::sort(out.begin(), out.end());
  return out;
}

// Whether `tree` holds names beyond ASCII that `reader` may decode another
// way than the launcher for archives whose names are read `names`.
bool decodes_otherwise(const ZipReader& reader, NameReading names) {
  return names != NameReading::ascii && names != NameReading::utf8_flag && !reader.same_names.contains(names);
}

// Archives that readers take two ways: the launcher refuses each, with its
// text, and leaves nothing; and the readers here do not all unpack the same.
TEST(ZipReaders, WhatReadersTakeTwoWaysIsRefused) {
  test::TempDir dir;
  const auto cases = test::ambiguous_archive_cases();
  std::vector<fs::path> archives;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const fs::path folder = dir / ("case-" + std::to_string(i));
    fs::create_directory(folder);
    archives.push_back(folder / "download.part");
    cases[i].write(archives.back());
    auto result = extract_release_archive(archives.back(), folder / "payload");
    if (result) {
      ADD_FAILURE() << "installed: " << tree_summary(unpacked_tree(folder / "payload"));
      fs::remove_all(folder / "payload");
    } else {
      EXPECT_EQ(result.error(), cases[i].message);
    }
    EXPECT_EQ(names_below(folder), std::vector<std::string>{"download.part"});
  }

  const auto runs = run_zip_readers(archives, dir.path());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    std::printf("%s:\n", cases[i].label.c_str());
    // What each reader put on disk is its reading. Nothing is one too: from
    // a reader that said it read the archive, or from one that refused it
    // outright (bsdtar from a pipe takes an archive behind a stub for no
    // archive at all, while the others unpack it), so a row holds even on a
    // machine without Java's readers.
    std::set<ArchiveTree> readings;
    std::size_t ran = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (runs[r].empty()) continue;
      ++ran;
      const ReaderRun& run = runs[r][i];
      std::printf("  %-30s exit %d: %s", zip_readers()[r].label.c_str(), run.exit_code, tree_summary(run.tree).c_str());
      if (!run.met.empty()) {
        std::string met;
        for (const auto& name : run.met) met += (met.empty() ? "" : ", ") + name;
        std::printf(" [met %s]", met.c_str());
      }
      if (run.exit_code != 0 && !run.message.empty()) {
        const std::string said = run.message.substr(0, std::min(run.message.find('\n'), std::size_t{120}));
        std::printf(" (said: %s)", printable_name(said).c_str());
      }
      std::printf("\n");
      readings.insert(run.tree);
    }
    if (ran >= 2) {
      EXPECT_GE(readings.size(), 2u) << "every reader here unpacks the same";
    }
  }
}

// The archivers publishers use, run on a small package with Cyrillic
// names, an empty file and an empty folder; `names` is how each writes a
// name beyond ASCII.
struct ArchiverRow {
  std::string label;
  std::string tool;
  std::string command;  // run in the package folder, writes $OUT
  NameReading names;
  bool stub = false;  // behind a self-extractor stub
  // Readers that decode its names beyond ASCII otherwise, though the UTF-8
  // flag is set.
  std::set<std::string> misread_by = {};
};

const std::vector<ArchiverRow>& archiver_rows() {
  static const std::vector<ArchiverRow> rows = {
      {"Info-ZIP zip -r", "zip", "zip -q -r \"$OUT\" .", NameReading::utf8_from_unix},
      {"Info-ZIP with data descriptors (-fd)", "zip", "zip -q -r -fd \"$OUT\" .", NameReading::utf8_from_unix},
      {"Info-ZIP with zip64 forced (-fz)", "zip", "zip -q -r -fz \"$OUT\" .", NameReading::utf8_from_unix},
      {"Info-ZIP writing to a pipe", "zip", "find . -type f | zip -q -@ - | cat > \"$OUT\"", NameReading::utf8_from_unix},
      {"Info-ZIP, then a line appended", "zip", "zip -q -r \"$OUT\" . && printf 'signed\\n' >> \"$OUT\"",
       NameReading::utf8_from_unix},
      {"Info-ZIP behind a self-extractor stub, zip -A", "zip",
       "zip -q -r ../sfx-body.zip . && printf 'MZ stub that unpacks what follows\\r\\n' > ../sfx-stub && "
       "cat ../sfx-stub ../sfx-body.zip > \"$OUT\" && zip -q -A \"$OUT\" && rm ../sfx-stub ../sfx-body.zip",
       NameReading::utf8_from_unix, true},
      {"bsdtar, deflate", "bsdtar", "bsdtar -a -c -f \"$OUT\" *", NameReading::utf8_flag},
      {"bsdtar, stored", "bsdtar", "bsdtar --format zip --options zip:compression=store -c -f \"$OUT\" *",
       NameReading::utf8_flag},
      {"bsdtar to a pipe", "bsdtar", "bsdtar --format zip -c -f - * | cat > \"$OUT\"", NameReading::utf8_flag},
      {"7-Zip, zip format", "7zz", "7zz a -tzip -bso0 -bsp0 \"$OUT\" .", NameReading::utf8_flag},
      {"7-Zip, BZip2", "7zz", "7zz a -tzip -mm=BZip2 -bso0 -bsp0 \"$OUT\" .", NameReading::utf8_flag},
      {"p7zip, zip format", "7z", "7z a -tzip -bso0 -bsp0 \"$OUT\" .", NameReading::utf8_flag},
      {"Python's zipfile", "python3", "python3 -m zipfile -c \"$OUT\" *", NameReading::utf8_flag},
      // unzip 6.0 reads the UTF-8 names of jar's file entries (made on
      // MS-DOS, with the flag and a data descriptor) as code page 437.
      {"jar", "jar", "jar -c -M -f \"$OUT\" *", NameReading::utf8_flag, false, {"unzip"}},
      // No folder entries; a made-by field of zeros, which unzip takes for
      // MS-DOS (as for jar's names above).
      {"minizip", "minizip", "find . -type f -printf '%P\\n' | xargs -d '\\n' minizip -o -9 \"$OUT\" >/dev/null",
       NameReading::utf8_from_minizip, false, {"unzip"}},
      {"Info-ZIP recompressed by advzip", "advzip", "zip -q -r \"$OUT\" . && advzip -q -z -3 \"$OUT\"",
       NameReading::utf8_from_unix},
  };
  return rows;
}

void write_small_package(const fs::path& folder) {
  std::string table;
  for (int i = 0; i < 600; ++i) table += "row " + std::to_string(i) + ";team;" + std::to_string(i * 7 % 101) + "\n";
  test::write_file(folder / "Play.exe", std::string("MZ\x90\x00", 4) + "KORVANE package runner, build R\n");
  test::write_file(folder / "Data/readme.txt", "Install this release through the KORVANE launcher.\n");
  test::write_file(folder / "Data/table.csv", table);
  test::write_file(folder / "Data/empty.bin", "");
  test::write_file(folder / "Данные/Ёлка и ель.txt", "ёжик");
  fs::create_directories(folder / "Empty Folder");
}

// The differential oracle: every archive the launcher installs unpacks, by
// each reader here, to the very tree the launcher wrote (names and bytes).
// Where a reader decodes a flagless name beyond ASCII another way than the
// launcher (see zip_readers()), it is held to the launcher's tree with each
// run of such characters masked, and every file's bytes still compared; the
// readers that decode such names as the launcher does are held to the names
// as well (and where a reader garbles names it should read, to the bytes
// alone). A reader's own limit (a method it lacks, a stored entry with a
// data descriptor) and a streaming reader that gets nothing past a stub
// skip that pair, saying so.
TEST(ZipReaders, WhatTheLauncherInstallsIsWhatEveryReaderUnpacks) {
  test::TempDir dir;
  struct Accepted {
    std::string label;
    fs::path archive;
    NameReading names;
    std::optional<ArchiveTree> installs;  // for the fixture rows
    bool stub = false;
    std::set<std::string> misread_by = {};
  };
  std::vector<Accepted> accepted;
  for (const auto& c : test::installing_archive_cases()) {
    const fs::path archive = dir / ("table-" + std::to_string(accepted.size()) + ".zip");
    test::write_archive_bytes(archive, c.bytes());
    accepted.push_back({c.label, archive, c.names, c.installs, c.stub});
  }
  write_small_package(dir / "package");
  for (const ArchiverRow& row : archiver_rows()) {
    if (!zip_reader_installed(row.tool)) {
      std::printf("skipped %s: %s is not installed\n", row.label.c_str(), row.tool.c_str());
      continue;
    }
    const fs::path archive = dir / ("archiver-" + std::to_string(accepted.size()) + ".zip");
    auto made = test::run_child("/bin/sh", {"-c", row.command},
                                {.env = {{"OUT", archive.string()}, {"LC_ALL", "C.UTF-8"}},
                                 .working_dir = (dir / "package").string()});
    ASSERT_EQ(made.exit_code, 0) << row.label << "\n" << made.out << made.err;
    accepted.push_back({row.label, archive, row.names, std::nullopt, row.stub, row.misread_by});
  }

  std::vector<ArchiveTree> installed(accepted.size());
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    SCOPED_TRACE(accepted[i].label);
    const fs::path out = dir / ("launcher-" + std::to_string(i));
    auto result = extract_release_archive(accepted[i].archive, out);
    if (!result) {
      ADD_FAILURE() << "refused: " << result.error();
      continue;
    }
    installed[i] = unpacked_tree(out);
    if (accepted[i].installs) {
      const std::string difference = tree_difference(installed[i], *accepted[i].installs);
      EXPECT_TRUE(difference.empty()) << difference;
    }
  }

  std::vector<fs::path> archives;
  for (const auto& a : accepted) archives.push_back(a.archive);
  const auto runs = run_zip_readers(archives, dir.path());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (runs[r].empty()) continue;
    const ZipReader& reader = zip_readers()[r];
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      SCOPED_TRACE(accepted[i].label + ", read by " + reader.label);
      const ReaderRun& run = runs[r][i];
      // What a streaming reader gets from past a stub must be the same; it
      // may get nothing.
      if (reader.streams && accepted[i].stub && run.tree.empty()) {
        std::printf("%s cannot read %s: it begins with a stub\n", reader.label.c_str(), accepted[i].label.c_str());
        continue;
      }
      const auto limit = std::find_if(reader.limits.begin(), reader.limits.end(),
                                      [&](const std::string& m) { return run.message.find(m) != std::string::npos; });
      if (!reader.read_codes.contains(run.exit_code) && limit != reader.limits.end()) {
        std::printf("%s cannot read %s: %s\n", reader.label.c_str(), accepted[i].label.c_str(), limit->c_str());
        continue;
      }
      EXPECT_TRUE(reader.read_codes.contains(run.exit_code)) << "exit " << run.exit_code << ": " << run.message;
      if (accepted[i].misread_by.contains(reader.label)) {
        EXPECT_EQ(file_contents(run.tree), file_contents(installed[i])) << "(names not compared)";
        continue;
      }
      const bool masked = decodes_otherwise(reader, accepted[i].names);
      const std::string difference = masked ? tree_difference(skeleton_tree(run.tree), skeleton_tree(installed[i]))
                                            : tree_difference(run.tree, installed[i]);
      EXPECT_TRUE(difference.empty()) << (masked ? "names masked:" : "") << difference;
    }
  }
}

}  // namespace
}  // namespace kvn::store
