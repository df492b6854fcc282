// InstallProgress: where a running install stands, written to
// install-progress.json in the launcher data folder so that the "progress"
// action can answer while the install runs. The install pipeline writes it;
// the "progress" action reads the file back as a plain JSON value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/record.h"

namespace kvn::records {

inline constexpr std::string_view kInstallProgressFile = "install-progress.json";

struct InstallProgress {
  std::string release_id;
  std::string stage;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool operator==(const InstallProgress&) const = default;
};

constexpr auto json_record(json::Tag<InstallProgress>) {
  return json::record<InstallProgress>("InstallProgress",
                                       json::required("releaseId", &InstallProgress::release_id),
                                       json::required("stage", &InstallProgress::stage),
                                       json::required("received", &InstallProgress::received),
                                       json::required("total", &InstallProgress::total));
}

// The atomic writer; pretty layout, keys `releaseId`, `stage`, `received`, `total`.
Status write_install_progress_json(const std::filesystem::path& path, const InstallProgress& progress);

}  // namespace kvn::records
