// The careers scenario of kvn-preview-data: career saves, a career journal
// and the European places file under a LOCALAPPDATA folder.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace kvn::preview {

// Writes the saves, the journal and the places file (with its variants in a
// side folder) under `local_app_data`; returns what a harness needs.
nlohmann::json write_careers_scenario(const std::filesystem::path& local_app_data, const std::filesystem::path& root);

}  // namespace kvn::preview
