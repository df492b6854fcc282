// The atomic writer and the capped reader of the small JSON state files,
// on real files in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "records/json_files.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::records {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Counts the direct entries of a folder, which the write tests use to show that no temporary file
// stays beside the target. The tests around it drive the JSON file functions on real files: the
// reader's size cap, nesting limit and error positions, then the writer's layout, folder creation,
// refusal of links and behaviour when the final move fails. Each test owns a fresh temporary
// folder, so the counts see nothing but its own files.
std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(JsonFiles, CapIsExactlyEightMebibytes) {
  TempDir dir;
  // A valid document of exactly 8,388,608 bytes: one long string.
  std::string at_cap = "\"" + std::string(kJsonFileCap - 2, 'a') + "\"";
  // Pins the cap as a literal number. The two quotes are part of the size, which is why the string
  // inside is kJsonFileCap - 2 characters long.
  ASSERT_EQ(at_cap.size(), 8'388'608u);
  write_file(dir / "cap.json", at_cap);
  auto read = read_json_value_capped(dir / "cap.json");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->get_ref<const std::string&>().size(), kJsonFileCap - 2);
  // One byte more is refused whatever it holds, before parsing.
  write_file(dir / "over.json", at_cap + " ");
  auto over = read_json_value_capped(dir / "over.json");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Слишком большой файл метаданных.");
  // This content is not JSON at all, yet the expected error is the size message, which shows that
  // the size is judged ahead of the syntax.
  write_file(dir / "junk.json", std::string(kJsonFileCap + 1, '!'));
  EXPECT_THAT(read_json_value_capped(dir / "junk.json"), FailsWith("Слишком большой файл метаданных."));
}

TEST(JsonFiles, DocumentShapeAndTrailingText) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string error;  // empty: reads
  };
  // Blank lines and CR LF after the document are allowed, any other character is not. Nesting of
  // 127 arrays reads, and the 128th opening bracket fails, hence column 128. A UTF-8 byte order
  // mark is not skipped and fails as the first character.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1}\n\n  \r\n", ""},
      {"{\"a\":1}\nx", "trailing characters at line 2 column 1"},
      {std::string(127, '[') + std::string(127, ']'), ""},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    write_file(dir / "doc.json", c.content);
    auto r = read_json_value_capped(dir / "doc.json");
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << c.content;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(JsonFiles, MissingFileIsTheSystemText) {
  TempDir dir;
  auto r = read_json_value_capped(dir / "none.json");
  ASSERT_FALSE(r);
  // The operating system's own text is passed on with its error number, so the expected string
  // holds for Linux, where ENOENT is 2.
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(JsonFiles, BooleanFilesHoldTheBareWord) {
  TempDir dir;
  ASSERT_TRUE(write_json_bool_atomic(dir / "cloud-catalog.json", true));
  // The writer adds no line break after the word; the reader accepts one, as the "true\n" file
  // below shows.
  EXPECT_EQ(read_file(dir / "cloud-catalog.json"), "true");
  ASSERT_TRUE(write_json_bool_atomic(dir / "cloud-catalog.json", false));
  EXPECT_EQ(read_file(dir / "cloud-catalog.json"), "false");
  EXPECT_EQ(read_json_bool_capped(dir / "cloud-catalog.json"), false);

  write_file(dir / "b.json", "true\n");
  EXPECT_EQ(read_json_bool_capped(dir / "b.json"), true);
  struct Case {
    std::string content, error;
  };
  // There is no conversion to boolean: the quoted word and the number 1 parse as JSON but are
  // refused for their type. In "true false" the first word takes columns 1 to 4 and the space 5,
  // so the surplus text starts at column 6.
  const Case bad[] = {
      {"\"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {"1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"true false", "trailing characters at line 1 column 6"},
  };
  for (const auto& c : bad) {
    write_file(dir / "b.json", c.content);
    auto r = read_json_bool_capped(dir / "b.json");
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(JsonFiles, ValuesAreWrittenPrettyInKeyOrderWithoutFinalLineBreak) {
  TempDir dir;
  // The keys are listed out of order on purpose: nlohmann::json keeps object keys sorted, so both
  // the file and the compact text must start with list and end with total. The empty array and
  // object are built by name because an empty brace pair would give null.
  nlohmann::json value = {{"stage", "relocate"}, {"releaseId", "r"}, {"received", 0}, {"total", 0}, {"list", nlohmann::json::array()}, {"map", nlohmann::json::object()}};
  ASSERT_TRUE(write_json_value_atomic(dir / "install-progress.json", value));
  EXPECT_EQ(read_file(dir / "install-progress.json"),
            "{\n  \"list\": [],\n  \"map\": {},\n  \"received\": 0,\n  \"releaseId\": \"r\",\n  \"stage\": \"relocate\",\n  \"total\": 0\n}");
  ASSERT_TRUE(write_json_value_atomic(dir / "empty.json", nlohmann::json::array()));
  EXPECT_EQ(read_file(dir / "empty.json"), "[]");
  ASSERT_TRUE(write_json_value_atomic(dir / "empty.json", nlohmann::json::object()));
  EXPECT_EQ(read_file(dir / "empty.json"), "{}");
  EXPECT_EQ(to_compact_json(value), R"({"list":[],"map":{},"received":0,"releaseId":"r","stage":"relocate","total":0})");
}

TEST(JsonFiles, WritingCreatesTheFolders) {
  TempDir dir;
  fs::path target = dir / "a" / "b" / "c" / "state.json";
  ASSERT_TRUE(write_json_value_atomic(target, nlohmann::json{{"k", "\xD0\x96"}}));
  EXPECT_EQ(read_file(target), "{\n  \"k\": \"\xD0\x96\"\n}");
  // The count is taken in the innermost new folder, where a leftover temporary file would make it
  // 2.
  EXPECT_EQ(entries_in(target.parent_path()), 1u);
}

TEST(JsonFiles, LinksAreRefusedOnBothSides) {
  TempDir dir;
  fs::create_directories(dir / "real");
  write_file(dir / "real" / "x.json", "true");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // The link is an ancestor of the target, and the folder "new" does not exist yet. The refusal
  // has to come before folders are created, otherwise "new" would appear behind the link in
  // "real", which the exists check below rules out.
  auto written = write_json_bool_atomic(dir / "link" / "new" / "y.json", true);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Ссылки и junction в путях модов не поддерживаются.");
  EXPECT_FALSE(fs::exists(dir / "real" / "new"));
  auto read = read_json_bool_capped(dir / "link" / "x.json");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Ссылки и junction в путях модов не поддерживаются.");
  // Here the last component itself is the link, while its parent folder is an ordinary one.
  fs::create_symlink(dir / "real" / "x.json", dir / "file-link.json");
  EXPECT_THAT(read_json_bool_capped(dir / "file-link.json"),
              FailsWith("Ссылки и junction в путях модов не поддерживаются."));
}

TEST(JsonFiles, FailedMoveLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  // A non-empty folder under the target's name: the replacing move fails.
  fs::create_directories(dir / "state.json" / "inside");
  auto r = write_json_bool_atomic(dir / "state.json", true);
  ASSERT_FALSE(r);
  // Only the prefix is compared, because the system's reason for the failed move follows it.
  EXPECT_TRUE(r.error().starts_with("failed to persist temporary file: ")) << r.error();
  EXPECT_TRUE(fs::is_directory(dir / "state.json" / "inside"));
  // The one remaining entry is the state.json folder itself.
  EXPECT_EQ(entries_in(dir.path()), 1u);  // no ".tmp" file left beside it
}

TEST(JsonFiles, TargetWithoutFolderIsRefused) {
  // A bare file name has an empty parent path. It is refused rather than taken as relative to the
  // current directory.
  EXPECT_THAT(write_json_bool_atomic("state.json", true), FailsWith("Нет папки назначения."));
}

}  // namespace
}  // namespace kvn::records
