// What the runner's tests share: environment variables set for one test,
// the stand-in PowerShell put on PATH as "powershell.exe" with its scenario
// and record files, and an installed release whose package passes both the
// store's check and the runner's manifest check.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "distribution/catalog.h"
#include "distribution/installed.h"
#include "fixtures/package_fixtures.h"
#include "fixtures/release_fixtures.h"
#include "store/library_db.h"
#include "support/temp_dir.h"

namespace kvn::test {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) one variable; the old value comes back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The stand-in PowerShell on PATH for the object's lifetime.
class StandInPowerShell {
 public:
  explicit StandInPowerShell(const fs::path& folder, const nlohmann::json& scenario = nlohmann::json::object())
      : bin_(folder / "ps-bin"),
        scenario_(folder / "ps-scenario.json"),
        record_(folder / "ps-record.jsonl"),
        path_("PATH", (bin_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"))),
        scenario_env_("KVN_TEST_POWERSHELL_SCENARIO", scenario_.string()),
        record_env_("KVN_TEST_POWERSHELL_RECORD", record_.string()) {
    fs::create_directories(bin_);
    fs::copy_file(KVN_TEST_POWERSHELL, bin_ / "powershell.exe", fs::copy_options::overwrite_existing);
    ::chmod((bin_ / "powershell.exe").c_str(), 0755);
    set_scenario(scenario);
  }
  void set_scenario(const nlohmann::json& scenario) const { write_file(scenario_, scenario.dump()); }
  // One object per script run: kind, script, args, env (the KVN_* variables).
  std::vector<nlohmann::json> runs() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  fs::path bin_, scenario_, record_;
  ScopedEnv path_, scenario_env_, record_env_;
};

// PATH without the stand-in (nor any other powershell.exe).
inline ScopedEnv no_powershell_on_path() { return ScopedEnv("PATH", "/usr/bin:/bin"); }

inline constexpr const char* kRuntimeReleaseId = "5f2e4b1c-9a8d-4e7f-b6a5-0c1d2e3f4a5b";
inline constexpr const char* kRuntimeProjectId = "7d7f8a52-3c1e-4f55-9a0b-1d2e3f405162";

// A runtime package installed in <library>/releases/<id>/<buildId> with a
// Play.exe of the given bytes, its signed catalog and its library row.
// `adjust` may change the package before its manifest is signed.
inline distribution::Installed install_runtime_release(const fs::path& library, const TestPublisher& publisher,
                                                       const std::string& play_exe, const std::string& game = "ZARO26",
                                                       const std::function<void(RuntimePackage&)>& adjust = {}) {
  ReleaseFields fields;
  fields.game = game;
  const fs::path folder = library / "releases" / fields.id / fields.build_id;
  RuntimePackageFields package_fields;
  package_fields.game = game;
  package_fields.build_id = fields.build_id;
  RuntimePackage package = write_runtime_package(folder, package_fields);
  if (adjust) adjust(package);
  package.manifest["projectId"] = fields.project_id;
  package.put("Play.exe", play_exe);
  package.write_manifest();
  fields.manifest_sha256 = sha256_hex(read_file(folder / "Package/manifest.json"));
  const std::string payload = catalog_payload({release_json(fields)});
  auto catalog = distribution::catalog_from_json(payload);
  if (!catalog) throw std::runtime_error(catalog.error());
  distribution::Installed installed;
  installed.release = catalog->releases.at(0);
  installed.directory = folder.string();
  installed.public_key = publisher.public_key_hex();
  installed.signed_catalog = {payload, publisher.sign_hex(payload)};
  auto recorded = store::record_installed_release(library, installed);
  if (!recorded) throw std::runtime_error(recorded.error());
  return installed;
}

inline std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kvn::test
