// The stand-in distribution service itself: its demo data installs through
// both entries of the pipeline, and the program prints its one line.
#include <gtest/gtest.h>

#include "fake_service.h"
#include "store/download_ticket.h"
#include "store/install_fixture.h"
#include "store/release_install.h"
#include "support/child_process.h"

namespace kvn::store {
namespace {

using Json = nlohmann::json;
const std::string kDemoId = "5f2e4b1c-9a8d-4e7f-b6a5-0c1d2e3f4a5b";

TEST(FakeService, DemoDataInstallsFromTheCatalogSourceAndTheCloud) {
  test::TempDir data, library, launcher_data;
  fake::write_demo_data(data.path());
  fake::FakeService service;
  fake::load_service_data(service, data.path());
  ASSERT_TRUE(service.start());

  auto connected = install_catalog_release(library / "connected", {service.catalog_source(), service.public_key_hex()},
                                           kDemoId, launcher_data.path());
  ASSERT_TRUE(connected) << connected.error();

  InstallConfig config;
  config.service.base_address = service.base_address();
  auto client = open_api_client(config.service);
  ASSERT_TRUE(client) << client.error();
  auto cloud = start_cloud_install(*client, library / "cloud", service.public_key_hex(), "demo-token", kDemoId,
                                   launcher_data.path(), config);
  ASSERT_TRUE(cloud) << cloud.error();
  EXPECT_EQ(cloud->release, connected->release);

  // Unknown tokens are refused once tokens are listed.
  auto refused = start_cloud_install(*client, library / "other", service.public_key_hex(), "someone-else", kDemoId,
                                     launcher_data.path(), config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Войдите в Patreon заново: сессия завершена или отозвана. (HTTP 401)");
}

TEST(FakeService, ProgramPrintsItsAddressesAsOneLine) {
  test::TempDir data;
  test::ChildOptions options;
  auto run = test::run_child(KVN_FAKE_SERVICE_EXE, {"--data", data.path().string(), "--demo", "--until-stdin-closes"},
                             options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with("\n"));
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  Json line = Json::parse(run.out);
  const std::string base = line["baseAddress"];
  EXPECT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  EXPECT_EQ(line["catalogSource"], base + "/catalog");
  EXPECT_EQ(line["publicKey"].get<std::string>().size(), 64u);
  EXPECT_TRUE(fs::exists(data / "service.json"));

  auto usage = test::run_child(KVN_FAKE_SERVICE_EXE, {"--port"}, options);
  EXPECT_EQ(usage.exit_code, 2);
}

}  // namespace
}  // namespace kvn::store
