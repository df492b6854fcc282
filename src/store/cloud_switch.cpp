// The cloud catalog switch, read anew on every call.
#include "store/cloud_switch.h"

#include <system_error>

#include "records/connection.h"
#include "records/json_files.h"

namespace kvn::store {

bool cloud_catalog_enabled(const std::filesystem::path& data_dir) {
  if (auto stored = records::read_json_bool_capped(data_dir / records::kCloudCatalogFile)) return *stored;
  std::error_code ec;
  const bool connected = std::filesystem::exists(std::filesystem::symlink_status(data_dir / records::kConnectionFile, ec));
  return !connected;
}

}  // namespace kvn::store
