// The read-only file and its capped reader: opens that never block and,
// when asked, never follow a final link; questions answered about the open
// file; and a buffer that grows by doubling but never past the cap, so a
// file longer than its size said costs no more memory than the cap.
#include "platform/read_only_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadOnlyFile, OpensWithoutBlockingAndRefusesAFinalLinkWhenAsked) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto pipe = ReadOnlyFile::open(dir / "pipe");  // no writer: would block without O_NONBLOCK
  ASSERT_TRUE(pipe) << pipe.error().text;
  EXPECT_THAT(pipe->info(), SucceedsWith(::testing::Field(&EntryInfo::kind, EntryKind::other)));

  test::write_file(dir / "file", "abc");
  fs::create_symlink(dir / "file", dir / "link");
  auto followed = ReadOnlyFile::open(dir / "link");
  ASSERT_TRUE(followed) << followed.error().text;
  auto info = followed->info();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->kind, EntryKind::regular);
  EXPECT_EQ(info->size, 3u);
  auto refused = ReadOnlyFile::open(dir / "link", /*refuse_final_link=*/true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().final_link);
  auto missing = ReadOnlyFile::open(dir / "none", /*refuse_final_link=*/true);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().final_link);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  EXPECT_THAT(entry_info(dir / "link", /*follow_links=*/false),
              SucceedsWith(::testing::Field(&EntryInfo::kind, EntryKind::link)));
  EXPECT_THAT(entry_info(dir / "link", /*follow_links=*/true),
              SucceedsWith(::testing::Field(&EntryInfo::kind, EntryKind::regular)));
}

TEST(ReadOnlyFile, PositionalReadsLeaveThePositionAlone) {
  test::TempDir dir;
  test::write_file(dir / "file", "0123456789");
  auto file = ReadOnlyFile::open(dir / "file", true);
  ASSERT_TRUE(file) << file.error().text;
  char four[4];
  EXPECT_THAT(file->read_at(6, four, sizeof four), SucceedsWith(4u));
  EXPECT_EQ(std::string(four, 4), "6789");
  EXPECT_THAT(file->read_at(8, four, sizeof four), SucceedsWith(2u));
  EXPECT_THAT(file->read_at(10, four, sizeof four), SucceedsWith(0u));
  EXPECT_THAT(file->read_at(UINT64_MAX, four, sizeof four), SucceedsWith(0u));
  // The sequential reader still starts at the beginning.
  EXPECT_THAT(file->read_some(four, sizeof four), SucceedsWith(4u));
  EXPECT_EQ(std::string(four, 4), "0123");
}

TEST(ReadOnlyFile, BufferNeverGrowsPastTheCap) {
  test::TempDir dir;
  const std::size_t size = 3 * 1024 * 1024 + 17;
  test::write_file(dir / "file", std::string(size, 'z'));
  struct Case {
    std::uint64_t max_bytes;
    std::uint64_t reserve;  // the size a caller believed the file had
    std::size_t expected;
  };
  const Case cases[] = {
      {size + 1, 0, size},      // no size known: grows from nothing
      {size + 1, 4096, size},   // the file grew since its size was read
      {size + 1, size, size},   // the size was right: one allocation
      {size - 5, 0, size - 5},  // stops at the cap
      {1000, size, 1000},       // a reserve above the cap is capped too
  };
  for (const Case& c : cases) {
    auto file = ReadOnlyFile::open(dir / "file");
    ASSERT_TRUE(file);
    auto bytes = file->read_at_most(c.max_bytes, c.reserve);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), c.expected) << c.max_bytes << " " << c.reserve;
    EXPECT_LE(bytes->capacity(), std::max<std::uint64_t>(c.max_bytes, 15)) << c.max_bytes << " " << c.reserve;
  }
}

TEST(ReadRegularFileCapped, ReadsOnlyARegularFileUpToOneBytePastTheCap) {
  test::TempDir dir;
  test::write_file(dir / "file", std::string(100, 'a'));
  fs::create_symlink(dir / "file", dir / "link");
  auto exact = read_regular_file_capped(dir / "file", 100, true);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->bytes.size(), 100u);
  EXPECT_FALSE(exact->over_cap);
  auto over = read_regular_file_capped(dir / "file", 99, true);
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(over->bytes.size(), 100u);
  EXPECT_TRUE(over->over_cap);
  EXPECT_THAT(read_regular_file_capped(dir / "link", 100, true),
              FailsWith("Too many levels of symbolic links (os error 40)"));
  auto followed = read_regular_file_capped(dir / "link", 100, false);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->bytes.size(), 100u);
  EXPECT_THAT(read_regular_file_capped("/dev/zero", 1u << 30, false), FailsWith(kNotRegularFileMessage));
  EXPECT_THAT(read_regular_file_capped(dir.path(), 100, false), FailsWith("Is a directory (os error 21)"));
}

TEST(ReadOnlyFile, TheOpenFileIsFoundRegularAndReadWithinItsCap) {
  test::TempDir dir;
  test::write_file(dir / "file", std::string(100, 'a'));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Kind {
    fs::path path;
    std::string refusal;  // empty: a regular file
  };
  const Kind kinds[] = {
      {dir / "file", ""},
      {dir / "pipe", std::string(kNotRegularFileMessage)},
      {"/dev/null", std::string(kNotRegularFileMessage)},
      {dir.path(), "Is a directory (os error 21)"},
  };
  for (const Kind& k : kinds) {
    auto file = ReadOnlyFile::open(k.path);
    ASSERT_TRUE(file) << k.path << ": " << file.error().text;
    if (k.refusal.empty())
      EXPECT_THAT(file->regular_info(), SucceedsWith(::testing::Field(&EntryInfo::size, 100u))) << k.path;
    else
      EXPECT_THAT(file->regular_info(), FailsWith(k.refusal)) << k.path;
  }

  struct Cap {
    std::uint64_t cap;
    bool refused;
  };
  for (const Cap c : {Cap{100, false}, Cap{1000, false}, Cap{99, true}, Cap{0, true}}) {
    auto file = ReadOnlyFile::open(dir / "file");
    ASSERT_TRUE(file);
    auto bytes = file->read_capped(c.cap, "too large");
    if (c.refused) {
      EXPECT_THAT(bytes, FailsWith("too large")) << c.cap;
    } else {
      ASSERT_TRUE(bytes) << c.cap << ": " << bytes.error();
      EXPECT_EQ(*bytes, std::string(100, 'a')) << c.cap;
    }
  }
}

}  // namespace
}  // namespace kvn::platform
