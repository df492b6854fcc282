// What the package runtime needs of the machine, as small interfaces so that
// tests can fail the k-th file operation, stop time, or stand in for a
// process list:
//
//   FileOperations   the file changes the runtime makes (new files, the
//                    replacing move, copies, deletions)
//   LaunchClock      sleeping between the retries of a move (one virtual
//                    clock drives a whole launch in tests)
//   ProcessTable     the running processes
//
//   RuntimeHost host = system_runtime_host();
//   host.files = &failing_files;                 // a test's seam
//   KVN_TRY(install_package_runtime_files(package, target, false, host));
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/file_move.h"
#include "prepared/steam_host.h"

namespace kvn::runtime {

namespace fs = std::filesystem;

class FileOperations {
 public:
  virtual ~FileOperations() = default;
  // Creates a file that must not exist yet, writes `bytes` and flushes it to
  // disk; the system's text alone on failure.
  virtual Status write_new_file(const fs::path& path, std::string_view bytes) const = 0;
  // Renames `from` over `to`, replacing it; the failure says whether another
  // program's hold on the file may pass.
  virtual platform::MoveOutcome move(const fs::path& from, const fs::path& to) const = 0;
  // Copies a file with its content and attributes, replacing `to`.
  virtual Status copy_file(const fs::path& from, const fs::path& to) const = 0;
  // Deletes a file; a missing file is no failure.
  virtual Status remove_file(const fs::path& path) const = 0;
  // Flushes a folder's entries to disk after a move into it; failures ignored.
  virtual void sync_folder(const fs::path& folder) const = 0;
  // Removes a temporary file that is no longer wanted; failures ignored.
  virtual void discard(const fs::path& path) const = 0;
};

class SystemFileOperations final : public FileOperations {
 public:
  Status write_new_file(const fs::path& path, std::string_view bytes) const override;
  platform::MoveOutcome move(const fs::path& from, const fs::path& to) const override;
  Status copy_file(const fs::path& from, const fs::path& to) const override;
  Status remove_file(const fs::path& path) const override;
  void sync_folder(const fs::path& folder) const override;
  void discard(const fs::path& path) const override;
};

struct RuntimeHost {
  const FileOperations* files = nullptr;
  const prepared::LaunchClock* clock = nullptr;
  const prepared::ProcessTable* processes = nullptr;
};

// The machine's implementations (static objects; the host is a copy to adjust).
const RuntimeHost& system_runtime_host();

}  // namespace kvn::runtime
