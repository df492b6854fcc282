// The career readers' whole-file read (saves, journal files, the European
// places file): the opened file itself must be a regular file, a final link
// is never followed and nothing blocks, so a name swapped after it was
// looked at can neither hang the reader nor make it read without end.
#include "careers/file_access.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kvn::careers {
namespace {

constexpr std::uint64_t kHalfGigabyte = 512ull * 1024 * 1024;

TEST(ReadFileBytes, RefusesWhatIsNoRegularFileBeforeReadingIt) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe", dir / "link-to-pipe");
  fs::create_symlink("/dev/zero", dir / "link-to-zero");
  test::write_file(dir / "save", "bytes");
  fs::create_symlink(dir / "save", dir / "link-to-save");
  fs::create_directories(dir / "folder");
  const std::string link_refused = "Too many levels of symbolic links (os error 40)";
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {dir / "link-to-pipe", link_refused},
      {dir / "link-to-zero", link_refused},
      {dir / "link-to-save", link_refused},
      {dir / "pipe", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "missing", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto read = read_file_bytes(c.path, kHalfGigabyte);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), c.error) << c.path;
  }
}

TEST(ReadFileBytes, StopsOneBytePastTheCap) {
  test::TempDir dir;
  test::write_file(dir / "file", std::string(3000, 'x'));
  auto exact = read_file_bytes(dir / "file", 3000);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->bytes.size(), 3000u);
  EXPECT_FALSE(exact->over_cap);
  auto over = read_file_bytes(dir / "file", 2999);
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(over->bytes.size(), 3000u);
  EXPECT_TRUE(over->over_cap);
  auto small = read_file_bytes(dir / "file", 100);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->bytes.size(), 101u);
  EXPECT_TRUE(small->over_cap);
}

}  // namespace
}  // namespace kvn::careers
