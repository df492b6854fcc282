// Whether the cloud catalog (the distribution service's store) or a
// connected publisher catalog is the launcher's catalog source: the bare
// boolean in cloud-catalog.json; without a readable boolean there, the cloud
// is the source exactly when no catalog-connection.json exists.
//
//   if (store::cloud_catalog_enabled(data_dir)) ... fetch_store_releases ...
#pragma once

#include <filesystem>

namespace kvn::store {

// Never fails.
[[nodiscard]] bool cloud_catalog_enabled(const std::filesystem::path& data_dir);

}  // namespace kvn::store
