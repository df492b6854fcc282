// Releases ready to install: a package that passes the package check,
// zipped, with its catalog entry (archiveBytes, sha256 and manifestSha256
// taken from the files), and a connected catalog folder signed by a test
// publisher that serves them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "distribution/installed.h"
#include "fixtures/release_fixtures.h"
#include "records/connection.h"
#include "store/installed_release.h"
#include "store/library_db.h"
#include "support/temp_dir.h"

namespace kvn::test {

struct BuiltRelease {
  OrderedJson metadata;  // the catalog entry
  fs::path archive;      // the zip file
  std::string id;
  std::string build_id;
  std::string project_id;
};

inline BuiltRelease build_release(const fs::path& work, ReleaseFields fields, PackageFields package = {}) {
  package.build_id = fields.build_id;
  package.project_id = fields.project_id;
  package.game = fields.game;
  const fs::path folder = work / ("package-" + fields.id + "-" + fields.build_id);
  write_package(folder, package);
  BuiltRelease out;
  out.archive = work / ("archive-" + fields.id + "-" + fields.build_id + ".zip");
  zip_folder(folder, out.archive);
  const std::string bytes = read_file(out.archive);
  fields.archive_bytes = bytes.size();
  fields.sha256 = sha256_hex(bytes);
  fields.manifest_sha256 = sha256_hex(read_file(folder / "Package/manifest.json"));
  out.metadata = release_json(fields);
  out.id = fields.id;
  out.build_id = fields.build_id;
  out.project_id = fields.project_id;
  return out;
}

// A catalog folder: catalog.json signed by the publisher, each archive at
// its `archive` name.
inline records::Connection write_catalog_folder(const fs::path& folder, const TestPublisher& publisher,
                                                const std::vector<BuiltRelease>& releases) {
  std::vector<OrderedJson> entries;
  for (const auto& r : releases) {
    entries.push_back(r.metadata);
    fs::create_directories((folder / r.metadata["archive"].get<std::string>()).parent_path());
    fs::copy_file(r.archive, folder / r.metadata["archive"].get<std::string>(), fs::copy_options::overwrite_existing);
  }
  write_file(folder / "catalog.json", publisher.signed_catalog_json(catalog_payload(entries)));
  return {folder.string(), publisher.public_key_hex()};
}

// Release ids and builds of one project for the tests.
inline ReleaseFields release_fields(const std::string& id, const std::string& build_id, const std::string& archive) {
  ReleaseFields fields;
  fields.id = id;
  fields.build_id = build_id;
  fields.archive = archive;
  return fields;
}

inline const std::string kIdA = "5f2e4b1c-9a8d-4e7f-b6a5-0c1d2e3f4a5b";
inline const std::string kBuildA = "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283";
inline const std::string kIdB = "6a3f5c2d-0b9e-4f80-a7b6-1d2e3f4a5b6c";
inline const std::string kBuildB = "1c0d9e8f-7061-4b2c-9d3e-4f5061728394";

// What lies directly in a folder, by name (empty when it does not exist).
inline std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// True when a name starting with `prefix` lies in the folder.
inline bool has_entry_starting(const fs::path& folder, const std::string& prefix) {
  for (const auto& name : folder_names(folder))
    if (name.starts_with(prefix)) return true;
  return false;
}

// What killed write checks leave in a library folder (empty ".tmp" probes,
// as the write check and the same-folder test name them), planted beside
// look-alikes that are not probes and must stay: a file with content, names
// of another length or alphabet, a folder and a link. Answers the names
// planted as probes and as look-alikes.
struct PlantedProbes {
  std::vector<std::string> probes;
  std::vector<std::string> others;
};
inline PlantedProbes plant_probe_leftovers(const fs::path& library, const fs::path& elsewhere) {
  PlantedProbes planted{{".tmpAb12Cd", ".tmpzz09qq"}, {".tmpXy98Zz", ".tmpAb12Cd7", ".tmp-b12Cd", ".tmpQq11Ww", ".tmpLk00Lk"}};
  for (const auto& name : planted.probes) write_file(library / name, "");
  write_file(library / ".tmpXy98Zz", "a file of somebody's");
  write_file(library / ".tmpAb12Cd7", "");
  write_file(library / ".tmp-b12Cd", "");
  fs::create_directories(library / ".tmpQq11Ww");
  write_file(elsewhere / "empty", "");
  fs::create_symlink(elsewhere / "empty", library / ".tmpLk00Lk");
  return planted;
}

}  // namespace kvn::test
