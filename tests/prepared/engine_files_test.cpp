// The bounded reader and the create-new synced writer on real files.
#include "prepared/engine_files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kvn::prepared {
namespace {

namespace fs = std::filesystem;

TEST(ReadFileWithSizeCheck, HonoursTheLimitExactly) {
  test::TempDir dir;
  test::write_file(dir / "eleven", std::string(11, 'x'));
  test::write_file(dir / "ten", std::string(10, 'y'));
  test::write_file(dir / "empty", "");

  auto over = read_file_with_size_check(dir / "eleven", 10);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (dir / "eleven").string() + " exceeds 10 bytes");
  auto ten = read_file_with_size_check(dir / "ten", 10);
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(*ten, std::string(10, 'y'));
  auto empty = read_file_with_size_check(dir / "empty", 10);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(ReadFileWithSizeCheck, RefusesAFileWhoseContentIsNotItsReportedSize) {
  // Files under /proc report size 0 and then yield bytes: exactly a file that
  // grew between the size query and the end of the read, also beyond the limit.
  for (std::uint64_t limit : {std::uint64_t{10}, std::uint64_t{1} << 20}) {
    auto read = read_file_with_size_check("/proc/self/status", limit);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "File changed size while reading");
  }
}

TEST(ReadFileWithSizeCheck, NamesTheFileThatCannotBeOpened) {
  test::TempDir dir;
  auto read = read_file_with_size_check(dir / "missing.json", 10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), (dir / "missing.json").string() + ": No such file or directory (os error 2)");
}

TEST(WriteNewFileSynced, CreatesButNeverReplaces) {
  test::TempDir dir;
  ASSERT_TRUE(write_new_file_synced(dir / "new.bin", "fresh"));
  EXPECT_EQ(test::read_file(dir / "new.bin"), "fresh");

  auto again = write_new_file_synced(dir / "new.bin", "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (dir / "new.bin").string() + ": File exists (os error 17)");
  EXPECT_EQ(test::read_file(dir / "new.bin"), "fresh");

  // A link of that name is an existing entry too, and its target stays untouched.
  test::write_file(dir / "target", "kept");
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_FALSE(write_new_file_synced(dir / "link", "other"));
  EXPECT_EQ(test::read_file(dir / "target"), "kept");
}

}  // namespace
}  // namespace kvn::prepared
