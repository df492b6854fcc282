/*
 * Exercises the file helpers on real files in temporary folders: atomic replacement, size-capped
 * reading, the search for links on a path, lock files and plain output files. Most checks look
 * both at the returned result and at what is left on disk, since a refused operation must also
 * leave existing files as they were. Where a process has to die or hold a lock, the test forks a
 * child, kills it with SIGKILL and collects it before looking at the outcome.
 */
#include "platform/files.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::platform {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Sorted because directory iteration has no fixed order. Dot files are listed too, so a leftover
// ".tmp" file would show up in the comparisons.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, CreatesFoldersWithPrivateModesAndLeavesNoTemporaryFile) {
  TempDir dir;
  fs::path target = dir / "a/b/state.json";
  ASSERT_TRUE(write_file_atomic(target, "{}"));
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"state.json"});
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(write_file_atomic(target, "true"));
  EXPECT_EQ(read_file(target), "true");
}

TEST(AtomicWrite, RefusesATargetWithoutParentAndAPathThroughALink) {
  EXPECT_THAT(write_file_atomic("/", "x"), FailsWith("Нет папки назначения."));
  EXPECT_THAT(write_file_atomic("", "x"), FailsWith("Нет папки назначения."));

  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto written = write_file_atomic(dir / "link/sub/state.json", "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kLinkRefusedMessage);
  // The link is in the middle of the path and "sub" does not exist yet. An empty "real" shows that
  // the refusal came before any folder was made through the link.
  EXPECT_TRUE(fs::is_empty(dir / "real"));
}

TEST(AtomicWrite, FailedMoveKeepsOldTargetAndRemovesTemporaryFile) {
  TempDir dir;
  // A folder in the target's place makes the replacing rename fail.
  fs::create_directories(dir / "state.json/inner");
  auto written = write_file_atomic(dir / "state.json", "new");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("failed to persist temporary file: ")) << written.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
  EXPECT_TRUE(fs::is_directory(dir / "state.json/inner"));
}

TEST(AtomicWrite, TemporaryNamesAreTenCharactersFromTheAlphabet) {
  for (int i = 0; i < 200; ++i) {
    std::string name = random_temp_name();
    ASSERT_EQ(name.size(), 10u);
    EXPECT_TRUE(name.starts_with(".tmp"));
    // Four of the ten characters are the ".tmp" prefix, which leaves six to check here.
    for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  }
}

// A writer killed at any moment leaves the old or the new document, never a mixture.
TEST(AtomicWrite, KilledWriterLeavesOldOrNewContent) {
  TempDir dir;
  fs::path target = dir / "progress.json";
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  ASSERT_TRUE(write_file_atomic(target, a));
  for (int round = 0; round < 25; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The loop has no end, so the child can only be stopped by the kill and never returns into
      // the test framework. It begins with b, as the target already holds a.
      for (int i = 0;; ++i) (void)write_file_atomic(target, i % 2 ? a : b);
    }
    // Spreads the kill over different moments of the write: round 0 waits 500 microseconds, round
    // 1 waits 897, and round 13 wraps round (5161 % 5000 = 161) to 661.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + round * 397 % 5000));
    kill(pid, SIGKILL);
    int status;
    // Waiting here makes sure the writer is gone, so nothing can replace the target while it is
    // being read.
    waitpid(pid, &status, 0);
    std::string content = read_file(target);
    ASSERT_TRUE(content == a || content == b) << "round " << round << ": " << content.size() << " bytes";
  }
}

TEST(CappedRead, ReadsUpToTheCapAndRefusesOneByteMore) {
  TempDir dir;
  write_file(dir / "exact", std::string(1000, 'x'));
  write_file(dir / "over", std::string(1001, 'x'));
  // The cap is inclusive: 1000 bytes pass a cap of 1000, while 1001 fail with the caller's own
  // message instead of being cut short. A missing file reports the system's error, not that
  // message.
  EXPECT_THAT(read_file_capped(dir / "exact", 1000, "too big"), SucceedsWith(std::string(1000, 'x')));
  EXPECT_THAT(read_file_capped(dir / "over", 1000, "too big"), FailsWith("too big"));
  EXPECT_THAT(read_file_capped(dir / "missing", 1000, "too big"), FailsWith("No such file or directory (os error 2)"));
}

TEST(CappedRead, RefusesLinksAnywhereOnThePath) {
  TempDir dir;
  write_file(dir / "real/file.json", "{}");
  fs::create_symlink(dir / "real/file.json", dir / "file-link.json");
  fs::create_directory_symlink(dir / "real", dir / "dir-link");
  EXPECT_THAT(read_file_capped(dir / "file-link.json", 100, "big"), FailsWith(kLinkRefusedMessage));
  EXPECT_THAT(read_file_capped(dir / "dir-link/file.json", 100, "big"), FailsWith(kLinkRefusedMessage));
  EXPECT_TRUE(read_file_capped(dir / "real/file.json", 100, "big"));
}

TEST(CappedRead, ReadsSpecialFilesThatReportNoSizeUpToTheCap) {
  // /proc files report size 0 but have content; the cap still holds.
  const std::string status = "/proc/" + std::to_string(getpid()) + "/status";  // /proc/self is a link
  auto text = read_file_capped(status, 1 << 20, "big");
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("Name:"), std::string::npos);
  // The reported size of 0 is below the cap of 10, so this refusal can only come from counting the
  // bytes actually read.
  EXPECT_THAT(read_file_capped(status, 10, "big"), FailsWith("big"));
}

TEST(LinkGuard, AcceptsPlainAndMissingPathsAndFindsLinksAboveMissingParts) {
  TempDir dir;
  // Parts that do not exist are no error; the answer is simply that there is no link.
  EXPECT_THAT(path_has_link(dir / "not/yet/there.json"), SucceedsWith(false));
  fs::create_directory_symlink("/tmp", dir / "tmp-link");
  EXPECT_THAT(path_has_link(dir / "tmp-link/not/there"), SucceedsWith(true));
  EXPECT_THAT(path_has_link(dir / "tmp-link"), SucceedsWith(true));
}

TEST(LockFile, SecondHolderInTheSameProcessIsRefusedUntilTheFirstEnds) {
  TempDir dir;
  fs::path path = dir / "install.lock";
  auto first = LockFile::try_acquire(path);
  // There are two layers to check: the result says whether the attempt worked, and the value
  // inside says whether the lock was obtained. A lock held elsewhere is therefore a success with
  // an empty value, as for second below.
  ASSERT_TRUE(first && *first);
  auto second = LockFile::try_acquire(path);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  first->reset();
  auto third = LockFile::try_acquire(path);
  ASSERT_TRUE(third && *third);
  EXPECT_TRUE(fs::exists(path));  // never deleted
}

TEST(LockFile, HolderInAnotherProcessRefusesAtOnce) {
  TempDir dir;
  fs::path path = dir / "launch-request.lock";
  // The pipe fixes the order: the parent blocks on reading one byte until the child has reported
  // its lock, so its own attempt cannot come first.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto lock = LockFile::try_acquire(path);
    char c = (lock && *lock) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    // Keeps the child, and with it the lock, alive until the parent kills it.
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // "At once" is: it answers while the holder, which never lets go by itself,
  // still holds the lock. A waiting lock would answer only after the kill
  // below; the minute is a bound for a loaded machine, not a speed.
  auto attempt = std::async(std::launch::async, [&path] { return LockFile::try_acquire(path); });
  const bool answered_while_held = attempt.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  // The kill comes before attempt.get(), so even an attempt that waited for the lock would be
  // released and the test would fail rather than hang.
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(answered_while_held);
  auto refused = attempt.get();
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE(*refused);
  auto after = LockFile::try_acquire(path);
  ASSERT_TRUE(after && *after);  // the lock ended with its holder
}

TEST(OutputFile, RefusesAFinalLinkAndWritesPlainFiles) {
  TempDir dir;
  write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "file");
  auto opened = OutputFile::create(dir / "file");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), kLinkRefusedMessage);
  // The content behind the link is unchanged, so the refusal came before the file could be
  // truncated.
  EXPECT_EQ(read_file(dir / "victim"), "keep");

  auto out = OutputFile::create(dir / "plain");
  ASSERT_TRUE(out);
  // Writing, syncing and closing each return a result of their own, so each is asserted before the
  // content is read back.
  ASSERT_TRUE(out->write_all("data"));
  ASSERT_TRUE(out->sync());
  ASSERT_TRUE(out->close());
  EXPECT_EQ(read_file(dir / "plain"), "data");
}

}  // namespace
}  // namespace kvn::platform
