// install-progress.json as the poller sees it: per-stage records, the
// throttle of the "download" records on a stepped clock, the failure record,
// and writes that fail without failing anything.
#include "store/install_progress.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kvn::store {
namespace {

using Clock = DownloadProgress::Clock;

// The files are compared byte for byte, which fixes the key order, the indent of two spaces, the
// missing newline at the end and the Russian text written as plain UTF-8.
TEST(InstallProgress, StageRecordsAreWholeFilesInKeyOrder) {
  test::TempDir dir;
  write_install_progress(dir.path(), {"r-1", "verify", 10, 20});
  EXPECT_EQ(test::read_file(dir / "install-progress.json"),
            "{\n  \"releaseId\": \"r-1\",\n  \"stage\": \"verify\",\n  \"received\": 10,\n  \"total\": 20\n}");
  EXPECT_EQ(read_install_progress(dir.path())["stage"], "verify");

  // The failure replaces the stage record in the same file, and the byte counts are gone with it.
  write_install_failure(dir.path(), "r-1", "Загрузка повреждена.");
  EXPECT_EQ(test::read_file(dir / "install-progress.json"),
            "{\n  \"error\": \"Загрузка повреждена.\",\n  \"releaseId\": \"r-1\",\n  \"stage\": \"failed\"\n}");
}

// A missing file and a broken one both read as null, but any valid JSON comes back as it is, even
// an array. Callers must check the kind of value before they look up keys.
TEST(InstallProgress, ReaderAnswersTheValueOrNull) {
  test::TempDir dir;
  EXPECT_TRUE(read_install_progress(dir.path()).is_null());
  test::write_file(dir / "install-progress.json", "[1,2]");
  EXPECT_EQ(read_install_progress(dir.path()), nlohmann::json::array({1, 2}));
  test::write_file(dir / "install-progress.json", "not json");
  EXPECT_TRUE(read_install_progress(dir.path()).is_null());
}

TEST(InstallProgress, DownloadRecordsAtMostOnceEvery200Milliseconds) {
  test::TempDir dir;
  Clock::time_point now{};
  std::vector<std::uint64_t> written;
  // The clock is a lambda over now, so adding to now moves time forward without any waiting.
  DownloadProgress progress(dir.path(), "r-1", 1000, [&] { return now; });
  // Chunks every 50 ms: the first, then every fifth (250 ms after the last record).
  for (std::uint64_t chunk = 0; chunk < 12; ++chunk) {
    std::error_code ec;
    // Removing the file before each report means that finding it afterwards proves this very
    // report wrote it.
    fs::remove(dir / "install-progress.json", ec);
    progress.report(chunk * 10);
    if (fs::exists(dir / "install-progress.json")) {
      auto value = read_install_progress(dir.path());
      EXPECT_EQ(value["stage"], "download");
      EXPECT_EQ(value["total"], 1000);
      written.push_back(value["received"].get<std::uint64_t>());
    }
    now += std::chrono::milliseconds(50);
  }
  // Chunks 0, 5 and 10 are written, at 0, 250 and 500 ms, with received at ten times the chunk
  // number. Chunk 4 comes at exactly 200 ms and is held back.
  EXPECT_EQ(written, (std::vector<std::uint64_t>{0, 50, 100}));
}

TEST(InstallProgress, ExactlyTwoHundredMillisecondsIsNotEnough) {
  test::TempDir dir;
  Clock::time_point now{};
  DownloadProgress progress(dir.path(), "r", 1, [&] { return now; });
  progress.report(1);
  fs::remove(dir / "install-progress.json");
  // 200.999 ms counts as 200 whole milliseconds, which is not more than 200. One microsecond later
  // it is 201 and the record is written, so the skipped report did not restart the interval.
  now += std::chrono::milliseconds(200) + std::chrono::microseconds(999);
  progress.report(2);
  EXPECT_FALSE(fs::exists(dir / "install-progress.json"));
  now += std::chrono::microseconds(1);
  progress.report(3);
  EXPECT_TRUE(fs::exists(dir / "install-progress.json"));
}

TEST(InstallProgress, FailedWritesAreDropped) {
  test::TempDir dir;
  // A regular file stands where the folder should be, so creating a file inside it fails whatever
  // rights the test runs with.
  test::write_file(dir / "not-a-folder", "");
  Clock::time_point now{};
  DownloadProgress progress(dir / "not-a-folder", "r", 1, [&] { return now; });
  progress.report(1);  // must not throw or fail anything
  write_install_progress(dir / "not-a-folder", {"r", "extract", 0, 0});
  write_install_failure(dir / "not-a-folder", "r", "x");
  EXPECT_TRUE(fs::is_regular_file(dir / "not-a-folder"));
}

}  // namespace
}  // namespace kvn::store
