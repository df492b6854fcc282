// An installed release as the install pipeline leaves it: the package in
// <library>/releases/<id>/<buildId>, a catalog signed by a test publisher
// that holds the release (its manifestSha256 taken from the written
// manifest), and the Installed record for the library row.
#pragma once

#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "distribution/catalog.h"
#include "distribution/installed.h"
#include "fixtures/release_fixtures.h"
#include "support/temp_dir.h"

namespace kvn::test {

struct InstalledRelease {
  distribution::Installed installed;
  std::string catalog_payload;
};

inline InstalledRelease make_installed_release(const std::filesystem::path& library, const TestPublisher& publisher,
                                               ReleaseFields fields = {}, PackageFields package = {}) {
  package.build_id = fields.build_id;
  package.project_id = fields.project_id;
  package.game = fields.game;
  const std::filesystem::path folder = library / "releases" / fields.id / fields.build_id;
  write_package(folder, package);
  fields.manifest_sha256 = sha256_hex(read_file(folder / "Package/manifest.json"));
  InstalledRelease out;
  out.catalog_payload = catalog_payload({release_json(fields)});
  auto catalog = distribution::catalog_from_json(out.catalog_payload);
  if (!catalog) throw std::runtime_error(catalog.error());
  out.installed.release = catalog->releases.at(0);
  out.installed.directory = folder.string();
  out.installed.public_key = publisher.public_key_hex();
  out.installed.signed_catalog = {out.catalog_payload, publisher.sign_hex(out.catalog_payload)};
  return out;
}

// Runs one SQL statement with text parameters on a library database, outside the store.
inline void run_sql(const std::filesystem::path& db_file, const std::string& sql,
                    const std::vector<std::string>& params = {}) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(error);
  }
  for (std::size_t i = 0; i < params.size(); ++i)
    sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  sqlite3_finalize(statement);
  std::string error = sqlite3_errmsg(db);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) throw std::runtime_error(error);
}

// The first column of the first row as text ("" when there is none).
inline std::string sql_value(const std::filesystem::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(db_file.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW &&
      sqlite3_column_text(statement, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

}  // namespace kvn::test
