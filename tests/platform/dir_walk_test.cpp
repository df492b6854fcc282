// The directory walk: pre-order and depth-first, links yielded but never
// followed, the caller's skip and stop, the depth limit, and error items for
// folders that cannot be read.
#include "platform/dir_walk.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kvn::platform {
namespace {

namespace fs = std::filesystem;

// Holds owned copies of what one callback was shown, so the tests can examine the entries after
// the walk has ended. The relative path is what remains once the root's text is cut off: the root
// itself is "" and whatever lies below it starts with a slash.
struct Seen {
  std::string relative;
  std::size_t depth;
  bool dir;
  bool link;
};

// Runs walk_tree and returns the entries in the order they were yielded. Without a decide function
// each entry is answered with next. The error callback also answers next, so an unreadable folder
// is noted in errors, if the caller gave a list, and the walk carries on.
std::vector<Seen> walk(const fs::path& root, WalkOptions options = {},
                       std::function<WalkStep(const WalkEntry&)> decide = nullptr, std::vector<std::string>* errors = nullptr) {
  std::vector<Seen> seen;
  std::string base = root.string();
  walk_tree(
      root, options,
      [&](const WalkEntry& e) {
        // With root "/tmp/t", the path "/tmp/t/a/b" becomes "/a/b". The min keeps the start within
        // the path, because substr throws when its start lies past the end.
        std::string rel = std::string(e.path).substr(std::min(base.size(), e.path.size()));
        // Recorded before decide is asked, so an entry that answers skip or stop is still in the
        // list.
        seen.push_back({rel, e.depth, e.is_directory, e.is_link});
        return decide ? decide(e) : WalkStep::next;
      },
      [&](std::string_view path, std::string_view) {
        if (errors) errors->emplace_back(path);
        return WalkStep::next;
      });
  return seen;
}

// A path that was not visited gives seen.size(), so the tests read "less than size" as visited and
// "equal to size" as not visited.
std::size_t index_of(const std::vector<Seen>& seen, const std::string& rel) {
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (seen[i].relative == rel) return i;
  return seen.size();
}

TEST(DirWalk, PreOrderDepthFirstWithLinksNotFollowed) {
  test::TempDir tmp;
  fs::create_directories(tmp / "a" / "b" / "c");
  test::write_file(tmp / "a" / "b" / "f.txt", "x");
  fs::create_directories(tmp / "z");
  fs::create_directory_symlink(tmp / "a", tmp / "z" / "to-a");
  // This link leads from inside the tree back to its root. A walk that followed it would meet the
  // same folders again, and the count of nine below would not hold.
  fs::create_directory_symlink(tmp.path(), tmp / "a" / "loop");
  fs::create_symlink(tmp / "a" / "b" / "f.txt", tmp / "z" / "to-file");

  auto seen = walk(tmp.path());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].relative, "");
  EXPECT_EQ(seen[0].depth, 0u);
  EXPECT_TRUE(seen[0].dir);
  EXPECT_EQ(seen.size(), 9u);  // root, a, a/b, a/b/c, a/b/f.txt, a/loop, z, z/to-a, z/to-file
  EXPECT_LT(index_of(seen, "/a"), index_of(seen, "/a/b"));
  EXPECT_LT(index_of(seen, "/a/b"), index_of(seen, "/a/b/c"));
  EXPECT_EQ(seen[index_of(seen, "/a/b/c")].depth, 3u);
  // Depth-first: the whole of a comes before z, or the whole of z before a.
  std::size_t a = index_of(seen, "/a"), z = index_of(seen, "/z");
  // The order of siblings is left open, so each inner entry only has to be on the same side of z
  // as a is. With a at 1 and z at 6, both comparisons are false; with z at 1 and a at 4, both are
  // true.
  for (const char* inside : {"/a/b", "/a/b/c", "/a/b/f.txt", "/a/loop"}) EXPECT_EQ(index_of(seen, inside) > z, a > z) << inside;
  const Seen& link = seen[index_of(seen, "/z/to-a")];
  EXPECT_TRUE(link.link);
  // A link to a folder counts as a link only, although its target is a directory.
  EXPECT_FALSE(link.dir);
  EXPECT_EQ(index_of(seen, "/z/to-a/b"), seen.size());
  EXPECT_TRUE(seen[index_of(seen, "/z/to-file")].link);
}

TEST(DirWalk, SkipStopAndDepthLimit) {
  test::TempDir tmp;
  fs::create_directories(tmp / "keep" / "deep" / "deeper");
  fs::create_directories(tmp / "skip" / "inside");
  auto seen = walk(tmp.path(), {}, [](const WalkEntry& e) { return e.name == "skip" ? WalkStep::skip : WalkStep::next; });
  EXPECT_LT(index_of(seen, "/skip"), seen.size());
  EXPECT_EQ(index_of(seen, "/skip/inside"), seen.size());

  // Depth counts from the root at 0, so keep is 1, deep is 2 and deeper is 3. A limit of 2 still
  // yields deep but not what is in it, and a limit of 0 leaves the root alone.
  auto limited = walk(tmp.path(), {.max_depth = 2});
  EXPECT_LT(index_of(limited, "/keep/deep"), limited.size());
  EXPECT_EQ(index_of(limited, "/keep/deep/deeper"), limited.size());
  EXPECT_EQ(walk(tmp.path(), {.max_depth = 0}).size(), 1u);

  // The root at depth 0 passes and the first child stops the walk, so the second child is never
  // yielded.
  auto stopped = walk(tmp.path(), {}, [](const WalkEntry& e) { return e.depth == 1 ? WalkStep::stop : WalkStep::next; });
  EXPECT_EQ(stopped.size(), 2u);
}

TEST(DirWalk, VeryDeepTreeIsWalkedWithoutRunningOutOfDescriptors) {
  test::TempDir tmp;
  fs::path p = tmp.path();
  for (int i = 0; i < 150; ++i) p /= "d";
  fs::create_directories(p);
  auto seen = walk(tmp.path());
  EXPECT_EQ(seen.size(), 151u);
  EXPECT_EQ(seen.back().depth, 150u);
}

TEST(DirWalk, MissingRootAndUnreadableFoldersAreErrorItems) {
  test::TempDir tmp;
  std::vector<std::string> errors;
  EXPECT_TRUE(walk(tmp / "missing", {}, nullptr, &errors).empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], (tmp / "missing").string());

  // Permissions bind only an ordinary user: as root, check in a child that has dropped to "nobody".
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(tmp / "open" / "x");
  fs::create_directories(tmp / "locked" / "y");
  // Set explicitly, since the umask may have taken these bits away at creation and the child's
  // "nobody" user needs them to list the folder.
  fs::permissions(tmp / "open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(tmp / "locked", fs::perms::none);
  // The child leaves through _exit, which runs no destructors, so the temporary folder stays for
  // the parent to remove.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group has to go first: after setuid the process no longer has the right to change it.
    // Exit code 10 marks a failed drop, 11 a failed check.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    std::vector<std::string> errs;
    auto seen = walk(tmp.path(), {}, nullptr, &errs);
    // The locked folder is both an entry and the one error: its parent can list it, but its own
    // contents cannot be read. Finding /open/x shows the walk still covers the readable sibling.
    bool ok = errs.size() == 1 && errs[0] == (tmp / "locked").string() && index_of(seen, "/open/x") < seen.size() &&
              index_of(seen, "/locked") < seen.size();
    ::_exit(ok ? 0 : 11);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kvn::platform
