// Writing the install progress file.
#include "records/install_progress.h"

#include "records/json_files.h"

namespace kvn::records {

Status write_install_progress_json(const std::filesystem::path& path, const InstallProgress& progress) {
  return write_json_atomic(path, progress);
}

}  // namespace kvn::records
