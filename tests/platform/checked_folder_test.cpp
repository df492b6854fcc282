// The held folder: a link planted at every level below it (and above it) is
// refused by every way in, in both of this machine's ways of resolving a
// name below a held folder; a folder swapped for a link after it was made
// and checked is refused, not followed; a held folder keeps its place when
// its path is taken over by a link.
#include "platform/checked_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "platform/file_hash.h"
#include "platform/posix/beneath.h"
#include "support/temp_dir.h"

namespace kvn::platform {
namespace {

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry below `folder` with the content of each file, so that a test
// can tell that nothing outside was touched.
std::vector<std::string> snapshot(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string line = fs::relative(entry.path(), folder).generic_string();
    if (entry.is_regular_file()) line += "=" + content_of(entry.path());
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each test runs in both ways of resolving a name: the kernel's one call and
// the walk one component at a time that stands in where the call is missing.
class CheckedFolderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { posix::resolve_in_one_call(GetParam()); }
  void TearDown() override { posix::resolve_in_one_call(true); }
};

INSTANTIATE_TEST_SUITE_P(Resolution, CheckedFolderTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OneCall" : "ComponentWalk"; });

struct Way {
  const char* label;
  std::function<Status(const CheckedFolder&)> run;
};

// Every way of reaching a/b/f (or the folder a/b) below the held folder.
std::vector<Way> ways_to_a_b_f() {
  auto status = [](auto result) -> Status {
    if (!result) return fail(result.error());
    return {};
  };
  return {
      {"open_folder", [=](const CheckedFolder& root) { return status(root.open_folder("a/b")); }},
      {"create_folders", [=](const CheckedFolder& root) { return status(root.create_folders("a/b/new")); }},
      {"create_file exclusive", [=](const CheckedFolder& root) { return status(root.create_file("a/b/f", true)); }},
      {"create_file truncating",
       [=](const CheckedFolder& root) -> Status {
         KVN_ASSIGN_OR_RETURN(OutputFile out, root.create_file("a/b/f", false));
         return out.write_all("written");
       }},
      {"open_file",
       [=](const CheckedFolder& root) -> Status {
         KVN_ASSIGN_OR_RETURN(ReadOnlyFile in, root.open_file("a/b/f"));
         return status(file_sha256(in));
       }},
      {"read_file_capped", [=](const CheckedFolder& root) { return status(root.read_file_capped("a/b/f", 100, "big")); }},
  };
}

TEST_P(CheckedFolderTest, ALinkAtEveryLevelBelowIsRefusedByEveryWayAndNothingOutsideChanges) {
  struct Planted {
    const char* label;
    const char* link;    // below the held folder
    const char* target;  // below the outside folder, which mirrors the tree
    bool folder_ways_pass;  // the link is the file itself: the folder a/b is reached
  };
  const Planted levels[] = {
      {"first folder", "a", "a", false},
      {"second folder", "a/b", "a/b", false},
      {"the file", "a/b/f", "a/b/f", true},
  };
  for (const auto& level : levels) {
    for (const auto& way : ways_to_a_b_f()) {
      SCOPED_TRACE(std::string(level.label) + " / " + way.label);
      test::TempDir dir;
      const fs::path root = dir / "root";
      const fs::path outside = dir / "outside";
      put(outside / "a/b/f", "outside");
      put(root / "a/b/f", "inside");
      fs::remove_all(root / level.link);
      fs::create_symlink(outside / level.target, root / level.link);
      const auto before = snapshot(outside);

      auto held = CheckedFolder::open(root);
      ASSERT_TRUE(held) << held.error();
      auto result = way.run(*held);
      const bool file_way = std::string_view(way.label).starts_with("create_file") ||
                            std::string_view(way.label).starts_with("open_file") ||
                            std::string_view(way.label).starts_with("read_file");
      if (level.folder_ways_pass && !file_way) {
        EXPECT_TRUE(result) << result.error();
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kLinkRefusedMessage);
      }
      EXPECT_EQ(snapshot(outside), before);
    }
  }
}

TEST_P(CheckedFolderTest, ALinkAtOrAboveTheFolderItselfIsRefusedWhenItIsOpened) {
  test::TempDir dir;
  fs::create_directories(dir / "real/inner");
  fs::create_directory_symlink(dir / "real", dir / "link");
  for (const fs::path& path : {dir / "link", dir / "link/inner"}) {
    SCOPED_TRACE(path.string());
    auto held = CheckedFolder::open(path);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), kLinkRefusedMessage);
  }
  auto missing = CheckedFolder::open(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The extraction makes a folder, and only later creates the files in it:
// a folder swapped for a link in between is refused, and nothing is
// written where the link points.
TEST_P(CheckedFolderTest, AFolderSwappedForALinkAfterItWasMadeIsRefused) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root);
  fs::create_directories(dir / "outside/b");
  auto held = CheckedFolder::open(root);
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(held->create_folders("a/b"));

  fs::rename(root / "a", dir / "a-moved");
  fs::create_directory_symlink(dir / "outside", root / "a");
  auto file = held->create_file("a/b/x", true);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), kLinkRefusedMessage);
  auto folders = held->create_folders("a/b/c");
  ASSERT_FALSE(folders);
  EXPECT_EQ(folders.error(), kLinkRefusedMessage);
  EXPECT_EQ(snapshot(dir / "outside"), std::vector<std::string>{"b"});
}

// What is held is the folder, not its path: the path taken over by a link
// later changes nothing about where the names below it are made.
TEST_P(CheckedFolderTest, AHeldFolderStaysWhereItWasWhenItsPathBecomesALink) {
  test::TempDir dir;
  fs::create_directories(dir / "root");
  fs::create_directories(dir / "outside");
  auto held = CheckedFolder::open(dir / "root");
  ASSERT_TRUE(held) << held.error();
  fs::rename(dir / "root", dir / "moved");
  fs::create_directory_symlink(dir / "outside", dir / "root");
  auto file = held->create_file("y", true);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->write_all("held"));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(content_of(dir / "moved/y"), "held");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST_P(CheckedFolderTest, NamesThatLeaveTheFolderOrAreNotPlainAreRefused) {
  test::TempDir dir;
  fs::create_directories(dir / "root/a");
  put(dir / "secret", "s");
  auto held = CheckedFolder::open(dir / "root");
  ASSERT_TRUE(held) << held.error();
  for (std::string_view name : {"", "/secret", "../secret", "a/../../secret", "./a", "a//b", "a/", "a/."}) {
    SCOPED_TRACE(name);
    auto read = held->open_file(name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Invalid argument (os error 22)");
    auto made = held->create_folders(name);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "Invalid argument (os error 22)");
    EXPECT_FALSE(held->create_file(name, true));
  }
}

TEST_P(CheckedFolderTest, MakesFoldersAndFilesAndListsEntriesWithTheirOwnKinds) {
  test::TempDir dir;
  auto held = CheckedFolder::open(dir.path());
  ASSERT_TRUE(held) << held.error();
  auto made = held->create_folders("Install Files/Data");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path(), dir / "Install Files/Data");
  EXPECT_EQ(fs::status(dir / "Install Files/Data").permissions() & (fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  // Made again: the folders that exist are entered as they are.
  ASSERT_TRUE(held->create_folders("Install Files/Data/More"));
  {
    auto out = made->create_file("a.bin", true);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->write_all("abc"));
  }
  auto again = held->create_file("Install Files/Data/a.bin", true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists (os error 17) at path \"" + (dir / "Install Files/Data/a.bin").string() + "\"");
  auto file_in_the_way = held->create_folders("Install Files/Data/a.bin/x");
  ASSERT_FALSE(file_in_the_way);
  EXPECT_EQ(file_in_the_way.error(), "Not a directory (os error 20)");

  fs::create_symlink(dir / "Install Files/Data/a.bin", dir / "Install Files/Data/link");
  fs::create_symlink(dir / "nowhere", dir / "Install Files/Data/dangling");
  auto data = held->open_folder("Install Files/Data");
  ASSERT_TRUE(data) << data.error();
  auto entries = data->list();
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::pair<std::string, EntryKind>> seen;
  for (const auto& e : *entries) seen.emplace_back(e.name, e.kind);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, EntryKind>>{{"More", EntryKind::directory},
                                                                   {"a.bin", EntryKind::regular},
                                                                   {"dangling", EntryKind::link},
                                                                   {"link", EntryKind::link}}));
  auto in = data->open_file("a.bin");
  ASSERT_TRUE(in) << in.error();
  auto digest = file_sha256(*in);
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Found regular once, hashed without a second question: the same digest.
  auto reopened = data->open_file("a.bin");
  ASSERT_TRUE(reopened) << reopened.error();
  ASSERT_TRUE(reopened->regular_info());
  auto rehashed = regular_file_sha256(*reopened);
  ASSERT_TRUE(rehashed) << rehashed.error();
  EXPECT_EQ(*rehashed, *digest);
  auto folder_as_file = held->open_file("Install Files");
  ASSERT_TRUE(folder_as_file);
  auto folder_digest = file_sha256(*folder_as_file);
  ASSERT_FALSE(folder_digest);
  EXPECT_EQ(folder_digest.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace kvn::platform
