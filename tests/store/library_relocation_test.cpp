// The library move on real libraries: releases copied, checked and recorded
// in the new folder while the old library stays whole; every refusal with
// its message and nothing lost; a failure in the middle leaving the old
// library intact and no ".relocate-" folder behind; a later move adopting
// what an interrupted one placed.
#include "store/library_relocation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "discovery/unprivileged.h"
#include "support/full_disk.h"
#include "support/special_folders.h"
#include "install_fixture.h"
#include "installed_fixture.h"
#include "platform/files.h"
#include "store/installed_release.h"
#include "support/result_matchers.h"

namespace kvn::store {
namespace {

namespace fs = std::filesystem;

// Every file below a folder with its content, for before/after comparisons.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().filename() != "install.lock")
      out.emplace_back(fs::relative(entry.path(), root).string(), test::read_file(entry.path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool has_relocate_folder(const fs::path& library) {
  std::error_code ec;
  if (!fs::exists(library, ec)) return false;
  for (const auto& entry : fs::directory_iterator(library))
    if (entry.path().filename().string().starts_with(".relocate-")) return true;
  return false;
}

// Holds a library's install.lock in a child process until the object ends.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& lock_path) {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only the parent's end may keep the pipe open, or the wait never ends.
      ::close(done[1]);
      ::close(ready[0]);
      auto lock = platform::LockFile::try_acquire(lock_path);
      char byte = (lock && *lock) ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(done[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1 || byte != 'y') throw std::runtime_error("child did not take the lock");
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(done_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
};

const std::string kOther = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const std::string kOtherProject = "2b3c4d5e-6f70-4b8c-9dae-1f2a3b4c5d6e";
const std::string kOtherBuild = "3c4d5e6f-7081-4c9d-aebf-2a3b4c5d6e7f";

class RelocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = dir_ / "Old";
    new_ = dir_ / "New";
    first_ = test::make_installed_release(old_, publisher_);
    ASSERT_TRUE(record_installed_release(old_, first_.installed).has_value());
    test::ReleaseFields second;
    second.id = kOther;
    second.project_id = kOtherProject;
    second.build_id = kOtherBuild;
    second.title = "Second Mod";
    second_ = test::make_installed_release(old_, publisher_, second);
    ASSERT_TRUE(record_installed_release(old_, second_.installed).has_value());
    before_ = snapshot(old_);
  }
  void expect_old_intact() { EXPECT_EQ(snapshot(old_), before_); }
  std::size_t rows(const fs::path& library) {
    return std::stoul(test::sql_value(library / "library.sqlite", "SELECT count(*) FROM installed_releases"));
  }

  test::TempDir dir_;
  fs::path old_, new_;
  test::TestPublisher publisher_;
  test::InstalledRelease first_, second_;
  std::vector<std::pair<std::string, std::string>> before_;
};

TEST_F(RelocationTest, MovesEveryReleaseAndBack) {
  ASSERT_TRUE(relocate_library(old_, new_).has_value());
  expect_old_intact();
  EXPECT_FALSE(has_relocate_folder(new_));
  auto listed = list_installed_releases(new_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& id : {first_.installed.release.id, kOther}) {
    auto found = load_checked_installed_release(new_, id);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->directory, (new_ / "releases" / id / found->release.build_id).string());
  }
  // Moving again into the same folder adds nothing: every release is already in place.
  ASSERT_TRUE(relocate_library(old_, new_).has_value());
  EXPECT_EQ(rows(new_), 2u);
  // And back: the old library already holds equal copies.
  ASSERT_TRUE(relocate_library(new_, old_).has_value());
  EXPECT_EQ(rows(old_), 2u);
  expect_old_intact();
}

TEST_F(RelocationTest, NothingToDo) {
  // The same folder, written another way.
  ASSERT_TRUE(relocate_library(old_, fs::path(old_.string() + "/./")).has_value());
  // An old library with nothing installed: the new folder is not even created.
  const fs::path empty = dir_ / "Empty";
  fs::create_directories(empty);
  ASSERT_TRUE(relocate_library(empty, dir_ / "Never").has_value());
  EXPECT_FALSE(fs::exists(dir_ / "Never"));
  expect_old_intact();
}

// On a drive that ignores letter case the library written in another case
// is the same folder: nothing is copied, and the switch runs. Both kinds:
// one inode per folder (the case-insensitive folder) and an inode per
// spelling (exFAT through FUSE).
TEST(RelocationOnFoldingDrives, TheSameLibraryInAnotherLetterCaseMovesNothing) {
  struct Drive {
    std::string name;
    std::function<std::optional<test::SpecialFolder>(const test::TempDir&, std::string*)> mount;
  };
  const std::vector<Drive> drives = {
      {"case-insensitive folder",
       [](const test::TempDir& dir, std::string* why_not) {
         return test::SpecialFolder::case_insensitive(dir / "backing", dir / "drive", why_not);
       }},
      {"exFAT", [](const test::TempDir& dir, std::string* why_not) { return test::SpecialFolder::exfat(dir / "drive", why_not); }},
  };
  int ran = 0;
  for (const Drive& d : drives) {
    SCOPED_TRACE(d.name);
    test::TempDir dir;
    std::string why_not;
    auto drive = d.mount(dir, &why_not);
    if (!drive) {
      std::cout << "[ SKIPPED  ] " << d.name << ": " << why_not << "\n";
      continue;
    }
    ++ran;
    test::TestPublisher publisher;
    const fs::path library = drive->path() / "Lib";
    auto release = test::make_installed_release(library, publisher);
    ASSERT_TRUE(record_installed_release(library, release.installed).has_value());
    const auto before = snapshot(library);
    bool switched = false;
    auto moved = relocate_library(library, drive->path() / "LIB", {}, [&]() -> Status {
      switched = true;
      return {};
    });
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_TRUE(switched);
    EXPECT_EQ(snapshot(library), before);
    EXPECT_FALSE(has_relocate_folder(library));
  }
  if (ran == 0) GTEST_SKIP() << "no drive that ignores letter case can be made here";
}

TEST_F(RelocationTest, RefusalsLoseNothing) {
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  struct Case {
    fs::path from, to;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"relative/Old", new_, "Неверный путь переноса библиотеки."},
      {old_, dir_ / "x" / ".." / "New", "Неверный путь переноса библиотеки."},
      {old_, dir_ / "link" / "New", std::string(platform::kLinkRefusedMessage)},
      {old_, old_ / "Inner", "Новая библиотека не должна находиться внутри старой или содержать её."},
      {old_, dir_.path(), "Новая библиотека не должна находиться внутри старой или содержать её."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to.string());
    auto moved = relocate_library(c.from, c.to);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), c.message);
  }
  EXPECT_FALSE(fs::exists(old_ / "Inner"));
  EXPECT_FALSE(fs::exists(dir_ / "real" / "New"));
  expect_old_intact();
}

TEST_F(RelocationTest, InstallLockHeldByAnotherProcess) {
  fs::create_directories(new_);
  for (const fs::path& held : {old_ / "install.lock", new_ / "install.lock"}) {
    SCOPED_TRACE(held.string());
    LockHolder holder(held);
    auto moved = relocate_library(old_, new_);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), "Дождитесь завершения операции с библиотекой.");
    EXPECT_FALSE(fs::exists(new_ / "releases"));
  }
  expect_old_intact();
}

// A first install holds the old folder's install.lock before it has made
// library.sqlite: the move is refused, and the setting is not switched.
TEST_F(RelocationTest, AFirstInstallInTheOldFolderRefusesTheMove) {
  const fs::path fresh = dir_ / "Fresh";
  fs::create_directories(fresh);
  LockHolder holder(fresh / "install.lock");
  bool switched = false;
  auto moved = relocate_library(fresh, new_, {}, [&]() -> Status {
    switched = true;
    return {};
  });
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "Дождитесь завершения операции с библиотекой.");
  EXPECT_FALSE(switched);
  EXPECT_FALSE(fs::exists(new_));
}

// An old folder without write access (the default folder beside a launcher
// installed for all users) has no install.lock to take and no install can
// run there: with nothing installed the move still succeeds. Run as an
// ordinary user, since the superuser may write anywhere.
TEST_F(RelocationTest, AnUnwritableEmptyOldFolderStillSwitches) {
  const fs::path fresh = dir_ / "ReadOnly";
  fs::create_directories(fresh);
  test::open_for_everyone(dir_.path());
  fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const int verdict = test::run_unprivileged([&] {
    bool switched = false;
    auto moved = relocate_library(fresh, dir_ / "Elsewhere", {}, [&]() -> Status {
      switched = true;
      return {};
    });
    if (!moved) return 2;
    return switched ? 0 : 3;
  });
  fs::permissions(fresh, fs::perms::owner_all);
  EXPECT_EQ(verdict, 0);
  EXPECT_FALSE(fs::exists(fresh / "install.lock"));
}

// The switch runs while both libraries' install.lock are held (no install
// can take either meanwhile), also when there is nothing to move; its
// failure is the move's failure.
TEST_F(RelocationTest, TheSwitchRunsUnderBothLocks) {
  auto held = [](const fs::path& library) {
    auto lock = platform::LockFile::try_acquire(library / "install.lock");
    return lock.has_value() && !lock->has_value();
  };
  const fs::path fresh = dir_ / "Fresh";
  fs::create_directories(fresh);
  struct Case {
    fs::path from, to;
    std::vector<fs::path> locked;
  };
  const std::vector<Case> cases = {{old_, new_, {old_, new_}}, {fresh, dir_ / "Other", {fresh}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.string());
    std::vector<bool> seen;
    auto moved = relocate_library(c.from, c.to, {}, [&]() -> Status {
      for (const auto& library : c.locked) seen.push_back(held(library));
      return {};
    });
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(seen, std::vector<bool>(c.locked.size(), true));
  }
  auto refused = relocate_library(new_, dir_ / "Third", {}, []() -> Status { return fail("cannot save"); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "cannot save");
}

// A move killed while it copied leaves a ".relocate-" folder holding a whole
// release; the next move into that library removes it under its lock.
TEST_F(RelocationTest, LeftoversOfAKilledMoveAreRemoved) {
  const fs::path leftover = new_ / ".relocate-Ab12Cd";
  test::write_file(leftover / "Package/manifest.json", "{}");
  test::write_file(new_ / ".install-Zz99Yy/download.part", "part");
  // Not ours: a file with the prefix and a link to a folder elsewhere stay.
  test::write_file(new_ / ".relocate-file", "a file");
  fs::create_directories(dir_ / "elsewhere");
  test::write_file(dir_ / "elsewhere/keep.txt", "keep");
  fs::create_directory_symlink(dir_ / "elsewhere", new_ / ".relocate-link");
  // Write checks of the new library killed before they removed their probes.
  const test::PlantedProbes probes = test::plant_probe_leftovers(new_, dir_ / "elsewhere");
  ASSERT_TRUE(relocate_library(old_, new_).has_value());
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(new_ / ".install-Zz99Yy"));
  EXPECT_TRUE(fs::exists(new_ / ".relocate-file"));
  EXPECT_TRUE(fs::is_symlink(new_ / ".relocate-link"));
  for (const auto& name : probes.probes) EXPECT_FALSE(fs::exists(fs::symlink_status(new_ / name))) << name;
  for (const auto& name : probes.others) EXPECT_TRUE(fs::exists(fs::symlink_status(new_ / name))) << name;
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere/keep.txt"));
  EXPECT_EQ(rows(new_), 2u);
  expect_old_intact();
}

TEST_F(RelocationTest, ConflictingVersionInTheNewLibrary) {
  test::ReleaseFields other_version;
  other_version.id = "4d5e6f70-8192-4dae-bfc0-3b4c5d6e7f80";
  other_version.build_id = "5e6f7081-92a3-4ebf-80d1-4c5d6e7f8091";
  auto present = test::make_installed_release(new_, publisher_, other_version);
  ASSERT_TRUE(record_installed_release(new_, present.installed).has_value());
  auto moved = relocate_library(old_, new_);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "В новой папке уже есть другая версия «Test Mod». Библиотеки оставлены без переключения.");
  EXPECT_EQ(rows(new_), 1u);
  expect_old_intact();
}

TEST_F(RelocationTest, FailureMidMoveKeepsTheOldLibraryAndIsResumedLater) {
  // The second release's place in the new library is blocked by a file, so
  // its parent folder cannot be created after its copy was made and checked.
  fs::create_directories(new_ / "releases");
  test::write_file(new_ / "releases" / first_.installed.release.id, "in the way");
  auto moved = relocate_library(old_, new_);
  ASSERT_FALSE(moved.has_value());
  EXPECT_NE(moved.error().find("(os error"), std::string::npos) << moved.error();
  expect_old_intact();
  EXPECT_FALSE(has_relocate_folder(new_));
  EXPECT_EQ(rows(new_), 0u);
  // The release placed before the failure stays, without a row, and is adopted.
  ASSERT_TRUE(fs::exists(new_ / "releases" / kOther / kOtherBuild / "Package/manifest.json"));
  fs::remove(new_ / "releases" / first_.installed.release.id);
  ASSERT_TRUE(relocate_library(old_, new_).has_value());
  EXPECT_EQ(rows(new_), 2u);
  expect_old_intact();
}

TEST_F(RelocationTest, BrokenOrLinkedReleaseRefusesTheMove) {
  // A link inside a release folder.
  const fs::path linked = fs::path(first_.installed.directory) / "Package" / "outside";
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", linked);
  auto moved = relocate_library(old_, new_);
  ASSERT_FALSE(moved.has_value());
  EXPECT_FALSE(has_relocate_folder(new_));
  EXPECT_EQ(rows(new_), 0u);
  fs::remove(linked);
  // A tampered file fails the release's check; nothing of it is placed.
  test::write_file(fs::path(first_.installed.directory) / "Package/manifest.json", "{}");
  moved = relocate_library(old_, new_);
  ASSERT_FALSE(moved.has_value());
  EXPECT_FALSE(has_relocate_folder(new_));
  EXPECT_FALSE(fs::exists(new_ / "releases" / first_.installed.release.id));
  EXPECT_EQ(rows(new_), 0u);
}

// An old library.sqlite that exists but cannot be looked at is not "nothing
// installed": the move fails with the system's text and creates nothing, so
// the caller keeps the old setting. Run as an ordinary user, since the
// superuser may look everywhere.
TEST_F(RelocationTest, UnreadableOldLibraryFailsAndCreatesNothing) {
  test::open_for_everyone(dir_.path());
  fs::permissions(old_, fs::perms::none);
  const int verdict = test::run_unprivileged([&] {
    auto moved = relocate_library(old_, new_);
    if (moved) return 1;
    return moved.error() == "Permission denied (os error 13)" ? 0 : 2;
  });
  fs::permissions(old_, fs::perms::owner_all);
  EXPECT_EQ(verdict, 0);
  EXPECT_FALSE(fs::exists(new_));
  expect_old_intact();
}

// A move killed after it placed a build in the new library, before its rows,
// is followed by an update in the old library: that build will never be
// adopted, and the next move removes it. Rowless folders of releases the old
// library does not know are not the move's, and stay.
TEST_F(RelocationTest, BuildsAKilledMovePlacedAndAnUpdateLeftBehindAreRemoved) {
  const fs::path placed = new_ / "releases" / first_.installed.release.id / first_.installed.release.build_id;
  fs::create_directories(placed.parent_path());
  fs::copy(first_.installed.directory, placed, fs::copy_options::recursive);
  const fs::path unknown = new_ / "releases" / "6f708192-a3b4-4c0d-91e2-5d6e7f8091a2" / kOtherBuild;
  test::write_file(unknown / "Play.exe", "not the move's");

  test::ReleaseFields update;
  update.id = "708192a3-b4c5-4d1e-a2f3-6e7f8091a2b3";
  update.build_id = "8192a3b4-c5d6-4e2f-b304-7f8091a2b3c4";
  auto updated = test::make_installed_release(old_, publisher_, update);
  ASSERT_TRUE(record_installed_release(old_, updated.installed).has_value());
  before_ = snapshot(old_);

  ASSERT_TRUE(relocate_library(old_, new_).has_value());
  EXPECT_FALSE(fs::exists(placed.parent_path()));
  EXPECT_TRUE(fs::exists(unknown / "Play.exe"));
  EXPECT_TRUE(fs::exists(new_ / "releases" / update.id / update.build_id / "Package/manifest.json"));
  EXPECT_EQ(rows(new_), 2u);
  expect_old_intact();
  // A build the new library records stays, superseded or not: moving back
  // and forth removes nothing that has a row.
  ASSERT_TRUE(relocate_library(new_, old_).has_value());
  EXPECT_TRUE(fs::exists(first_.installed.directory));
  expect_old_intact();
}

// A full disk under the new library, at the first write of the move, at the
// database and at the copies: the move says that folder has no free space,
// with the system's or SQLite's text, and leaves the old library whole and
// no work folder behind.
TEST_F(RelocationTest, AFullNewLibrarySaysSo) {
  for (std::size_t free_bytes : {0, 4096, 16384, 65536}) {
    const fs::path disk = dir_ / ("disk-" + std::to_string(free_bytes));
    const fs::path target = disk / "Library";
    std::string why_not;
    auto said = test::run_on_full_disk(disk, free_bytes, [&] {
      auto moved = relocate_library(old_, target);
      return (moved ? std::string("moved") : moved.error()) + "\n" + (has_relocate_folder(target) ? "leftover" : "clean");
    }, &why_not);
    if (!said) GTEST_SKIP() << why_not;
    EXPECT_TRUE(said->starts_with("В папке новой библиотеки нет свободного места: ")) << free_bytes << ": " << *said;
    const bool system_text = said->find("No space left on device (os error 28)") != std::string::npos ||
                             said->find("database or disk is full") != std::string::npos;
    EXPECT_TRUE(system_text) << free_bytes << ": " << *said;
    EXPECT_TRUE(said->ends_with("\nclean")) << free_bytes << ": " << *said;
    expect_old_intact();
  }
}

// A new library on a full NTFS drive with one file record left: the lock
// file takes it and SQLite can make no database file. The move says the
// folder has no free space, SQLite's and the system's text after it.
TEST_F(RelocationTest, ANewLibraryOnAFullNtfsDriveSaysSo) {
  const fs::path drive = dir_ / "ntfs";
  std::string why_not;
  auto ntfs = test::SpecialFolder::ntfs(drive, 8 << 20, "", &why_not);
  if (!ntfs) GTEST_SKIP() << why_not;
  fs::create_directories(drive / "Library");
  ASSERT_EQ(test::fill_drive(drive, /*records=*/true), "");
  fs::remove(drive / ".record-0");
  auto moved = relocate_library(old_, drive / "Library");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "В папке новой библиотеки нет свободного места: unable to open database file "
                           "(No space left on device (os error 28))");
  EXPECT_FALSE(has_relocate_folder(drive / "Library"));
  expect_old_intact();
}

// An old library on a drive mounted read-only (nothing can install or
// remove there) moves off it, whether its install.lock is there or not; a
// holder of that lock still keeps the move out.
TEST_F(RelocationTest, AnOldLibraryOnAReadOnlyDriveMovesOff) {
  struct Case {
    const char* name;
    bool lock_file;
    bool held;
    std::string message;
  } cases[] = {
      {"no install.lock", false, false, ""},
      {"install.lock", true, false, ""},
      {"install.lock held", true, true, "Дождитесь завершения операции с библиотекой."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path library = dir_ / (std::string("ro-") + (c.lock_file ? "lock" : "none") + (c.held ? "-held" : ""));
    auto placed = test::make_installed_release(library, publisher_);
    ASSERT_TRUE(record_installed_release(library, placed.installed).has_value());
    std::error_code ec;
    fs::remove(library / "install.lock", ec);
    if (c.lock_file) test::write_file(library / "install.lock", "");
    std::string why_not;
    auto read_only = test::SpecialFolder::read_only(library, &why_not);
    if (!read_only) GTEST_SKIP() << why_not;
    int holder = -1;
    if (c.held) {
      holder = ::open((library / "install.lock").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    const fs::path target = library.string() + "-moved";
    auto moved = relocate_library(library, target);
    if (holder >= 0) ::close(holder);
    if (c.message.empty()) {
      ASSERT_TRUE(moved.has_value()) << moved.error();
      auto found = load_checked_installed_release(target, placed.installed.release.id);
      EXPECT_TRUE(found.has_value()) << found.error();
    } else {
      EXPECT_THAT(moved, FailsWith(c.message));
    }
  }
}

// A folder of the release swapped for a link to somewhere else while copies
// run (atomically, by exchanging the two names) is never followed: no copy
// ever holds the file from outside. Each copy either succeeds with the
// release's own file or fails.
TEST(CopyReleaseTree, AFolderSwappedForALinkMeanwhileIsNotFollowed) {
  test::TempDir dir;
  test::write_file(dir / "src/a.txt", "alpha");
  test::write_file(dir / "src/sub/inner/file.txt", "inside");
  test::write_file(dir / "outside/inner/file.txt", "secret");
  fs::create_directories(dir / "spare");
  fs::create_directory_symlink(dir / "outside", dir / "spare/sub");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = (dir / "src/sub").string(), b = (dir / "spare/sub").string();
    while (!stop.load()) (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  int copied = 0, leaked = 0;
  for (int round = 0; round < 500; ++round) {
    const fs::path destination = dir / ("dst" + std::to_string(round));
    if (copy_release_tree(dir / "src", destination)) ++copied;
    std::error_code ec;
    if (fs::exists(destination / "sub/inner/file.txt", ec) &&
        test::read_file(destination / "sub/inner/file.txt") != "inside")
      ++leaked;
    fs::remove_all(destination, ec);
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0) << "copies that followed the link, of " << copied << " that succeeded";
}

// Entries that are neither folders nor files are refused without being
// opened for reading (a pipe would block the copy).
TEST(CopyReleaseTree, RefusesAPipe) {
  test::TempDir dir;
  test::write_file(dir / "src/a.txt", "alpha");
  ASSERT_EQ(::mkfifo((dir / "src/pipe").c_str(), 0644), 0);
  auto copied = copy_release_tree(dir / "src", dir / "dst");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error(), "В библиотеке обнаружен неподдерживаемый тип файла.");
}

TEST(CopyReleaseTree, CopiesNestedFilesAndRefusesLinks) {
  test::TempDir dir;
  test::write_file(dir / "src/a.txt", "alpha");
  test::write_file(dir / "src/deep/er/b.bin", std::string(300000, 'x'));
  ASSERT_TRUE(copy_release_tree(dir / "src", dir / "dst").has_value());
  EXPECT_EQ(test::read_file(dir / "dst/a.txt"), "alpha");
  EXPECT_EQ(test::read_file(dir / "dst/deep/er/b.bin"), std::string(300000, 'x'));
  // A destination file that exists already is never overwritten.
  EXPECT_FALSE(copy_release_tree(dir / "src", dir / "dst").has_value());
  fs::create_symlink(dir / "src/a.txt", dir / "src/link.txt");
  auto copied = copy_release_tree(dir / "src", dir / "dst2");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error(), platform::kLinkRefusedMessage);
}

}  // namespace
}  // namespace kvn::store
