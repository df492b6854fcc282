// Publishing a finished file under a name that must still be free.
#include "platform/no_replace_move.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kvn::platform {
namespace {

namespace fs = std::filesystem;

TEST(MoveWithoutReplacing, MovesToAFreeNameAndNeverReplaces) {
  test::TempDir dir;
  test::write_file(dir / "new.tmp", "new");
  ASSERT_TRUE(move_without_replacing(dir / "new.tmp", dir / "final"));
  EXPECT_EQ(test::read_file(dir / "final"), "new");
  EXPECT_FALSE(fs::exists(dir / "new.tmp"));

  // A file, a folder or a link under the name: nothing moves.
  test::write_file(dir / "again.tmp", "again");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "missing", dir / "dangling");
  for (const char* taken : {"final", "folder", "dangling"}) {
    SCOPED_TRACE(taken);
    auto moved = move_without_replacing(dir / "again.tmp", dir / taken);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "File exists (os error 17)");
    EXPECT_EQ(test::read_file(dir / "again.tmp"), "again");
  }
  EXPECT_EQ(test::read_file(dir / "final"), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
}

}  // namespace
}  // namespace kvn::platform
