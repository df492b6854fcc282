// Prepared generations in synthetic game folders: names, building with
// hard links, reuse, rebuild and retirement, the verification's refusals,
// the archive walk's limits, and crash safety with a child process killed
// in the middle of a build.
#include "prepared/generations.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_steam_host.h"
#include "prepared_fixture.h"
#include "support/result_matchers.h"
#include "support/process_table_lock.h"
#include "support/special_folders.h"

namespace kvn::prepared {
namespace {

namespace fs = std::filesystem;

// Already in canonical form, lower case with hyphens, so the expected folder name is the prefix
// with this text appended.
constexpr const char* kBuild = "8d5e2c1a-0b3f-4c6d-9e7a-1f2b3c4d5e6f";
const std::string kGeneration = std::string("KVNPrepared-") + kBuild;

// Two paths on one drive with the same inode are the same file, which is how the tests tell a hard
// link from a copy. A path that cannot be queried gives 0.
std::uint64_t inode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Looks at direct entries only. The prefix ".kvn-prepared-" catches any working folder left in the
// game, the longer ".kvn-prepared-stage-" only unfinished builds.
std::vector<std::string> entries_with_prefix(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
  return out;
}

TEST(GenerationName, IsTheCanonicalUuidWhateverItsForm) {
  for (const char* form : {"8d5e2c1a-0b3f-4c6d-9e7a-1f2b3c4d5e6f", "8D5E2C1A-0B3F-4C6D-9E7A-1F2B3C4D5E6F",
                           "{8d5e2c1a-0b3f-4c6d-9e7a-1f2b3c4d5e6f}", "urn:uuid:8d5e2c1a-0b3f-4c6d-9e7a-1f2b3c4d5e6f",
                           "8d5e2c1a0b3f4c6d9e7a1f2b3c4d5e6f"}) {
    auto name = generation_name("ZARO26", form);
    ASSERT_TRUE(name) << form << ": " << name.error();
    EXPECT_EQ(*name, kGeneration) << form;
  }
  // ZARO 27 has one fixed folder name without the build id, so different builds meet in the same
  // folder.
  EXPECT_EQ(generation_name("ZARO27", kBuild).value(), "KVNPrepared");
  // The id is checked for ZARO27 as well, although its folder name does not contain it.
  for (const char* code : {"ZARO26", "ZARO27"}) {
    auto bad = generation_name(code, "release-7");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid UUID \"release-7\"")) << bad.error();
  }
}

class Generations : public ::testing::Test {
 protected:
  void SetUp() override { make("ZARO26.exe"); }
  // A test may call this again for another edition. The folders carry the executable's name, so
  // the new pair stands beside the first, and game_ and release_ then point to the new one.
  void make(const std::string& exe) {
    game_ = dir_ / ("game-" + exe);
    test::write_installation(game_, test::GameFolderPlan{.executable = exe});
    // The delta has both kinds of file: globals.toc replaces one the game has, added.cas is new to
    // it.
    release_ = test::ReleaseFixture::v3(dir_ / ("prepared-" + exe), game_,
                                        {{"Data/Win32/globals.toc", "modded table"}, {"Patch/Win32/mod/added.cas", "new archive"}});
  }
  // The watcher is called at the build's steps with the stage folder, which lets a test interfere
  // halfway. By default there is none.
  Result<std::string> prepare(const BuildWatcher& watcher = {}) {
    return prepare_generation(game_, release_.folder, kBuild, host_, watcher);
  }
  // Gives a fresh descriptor each time, so a test can alter its copy without touching release_.
  Prepared descriptor() { return parse_prepared_text(release_.descriptor.dump()).value(); }

  test::TempDir dir_;
  fs::path game_;
  test::ReleaseFixture release_;
  // Only this test's processes: another suite's ZARO26.exe is not this installation running.
  test::ProcessesBelow processes_{dir_.path()};
  // Holds a pointer to processes_, which in turn is built from dir_. Members are initialised in
  // the order of declaration, so these must stay in this order.
  SteamHost host_ = with_processes(processes_);

 private:
  // Replaces only the process table of the system host. The table is kept by address and must
  // outlive the result.
  static SteamHost with_processes(const ProcessTable& table) {
    SteamHost host = system_steam_host();
    host.processes = &table;
    return host;
  }
};

TEST_F(Generations, BuildsLinksToTheGameAndCopiesOfTheDelta) {
  auto name = prepare();
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, kGeneration);
  const fs::path gen = game_ / *name;
  // Base files are the game's own files; the delta is a copy.
  EXPECT_EQ(inode_of(gen / "Data/Win32/shared/cas_01.cas"), inode_of(game_ / "Data/Win32/shared/cas_01.cas"));
  EXPECT_EQ(inode_of(gen / "Data/chunkmanifest"), inode_of(game_ / "Data/chunkmanifest"));
  EXPECT_EQ(test::read_file(gen / "Data/Win32/globals.toc"), "modded table");
  // With a shared inode, writing the modded table would have changed the game's own file as well.
  EXPECT_NE(inode_of(gen / "Data/Win32/globals.toc"), inode_of(game_ / "Data/Win32/globals.toc"));
  EXPECT_NE(test::read_file(game_ / "Data/Win32/globals.toc"), "modded table");  // the game's own file is untouched
  EXPECT_EQ(test::read_file(gen / "Patch/Win32/mod/added.cas"), "new archive");
  // The receipt is the descriptor as the receipt writer writes it.
  EXPECT_EQ(test::read_file(gen / "kvn-prepared.json"), write_prepared_receipt(descriptor()).value());
  // Nothing else: no executable, no stage folder left.
  EXPECT_FALSE(fs::exists(gen / "ZARO26.exe"));
  EXPECT_TRUE(entries_with_prefix(game_, ".kvn-prepared-").empty());
  EXPECT_TRUE(verify_generation(game_, gen, descriptor()));
}

TEST_F(Generations, ReusesAVerifiedGenerationAndKeepsOlderBuilds) {
  ASSERT_TRUE(prepare());
  const fs::path receipt = game_ / kGeneration / "kvn-prepared.json";
  // A rebuild would write a new receipt file, so an unchanged inode shows that the folder was
  // reused.
  const auto inode = inode_of(receipt);
  auto again = prepare();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, kGeneration);
  EXPECT_EQ(inode_of(receipt), inode);
  EXPECT_TRUE(entries_with_prefix(game_, ".kvn-prepared-").empty());

  // Another build id gives another folder name, so the earlier generation is not in the way and
  // stays.
  auto other = prepare_generation(game_, release_.folder, "00000000-0000-4000-8000-000000000001");
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(fs::exists(game_ / kGeneration));
  EXPECT_TRUE(fs::exists(game_ / *other));
}

// A ZARO 26 generation of this build whose receipt is this descriptor's but
// whose files no longer verify (an edited copy, or the short file a power cut
// can leave) is retired and built again instead of blocking the build.
TEST_F(Generations, RebuildsAZaro26GenerationWhoseFilesNoLongerVerify) {
  // The first text has the right length of 12 and one wrong letter, so only reading the content
  // finds it. The second is 6 bytes long.
  for (std::string damaged : {"modded tablE", "modded"}) {
    SCOPED_TRACE(damaged);
    ASSERT_TRUE(prepare());
    // This file is a copy, so the damage stays within the generation and the game's table keeps
    // its content.
    test::write_file(game_ / kGeneration / "Data/Win32/globals.toc", damaged);
    auto stale = verify_generation(game_, game_ / kGeneration, descriptor());
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "Prepared delta changed: Data/Win32/globals.toc");
    auto again = prepare();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, kGeneration);
    EXPECT_EQ(test::read_file(game_ / kGeneration / "Data/Win32/globals.toc"), "modded table");
    EXPECT_TRUE(verify_generation(game_, game_ / kGeneration, descriptor()));
    EXPECT_TRUE(entries_with_prefix(game_, ".kvn-prepared-").empty());  // retired folder deleted
  }
  // A file missing from it is rebuilt too.
  fs::remove(game_ / kGeneration / "Patch/Win32/mod/added.cas");
  auto again = prepare();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(test::read_file(game_ / kGeneration / "Patch/Win32/mod/added.cas"), "new archive");
}

TEST_F(Generations, RetiresAndRebuildsAZaro27GenerationThatNoLongerMatches) {
  make("ZARO27.exe");
  auto first = prepare();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "KVNPrepared");
  // The game's file is replaced by a new file of the same size and content.
  const fs::path cas = game_ / "Patch/Win32/shared/cas_01.cas";
  const std::string bytes = test::read_file(cas);
  // Removing the file first gives the new one its own inode, while the generation still holds the
  // old file. Overwriting it in place would change both names together and leave nothing to
  // detect.
  fs::remove(cas);
  test::write_file(cas, bytes);
  auto stale = verify_generation(game_, game_ / "KVNPrepared", descriptor());
  ASSERT_FALSE(stale);
  // Size and content are equal, so the refusal shows that base files are compared by identity.
  EXPECT_EQ(stale.error(), "Prepared baseline changed: Patch/Win32/shared/cas_01.cas");

  auto rebuilt = prepare();
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(*rebuilt, "KVNPrepared");
  // The new generation must link to the file that replaced the old one.
  EXPECT_EQ(inode_of(game_ / "KVNPrepared/Patch/Win32/shared/cas_01.cas"), inode_of(cas));
  EXPECT_TRUE(entries_with_prefix(game_, ".kvn-prepared-").empty());  // retired folder deleted
  EXPECT_TRUE(verify_generation(game_, game_ / "KVNPrepared", descriptor()));
}

TEST_F(Generations, LeavesAZaro27FolderWithoutAReadableReceipt) {
  make("ZARO27.exe");
  ASSERT_TRUE(prepare());
  const fs::path gen = game_ / "KVNPrepared";
  // Valid JSON but no receipt. Nothing then shows that the folder may be replaced, so it is
  // refused and not retired.
  test::write_file(gen / "kvn-prepared.json", "{\"schema\": 1}");
  auto unreadable = prepare();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), gen.string() + " has no KORVANE receipt; it was left unchanged");
  // A file other than the receipt is still in place, so the folder was neither emptied nor moved.
  EXPECT_TRUE(fs::exists(gen / "Data/layout.toc"));

  fs::remove(gen / "kvn-prepared.json");
  auto missing = prepare();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (gen / "kvn-prepared.json").string() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(gen / "Data/layout.toc"));
}

TEST_F(Generations, RefusesAReceiptOfAnotherMod) {
  ASSERT_TRUE(prepare());
  // The folder stays as built; each case changes only the descriptor it is compared with.
  Prepared other = descriptor();
  other.mod_sha256 = std::string(64, 'e');
  auto refused = verify_generation(game_, game_ / kGeneration, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Prepared generation belongs to another mod");
  other = descriptor();
  // A single byte's difference in one recorded start-up size already makes it another mod's
  // receipt.
  other.baseline_support[2].bytes += 1;
  EXPECT_THAT(verify_generation(game_, game_ / kGeneration, other),
              FailsWith("Prepared generation belongs to another mod"));
  other = descriptor();
  other.compiler = "another compiler";  // not compared
  EXPECT_TRUE(verify_generation(game_, game_ / kGeneration, other));
}

TEST_F(Generations, RefusesAChangedFileList) {
  ASSERT_TRUE(prepare());
  const fs::path gen = game_ / kGeneration;
  test::write_file(gen / "Data/Win32/stray.cas", "x");
  EXPECT_THAT(verify_generation(game_, gen, descriptor()), FailsWith("Prepared generation file list changed"));
  // The stray file goes first, so that the missing globals.sb is the only difference in the next
  // check.
  fs::remove(gen / "Data/Win32/stray.cas");
  fs::remove(gen / "Data/Win32/globals.sb");
  EXPECT_THAT(verify_generation(game_, gen, descriptor()), FailsWith("Prepared generation file list changed"));
  // The link has the game file's identity and only its letter case differs, so neither size nor
  // inode can be the cause of the refusal.
  fs::create_hard_link(game_ / "Data/Win32/globals.sb", gen / "Data/Win32/GLOBALS.sb");
  // The same file list letter case aside; this file system then cannot find
  // the game's spelling inside the generation.
  auto cased = verify_generation(game_, gen, descriptor());
  ASSERT_FALSE(cased);
  EXPECT_EQ(cased.error(), (gen / "Data/Win32/globals.sb").string() + ": No such file or directory (os error 2)");
}

TEST_F(Generations, RefusesABaseFileOfAnotherSizeOrIdentity) {
  ASSERT_TRUE(prepare());
  const fs::path gen = game_ / kGeneration;
  // The link must go before the copy is made, since copy_file throws when the target exists. The
  // copy has the same bytes but an inode of its own.
  fs::remove(gen / "Data/Win32/shared/cas.cat");
  fs::copy_file(game_ / "Data/Win32/shared/cas.cat", gen / "Data/Win32/shared/cas.cat");
  EXPECT_THAT(verify_generation(game_, gen, descriptor()),
              FailsWith("Prepared baseline changed: Data/Win32/shared/cas.cat"));
  fs::remove(gen / "Data/Win32/shared/cas.cat");
  // This time the size is wrong too; the message is the same as for a file of another identity.
  test::write_file(gen / "Data/Win32/shared/cas.cat", "short");
  EXPECT_THAT(verify_generation(game_, gen, descriptor()),
              FailsWith("Prepared baseline changed: Data/Win32/shared/cas.cat"));
}

TEST_F(Generations, RefusesLinkedArchiveTrees) {
  fs::create_directories(dir_ / "outside");
  fs::create_directory_symlink(dir_ / "outside", game_ / "Patch/Win32/linked");
  auto listed = list_archive_tree(game_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Linked archive tree");
  fs::create_directories(dir_ / "stage");
  // The tree builder refuses the link itself as well, without relying on an earlier check by its
  // caller.
  EXPECT_THAT(build_generation_tree(game_, release_.folder, dir_ / "stage", descriptor().files),
              FailsWith("Linked archive tree"));
  EXPECT_FALSE(prepare());  // the game index refuses it first
  // Removes the link and not the folder it points to. With the link in place the preparation below
  // could not succeed.
  fs::remove(game_ / "Patch/Win32/linked");

  ASSERT_TRUE(prepare());
  // A link to a file counts as well, even one to the game's own file. It is reported as a link,
  // before the extra name can count as a changed file list.
  fs::create_symlink(game_ / "Data/Win32/globals.sb", game_ / kGeneration / "Data/Win32/extra.sb");
  EXPECT_THAT(verify_generation(game_, game_ / kGeneration, descriptor()), FailsWith("Linked archive tree"));
}

TEST_F(Generations, RefusesAGenerationNameThatIsALink) {
  ASSERT_TRUE(prepare());
  // The moved folder is a complete generation, so the link standing at its name is the only thing
  // wrong with it.
  fs::rename(game_ / kGeneration, dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", game_ / kGeneration);
  auto linked = prepare();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), (game_ / kGeneration).string() + " is not a prepared folder; it was left unchanged");
  EXPECT_THAT(retire_generation(game_, game_ / kGeneration),
              FailsWith((game_ / kGeneration).string() + " is not a prepared folder; it was left unchanged"));
  // Neither call removed or renamed the link.
  EXPECT_TRUE(fs::is_symlink(game_ / kGeneration));
}

TEST_F(Generations, RefusesWhileTheInstallationRuns) {
  // Taken before the game process starts and, as locals are destroyed in reverse order, released
  // after it.
  test::ProcessTableLock process_lock;
  test::NamedProcess game = test::start_named_process(game_ / "ZARO26.exe");
  auto refused = prepare();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Selected ZARO26 installation is already running (PID " + std::to_string(game.pid()) +
                                 "); close the game before continuing");
  // The refusal comes before any folder is created, so there is nothing to clean up.
  EXPECT_TRUE(entries_with_prefix(game_, ".kvn-prepared-").empty());
  EXPECT_FALSE(fs::exists(game_ / kGeneration));
}

TEST_F(Generations, AFailedBuildLeavesNoGenerationAndRemovesItsStage) {
  // Changes the last letter of the delta's copy right after the tree is built. The length stays
  // the same, so the check of the stage has to read the content to notice.
  auto failed = prepare([](BuildStep step, const fs::path& stage) {
    if (step == BuildStep::tree_built) test::write_file(stage / "Patch/Win32/mod/added.cas", "new archivE");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Prepared delta changed: Patch/Win32/mod/added.cas");
  EXPECT_FALSE(fs::exists(game_ / kGeneration));
  EXPECT_TRUE(entries_with_prefix(game_, ".kvn-prepared-").empty());
  // The stage held hard links to the game's files; deleting it must remove those names only.
  EXPECT_TRUE(fs::exists(game_ / "Data/Win32/shared/cas_01.cas"));
  EXPECT_TRUE(prepare());
}

// Runs a preparation in a child process and kills it once the build reaches `stop_at`.
void kill_build_at(const fs::path& game, const fs::path& prepared, BuildStep stop_at) {
  // Through this pipe the child reports that it has reached the step, so the parent kills it there
  // and not after a guessed delay.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The game's parent is the test's own folder, so the child ignores games that other tests are
    // running elsewhere.
    const test::ProcessesBelow processes(game.parent_path());
    SteamHost host = system_steam_host();
    host.processes = &processes;
    (void)prepare_generation(game, prepared, kBuild, host, [&](BuildStep step, const fs::path&) {
      // Earlier steps pass straight through. At the chosen one the child sends its byte and then
      // pauses inside the watcher, which holds the build at that point.
      if (step != stop_at) return;
      char byte = 1;
      (void)!::write(pipe_fds[1], &byte, 1);
      ::pause();
    });
    ::_exit(3);
  }
  ::close(pipe_fds[1]);
  char byte = 0;
  // Blocks until the byte arrives. The parent has closed its own write end, so a child that ends
  // early makes this return 0 instead of waiting forever.
  ssize_t n = ::read(pipe_fds[0], &byte, 1);
  ::close(pipe_fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked only after the child has been killed and waited for, so a failure here leaves no
  // process behind.
  ASSERT_EQ(n, 1) << "the build ended before the step";
  // A child whose build ran to its end exits with status 3 instead, which is not an end by signal.
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(Generations, ACrashAtAnyStepLeavesNoHalfGenerationInUse) {
  int stages = 0;
  for (BuildStep step : {BuildStep::stage_created, BuildStep::tree_built, BuildStep::receipt_written, BuildStep::stage_verified}) {
    // An ASSERT inside the helper returns from the helper alone; this wrapper makes its failure
    // stop the test too.
    ASSERT_NO_FATAL_FAILURE(kill_build_at(game_, release_.folder, step));
    // This holds even at stage_verified, so the final name appears only after the finished stage
    // has passed its check.
    EXPECT_FALSE(fs::exists(game_ / kGeneration));
    // Each killed build leaves one stage behind, so the count runs from 1 to 4.
    EXPECT_EQ(entries_with_prefix(game_, ".kvn-prepared-stage-").size(), static_cast<std::size_t>(++stages));
  }
  // The next preparation builds its own generation beside the dead stages.
  auto name = prepare();
  ASSERT_TRUE(name) << name.error();
  EXPECT_TRUE(verify_generation(game_, game_ / *name, descriptor()));
  // The four dead stages are neither reused nor deleted, and the successful build leaves no fifth.
  EXPECT_EQ(entries_with_prefix(game_, ".kvn-prepared-stage-").size(), 4u);
  EXPECT_EQ(test::read_file(game_ / "Data/Win32/shared/cas.cat"), "catalog of Data");
}

// On a drive that refuses hard links (exFAT) no generation is built, and the
// player reads why in Russian: the game's drive cannot hold prepared data,
// which folder, and what to do; the system's text follows.
TEST(GenerationsOnExfat, ADriveWithoutHardLinksSaysWhyAndWhatToDo) {
  test::TempDir dir;
  std::string why_not;
  auto drive = test::SpecialFolder::exfat(dir / "drive", &why_not);
  // Not every machine can provide such a drive; the test is then skipped with the reason and does
  // not fail.
  if (!drive) GTEST_SKIP() << why_not;
  const fs::path game = drive->path() / "ZARO 26";
  test::write_installation(game, test::GameFolderPlan{.executable = "ZARO26.exe"});
  auto release = test::ReleaseFixture::v3(dir / "prepared", game, {{"Data/Win32/globals.toc", "modded table"}});
  const test::ProcessesBelow processes(dir.path());
  SteamHost host = system_steam_host();
  host.processes = &processes;
  auto name = prepare_generation(game, release.folder, kBuild, host, {});
  ASSERT_FALSE(name);
  EXPECT_TRUE(name.error().starts_with("Диск с папкой игры " + game.string() + " не поддерживает жёсткие ссылки"))
      << name.error();
  EXPECT_NE(name.error().find("Перенесите игру"), std::string::npos) << name.error();
  // The system's own text closes the message, after the explanation and the advice in Russian.
  EXPECT_TRUE(name.error().ends_with("Link base file: Operation not permitted (os error 1)")) << name.error();
  EXPECT_FALSE(fs::exists(game / kGeneration));
}

TEST_F(Generations, AddsADeltaFileTheGameLacks) {
  ASSERT_TRUE(prepare());
  auto tree = list_archive_tree(game_ / kGeneration);
  ASSERT_TRUE(tree) << tree.error();
  auto game_tree = list_archive_tree(game_);
  ASSERT_TRUE(game_tree);
  // Two delta files add only one entry, because globals.toc takes the place of the game's. The
  // generation inside the game folder is not counted in the game's tree.
  EXPECT_EQ(tree->size(), game_tree->size() + 1);
  EXPECT_TRUE(std::is_sorted(tree->begin(), tree->end()));
  EXPECT_NE(std::find(tree->begin(), tree->end(), "Patch/Win32/mod/added.cas"), tree->end());
}

TEST(ArchiveTree, KeepsItsLimits) {
  test::TempDir dir;
  fs::path deep = dir.path() / "Data";
  // The loop runs for 0 to 21 and so makes 22 nested folders below Data.
  for (int i = 0; i <= 21; ++i) deep /= "d";
  test::write_file(deep / "x.cas", "x");
  // Both layout files must exist, as a missing one is an error of its own, shown at the end of
  // this test. That leaves the depth as the reason for the refusal.
  test::write_file(dir / "Data/layout.toc", "l");
  test::write_file(dir / "Patch/layout.toc", "l");
  EXPECT_THAT(list_archive_tree(dir.path()), FailsWith("Archive tree exceeds limits"));

  // The list is already one past the limit before the walk begins.
  std::vector<std::string> full(kArchiveTreeMaxFiles + 1, "Data/x");
  EXPECT_THAT(walk_archive_tree(dir.path(), dir.path() / "Patch", 0, full), FailsWith("Archive tree exceeds limits"));
  // The limit holds for every entry added: a folder whose walk begins below
  // it may not carry the list past it (here Patch holds one file).
  std::vector<std::string> at_limit(kArchiveTreeMaxFiles, "Data/x");
  EXPECT_THAT(walk_archive_tree(dir.path(), dir.path() / "Patch", 0, at_limit),
              FailsWith("Archive tree exceeds limits"));
  // One place is free and Patch holds one file, so the list ends exactly at the limit, which is
  // still allowed.
  std::vector<std::string> below_limit(kArchiveTreeMaxFiles - 1, "Data/x");
  EXPECT_TRUE(walk_archive_tree(dir.path(), dir.path() / "Patch", 0, below_limit));
  EXPECT_EQ(below_limit.size(), kArchiveTreeMaxFiles);

  fs::remove(dir / "Patch/layout.toc");
  // Without the deep folders only the missing layout file is left to be reported.
  fs::remove_all(dir / "Data/d");
  EXPECT_THAT(list_archive_tree(dir.path()),
              FailsWith((dir / "Patch/layout.toc").string() + ": No such file or directory (os error 2)"));
}

TEST(FileIdentity, TellsHardLinksApart) {
  test::TempDir dir;
  test::write_file(dir / "a", "x");
  fs::create_hard_link(dir / "a", dir / "b");
  // Has the same content as "a" but is a file of its own, so its identity must differ.
  test::write_file(dir / "c", "x");
  EXPECT_EQ(file_identity(dir / "a").value(), file_identity(dir / "b").value());
  EXPECT_NE(file_identity(dir / "a").value(), file_identity(dir / "c").value());
  EXPECT_THAT(file_identity(dir / "none"),
              FailsWith((dir / "none").string() + ": No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace kvn::prepared
