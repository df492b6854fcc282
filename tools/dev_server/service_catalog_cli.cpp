// kvn-service-catalog-cli: the launcher's "catalog-cli" way with its
// distribution service at another address, for the front end's browser
// tests against the stand-in service. The shipped launcher takes the
// address from its built-in settings; this program hands the same owners
// the same configuration objects the tests of those owners use, with only
// the service's base address changed (account actions and "state").
//
//   kvn-service-catalog-cli --service http://127.0.0.1:PORT catalog-cli <action> [request file]
#include <cstdio>
#include <string>
#include <string_view>

#include "app/catalog_cli.h"
#include "app/catalog_services.h"
#include "app/catalog_state.h"
#include "store/account_actions.h"

int main(int argc, char** argv) {
  using namespace kvn;
  if (argc < 4 || std::string_view(argv[1]) != "--service" || std::string_view(argv[3]) != "catalog-cli") {
    std::fputs("usage: kvn-service-catalog-cli --service <address> catalog-cli <action> [request file]\n", stderr);
    return 2;
  }
  const std::string address = argv[2];
  app::CatalogServices services = app::default_catalog_services();

  store::AccountConfig account;
  account.service.base_address = address;
  services.account.run_account_action = [account](const std::filesystem::path& data_dir, const std::string& action,
                                                  const nlohmann::json& request) {
    return store::run_account_action(data_dir, action, request, account);
  };
  app::CatalogStateConfig state;
  state.store.service.base_address = address;
  services.state.catalog_state = [state](const std::filesystem::path& data_dir) {
    return app::build_catalog_state(data_dir, state);
  };
  // argv[2] becomes the program's place, so the action stays argument 2.
  return app::run_catalog_cli_mode(services, argc - 2, argv + 2);
}
