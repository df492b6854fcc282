// The machine's file operations, clock and process table for the runtime.
#include "runtime/runtime_host.h"

#include <system_error>

#include "core/os_error.h"
#include "platform/file_copy.h"
#include "platform/files.h"
#include "platform/new_file.h"

namespace kvn::runtime {

Status SystemFileOperations::write_new_file(const fs::path& path, std::string_view bytes) const {
  KVN_ASSIGN_OR_RETURN(platform::NewFile file, platform::NewFile::create(path));
  KVN_TRY(file.write_all(bytes));
  // The flush's status is the method's result, so bytes that were written but could not be flushed
  // count as a failure.
  return file.flush_to_disk();
}

platform::MoveOutcome SystemFileOperations::move(const fs::path& from, const fs::path& to) const {
  return platform::move_file_replacing(from, to);
}

Status SystemFileOperations::copy_file(const fs::path& from, const fs::path& to) const {
  return platform::copy_file_replacing(from, to);
}

Status SystemFileOperations::remove_file(const fs::path& path) const {
  std::error_code ec;
  // For a missing file fs::remove returns false and leaves ec clear, so deleting something already
  // gone succeeds.
  fs::remove(path, ec);
  if (ec) return fail(core::os_error_text(ec));
  return {};
}

void SystemFileOperations::sync_folder(const fs::path& folder) const { (void)platform::sync_folder(folder); }

void SystemFileOperations::discard(const fs::path& path) const {
  // ec only keeps fs::remove from throwing; copy_into_backup calls this while it still has the
  // copy's or move's own error to return.
  std::error_code ec;
  fs::remove(path, ec);
}

const RuntimeHost& system_runtime_host() {
  static const SystemFileOperations files;
  static const prepared::SteadyLaunchClock clock;
  static const prepared::SystemProcessTable processes;
  // The host holds bare pointers, so its three targets are function statics too: a caller's
  // adjusted copy stays valid after this returns.
  static const RuntimeHost host{&files, &clock, &processes};
  return host;
}

}  // namespace kvn::runtime
