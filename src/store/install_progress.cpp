// Install progress records through the shared atomic JSON writer.
#include "store/install_progress.h"

#include "records/json_files.h"

namespace kvn::store {

// Keeps one JSON file in the data folder that tells how far an install has come. Each writer
// replaces the whole record through the atomic JSON writer, so the file holds the latest stage and
// no history, and read_install_progress hands that record back. Only write_install_start returns
// its outcome; the other writers drop it. DownloadProgress sits on top and thins out the
// transfer's frequent reports by time.
void write_install_progress(const fs::path& data_dir, records::InstallProgress progress) {
  (void)records::write_install_progress_json(data_dir / records::kInstallProgressFile, progress);
}

void write_install_record(const fs::path& data_dir, const nlohmann::json& record) {
  (void)records::write_json_value_atomic(data_dir / records::kInstallProgressFile, record);
}

Status write_install_start(const fs::path& data_dir, std::string_view release_id) {
  const nlohmann::json start = {
      {"received", 0}, {"releaseId", std::string(release_id)}, {"stage", "relocate"}, {"total", 0}};
  return records::write_json_value_atomic(data_dir / records::kInstallProgressFile, start);
}

nlohmann::json install_failure_record(std::string_view release_id, std::string_view error) {
  return {{"error", std::string(error)}, {"releaseId", std::string(release_id)}, {"stage", "failed"}};
}

void write_install_failure(const fs::path& data_dir, std::string_view release_id, std::string_view error) {
  (void)records::write_json_value_atomic(data_dir / records::kInstallProgressFile,
                                         install_failure_record(release_id, error));
}

nlohmann::json read_install_progress(const fs::path& data_dir) {
  auto value = records::read_json_value_capped(data_dir / records::kInstallProgressFile);
  // Any failed read becomes a JSON null, so a caller cannot tell a missing file from an unreadable
  // one.
  return value ? std::move(*value) : nlohmann::json();
}

// `last_` is computed by calling `now_`, and members are initialised in the order they are
// declared, so `now_` must stay declared before `last_`.
DownloadProgress::DownloadProgress(fs::path data_dir, std::string release_id, std::uint64_t archive_bytes,
                                   std::function<Clock::time_point()> now)
    : data_dir_(std::move(data_dir)),
      release_id_(std::move(release_id)),
      archive_bytes_(archive_bytes),
      now_(std::move(now)),
      last_(now_() - std::chrono::seconds(1)) {}

void DownloadProgress::report(std::uint64_t received) {
  auto since = now_() - last_;
  auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole_seconds);
  // Parts of a millisecond are dropped: 1.2505 s gives 1 * 1000 + 250500000 / 1000000 = 1250.
  std::int64_t millis = whole_seconds.count() * 1000 + nanos.count() / 1000000;
  // 200.9 ms counts as 200 and is skipped, 201 ms is written. A skipped total is not kept for
  // later, so the last one of a transfer may never reach the file.
  if (millis <= 200) return;
  write_install_progress(data_dir_, {release_id_, "download", received, archive_bytes_});
  last_ = now_();  // taken after the write
}

}  // namespace kvn::store
