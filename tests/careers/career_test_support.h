// Shared pieces of the career tests: the built-in schema in the fixture
// writer's form, a temporary LOCALAPPDATA with the game's settings folder
// and the product folder, and shorthands for rows and saves.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "careers/career_schema.h"
#include "fixtures/career_fixtures.h"
#include "json/value_reader.h"
#include "support/temp_dir.h"

namespace kvn::careers::testing {

namespace fs = std::filesystem;
using test::Row;

// The built-in document, read the way any test reads JSON.
inline const test::FixtureSchema& schema() {
  static const test::FixtureSchema parsed = [] {
    auto document = json::parse_value(career_schema_document());
    if (!document) throw std::runtime_error(document.error());
    return test::fixture_schema(*document);
  }();
  return parsed;
}

inline test::TablePlan table(const std::string& name, const std::vector<Row>& rows,
                             const test::LayoutOptions& options = {}) {
  return test::table_plan(schema(), name, rows, options);
}

// A career save holding one database of the given tables.
inline std::string career_save(const std::vector<test::TablePlan>& tables, std::optional<std::uint32_t> date = 20250814,
                               const std::string& name = "Career Mode") {
  test::SaveContainerPlan plan;
  plan.name = name;
  plan.date = date;
  plan.databases = {test::save_database(tables)};
  return test::career_save_container(plan);
}

// LOCALAPPDATA pointed at a fresh folder for the test's lifetime; the old
// value comes back afterwards.
class LocalAppData {
 public:
  LocalAppData() {
    if (const char* old = std::getenv("LOCALAPPDATA")) old_ = old;
    ::setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
    fs::create_directories(saves());
  }
  ~LocalAppData() {
    if (old_) ::setenv("LOCALAPPDATA", old_->c_str(), 1);
    else ::unsetenv("LOCALAPPDATA");
  }
  LocalAppData(const LocalAppData&) = delete;
  LocalAppData& operator=(const LocalAppData&) = delete;

  fs::path root() const { return dir_.path(); }
  fs::path saves() const { return dir_.path() / "OLVO ZARO 26" / "settings"; }
  fs::path product() const { return dir_.path() / "Vantrel"; }
  fs::path journals() const { return product() / "Career Journal"; }

 private:
  test::TempDir dir_;
  std::optional<std::string> old_;
};

// LOCALAPPDATA removed for the test's lifetime.
class NoLocalAppData {
 public:
  NoLocalAppData() {
    if (const char* old = std::getenv("LOCALAPPDATA")) old_ = old;
    ::unsetenv("LOCALAPPDATA");
  }
  ~NoLocalAppData() {
    if (old_) ::setenv("LOCALAPPDATA", old_->c_str(), 1);
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace kvn::careers::testing
