// install-progress.json: where a running install stands, for the "progress"
// poll. The pipeline writes one record per stage, the archive transfer a
// throttled "download" record (at most one every 200 ms by a monotonic
// clock). Progress is best-effort: a failed write never fails an install.
//
//   store::DownloadProgress progress(data_dir, release.id, release.archive_bytes);
//   ... after each stored chunk: progress.report(received);
//   store::write_install_progress(data_dir, {release.id, "verify", received, release.archive_bytes});
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "records/install_progress.h"

namespace kvn::store {

namespace fs = std::filesystem;

// Writes the record to install-progress.json in the data folder; a failure
// is dropped.
void write_install_progress(const fs::path& data_dir, records::InstallProgress progress);
// The same for a record an install owner hands over as a JSON value.
void write_install_record(const fs::path& data_dir, const nlohmann::json& record);

// The first record of an install, {received 0, releaseId, stage "relocate",
// total 0}. Unlike the later records its failure stops the install.
[[nodiscard]] Status write_install_start(const fs::path& data_dir, std::string_view release_id);

// The failure record {error, releaseId, stage "failed"}, keys in byte order.
nlohmann::json install_failure_record(std::string_view release_id, std::string_view error);
// Writes it; a failure is dropped.
void write_install_failure(const fs::path& data_dir, std::string_view release_id, std::string_view error);

// What the "progress" poll answers: the file's JSON value as it is, or null
// when it is missing, unreadable, over 8 MiB, behind a link or not JSON.
nlohmann::json read_install_progress(const fs::path& data_dir);

// The throttled "download" writer of one install (its clock spans the
// retries of a resumed transfer).
class DownloadProgress {
 public:
  using Clock = std::chrono::steady_clock;

  DownloadProgress(fs::path data_dir, std::string release_id, std::uint64_t archive_bytes,
                   std::function<Clock::time_point()> now = &Clock::now);

  // After a stored chunk: writes {releaseId, "download", received,
  // archiveBytes} when more than 200 whole milliseconds passed since the
  // last record. The clock starts one second back, so the first chunk is
  // always reported.
  void report(std::uint64_t received);

 private:
  fs::path data_dir_;
  std::string release_id_;
  std::uint64_t archive_bytes_;
  std::function<Clock::time_point()> now_;
  Clock::time_point last_;
};

}  // namespace kvn::store
