// The process checks over a stand-in process table, the tasklist line rules
// on a table of outputs, and one real process found by its image name.
#include "runtime/process_checks.h"

#include <gtest/gtest.h>

#include "fixtures/steam_fixtures.h"
#include "support/temp_dir.h"
#include "support/process_table_lock.h"

namespace kvn::runtime {
namespace {

namespace fs = std::filesystem;

// A process table with contents set by the test. When broken is set, the snapshot fails whatever
// the entries are.
class TableOf final : public prepared::ProcessTable {
 public:
  std::vector<platform::ProcessEntry> entries;
  bool broken = false;
  std::expected<std::vector<platform::ProcessEntry>, prepared::SnapshotFailure> snapshot() const override {
    if (broken) return std::unexpected(prepared::SnapshotFailure{.text = "Отказано в доступе. (os error 5)"});
    return entries;
  }
  platform::ProcessImage image_path(std::uint32_t, std::string_view) const override { return {}; }
};

// The host stores the address of the table, so the table has to outlive every use of the host.
RuntimeHost host_with(const prepared::ProcessTable& table) {
  RuntimeHost host = system_runtime_host();
  host.processes = &table;
  return host;
}

// The order matters: the first name in this list that is running is the one reported.
const std::vector<std::string> kZaro26List = {"ZARO26.exe", "Launcher.exe", "Tarsa Mod Manager.exe"};

TEST(TasklistLines, MatchTheQuotedNameAndCommaOnLowerCasedLines) {
  struct Case {
    std::string output;
    int expected;
  };
  // The expected number is an index into the list, or -1 for no match. In the fifth row
  // Launcher.exe is printed first, but the result is 0, because the order of the list outranks
  // that of the output. Leading spaces or a longer name such as ZARO26.exe.bak prevent a match.
  const std::vector<Case> cases = {
      {"", -1},
      {"\"zaro26.exe\",\"10\",\"Console\",\"1\",\"0 K\"\n", 0},
      {"\"ZARO26.EXE\",\"10\",\"Console\",\"1\",\"0 K\"\r\n", 0},
      {"\"ZARO26.exe.bak\",\"10\",\"Console\"\n", -1},
      {"\"Launcher.exe\",\"11\"\r\n\"ZARO26.exe\",\"10\"\r\n", 0},
      {"\"svchost.exe\",\"4\"\n\"tarsa mod manager.exe\",\"12\"", 2},
      {"  \"ZARO26.exe\",\"10\"\n", -1},
      {"INFO: No tasks are running which match the specified criteria.\r\n", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(first_running_name(c.output, kZaro26List), c.expected) << c.output;
}

TEST(RefuseIfProcessesRunning, NamesTheFirstNameOfTheList) {
  TableOf table;
  // The launcher comes first in the table, the names differ in case, and one entry has no name.
  // The message still names ZARO26.exe as the list spells it.
  table.entries = {{10, {"launcher.exe"}}, {11, {"zaro26.EXE"}}, {12, {}}};
  auto refused = refuse_if_processes_running(kZaro26List, host_with(table));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Сначала закройте ZARO26.exe, затем повторите действие.");
  EXPECT_TRUE(refuse_if_processes_running({"ZARO27.exe", "Tarsa Mod Manager.exe"}, host_with(table)));

  // A name with a line break cannot forge a line of its own.
  table.entries = {{13, {"x\"\n\"zaro26.exe\","}}};
  EXPECT_TRUE(refuse_if_processes_running(kZaro26List, host_with(table)));

  table.broken = true;
  // An unreadable table is passed on as an error and not taken to mean that nothing is running.
  auto failed = refuse_if_processes_running(kZaro26List, host_with(table));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Отказано в доступе. (os error 5)");
}

TEST(ProcessIsRunning, ComparesTheWholeIdAndCountsAFailureAsRunning) {
  TableOf table;
  table.entries = {{1234, {"game.exe"}}, {77, {}}};
  // The ids 123 and 12345 below would match 1234 if they were compared as parts of a text. Process
  // 77 counts as running although its name is unknown.
  EXPECT_TRUE(process_is_running(1234, host_with(table)));
  EXPECT_TRUE(process_is_running(77, host_with(table)));
  EXPECT_FALSE(process_is_running(123, host_with(table)));
  EXPECT_FALSE(process_is_running(12345, host_with(table)));
  table.broken = true;
  EXPECT_TRUE(process_is_running(123, host_with(table)));
}

TEST(ProcessChecks, FindARealProcessByItsImageName) {
  // The process started here is visible to the whole system, so the lock is held for as long as it
  // may run.
  test::ProcessTableLock process_lock;
  test::TempDir dir;
  auto process = test::start_named_process(dir / "ZARO26.exe");
  auto refused = refuse_if_processes_running(kZaro26List);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Сначала закройте ZARO26.exe, затем повторите действие.");
  const auto pid = static_cast<std::uint32_t>(process.pid());
  EXPECT_TRUE(process_is_running(pid));
  // The process has to be stopped before the last check, which expects its id to be gone from the
  // real table.
  process.stop();
  EXPECT_FALSE(process_is_running(pid));
}

}  // namespace
}  // namespace kvn::runtime
