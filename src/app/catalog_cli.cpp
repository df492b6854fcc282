#include "app/catalog_cli.h"

#include <cstdio>
#include <filesystem>

#include "app/catalog_dispatcher.h"
#include "platform/environment.h"
#include "records/json_files.h"

namespace kvn::app {

Result<nlohmann::json> run_catalog_cli_action(std::span<char* const> args) {
  return run_catalog_cli_action(default_catalog_services(), args);
}

int run_catalog_cli_mode(int argc, char** argv) { return run_catalog_cli_mode(default_catalog_services(), argc, argv); }

Result<nlohmann::json> run_catalog_cli_action(const CatalogServices& services, std::span<char* const> args) {
  if (args.size() < 3) return fail("Не указано действие.");
  nlohmann::json request = nlohmann::json::object();
  // A bad request file is reported before the environment is looked at.
  if (args.size() > 3) {
    KVN_ASSIGN_OR_RETURN(request, records::read_json_value_capped(std::filesystem::path(args[3])));
  }
  KVN_ASSIGN_OR_RETURN(std::string local_app_data, platform::env_var("LOCALAPPDATA"));
  // An empty value names no folder; it would put the data in the working folder.
  if (local_app_data.empty()) return fail("environment variable not found");
  std::filesystem::path data_dir = std::filesystem::path(local_app_data) / kAppIdentifier;
  return run_catalog_action(services, data_dir, args[2], request);
}

int run_catalog_cli_mode(const CatalogServices& services, int argc, char** argv) {
  auto reply = run_catalog_cli_action(services, std::span<char* const>(argv, static_cast<std::size_t>(argc)));
  nlohmann::json line = reply ? std::move(*reply) : nlohmann::json{{"error", reply.error()}};
  std::string text = records::to_compact_json(line);
  text.push_back('\n');
  // With no standard output the line is dropped without error.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return reply ? 0 : 1;
}

}  // namespace kvn::app
