// The "catalog-cli" way to run: one catalog action, its reply printed as one
// compact JSON line on standard output.
#pragma once

#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "app/catalog_services.h"
#include "core/result.h"

namespace kvn::app {

// Runs the action named by the arguments (argument 2, request file in 3).
Result<nlohmann::json> run_catalog_cli_action(std::span<char* const> args);

// Prints the reply line and returns the process exit code (0 or 1).
int run_catalog_cli_mode(int argc, char** argv);

// The same with the given owners (test programs that point the launcher's
// owners at a stand-in service).
Result<nlohmann::json> run_catalog_cli_action(const CatalogServices& services, std::span<char* const> args);
int run_catalog_cli_mode(const CatalogServices& services, int argc, char** argv);

}  // namespace kvn::app
