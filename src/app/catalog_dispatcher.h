// Every catalog action goes through run_catalog_action: the front end's
// `launcher_catalog` command and the "catalog-cli" way alike. It reads the
// request fields, applies the busy rules, calls the action's owner and hands
// back one JSON value or one failure text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/catalog_services.h"
#include "builtin/values.h"
#include "core/result.h"

namespace kvn::app {

inline constexpr std::string_view kAppIdentifier = builtin::kAppIdentifier;
inline constexpr std::string_view kUnknownAction = "Неизвестная команда каталога.";

// With the launcher's own owners.
Result<Json> run_catalog_action(const fs::path& data_dir, std::string_view action, const Json& request);

// With the given owners (tests).
Result<Json> run_catalog_action(const CatalogServices& services, const fs::path& data_dir, std::string_view action,
                                const Json& request);

// For each key in order, its value when it is a JSON string.
std::vector<std::string> collect_string_fields(const std::vector<std::string>& keys, const Json& value);

// The local application-data folder joined with the identifier.
Result<fs::path> app_data_dir();

}  // namespace kvn::app
