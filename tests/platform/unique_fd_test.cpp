#include "platform/posix/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace kvn::platform::posix {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A fresh descriptor to hand over (the read end of a pipe whose write end
// is closed at once).
int fresh_descriptor() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  ::close(fds[1]);
  return fds[0];
}

TEST(UniqueFd, MovingHandsTheDescriptorOverAndClosesItOnce) {
  const int fd = fresh_descriptor();
  ASSERT_GE(fd, 0);
  {
    UniqueFd first(fd);
    UniqueFd second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), fd);
    {
      UniqueFd third;
      third = std::move(second);
      EXPECT_EQ(second.get(), -1);
      EXPECT_EQ(third.get(), fd);
    }
    // The emptied holders close nothing; the last one closed it.
    EXPECT_FALSE(is_open(fd));
  }

  // A holder moved onto closes what it held before.
  const int old_fd = fresh_descriptor();
  const int new_fd = fresh_descriptor();
  ASSERT_GE(old_fd, 0);
  ASSERT_GE(new_fd, 0);
  UniqueFd target(old_fd);
  UniqueFd source(new_fd);
  target = std::move(source);
  EXPECT_FALSE(is_open(old_fd));
  EXPECT_TRUE(is_open(new_fd));
  EXPECT_EQ(target.get(), new_fd);
}

TEST(UniqueFd, ResetReleaseAndCloseDecideWhoClosesWhat) {
  const int first = fresh_descriptor();
  const int second = fresh_descriptor();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  UniqueFd holder(first);
  holder.reset(second);
  EXPECT_FALSE(is_open(first));
  EXPECT_TRUE(is_open(second));

  // Released: the caller owns it, the holder's end leaves it open.
  int released = -1;
  {
    UniqueFd taken(holder.release());
    released = taken.release();
  }
  EXPECT_EQ(released, second);
  EXPECT_EQ(holder.get(), -1);
  EXPECT_TRUE(is_open(second));

  // close() closes at once and reports success; an empty holder closes nothing.
  holder.reset(released);
  EXPECT_EQ(holder.close(), 0);
  EXPECT_FALSE(is_open(second));
  EXPECT_EQ(holder.get(), -1);
  EXPECT_EQ(holder.close(), 0);
}

}  // namespace
}  // namespace kvn::platform::posix
