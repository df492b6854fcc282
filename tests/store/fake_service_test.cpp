// The stand-in distribution service itself: its demo data installs through
// both entries of the pipeline, and the program prints its one line.
#include <gtest/gtest.h>

#include "fake_service.h"
#include "store/download_ticket.h"
#include "store/install_fixture.h"
#include "store/local_server.h"
#include "store/release_install.h"
#include "support/child_process.h"

namespace kvn::store {
namespace {

using Json = nlohmann::json;
// This must equal the id that write_demo_data puts in its catalog, or both installs and the ticket
// request below would be refused.
const std::string kDemoId = "5f2e4b1c-9a8d-4e7f-b6a5-0c1d2e3f4a5b";

// The same release is installed by two routes, from the catalog source and through a ticket, and
// both must end with equal release data.
TEST(FakeService, DemoDataInstallsFromTheCatalogSourceAndTheCloud) {
  test::TempDir data, library, launcher_data;
  fake::write_demo_data(data.path());
  fake::FakeService service;
  // Loading brings in the release and the token "demo-token" as well, since this test never calls
  // accept_token.
  fake::load_service_data(service, data.path());
  ASSERT_TRUE(service.start());

  // Each install gets its own library folder, so the second cannot profit from what the first left
  // behind.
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
  // The flag ties the program's life to its input, so the run ends by itself and the exit status
  // can be checked.
  auto run = test::run_child(KVN_FAKE_SERVICE_EXE, {"--data", data.path().string(), "--demo", "--until-stdin-closes"},
                             options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with("\n"));
  // The first newline must also be the last character. Output such as "a\nb\n" would fail, with
  // its first newline at 1 and its last character at 3.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  Json line = Json::parse(run.out);
  const std::string base = line["baseAddress"];
  EXPECT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  EXPECT_EQ(line["catalogSource"], base + "/catalog");
  // The key is printed in hex, two characters to a byte, so 64 characters stand for 32 bytes.
  EXPECT_EQ(line["publicKey"].get<std::string>().size(), 64u);
  EXPECT_TRUE(fs::exists(data / "service.json"));

  // The option is given without its value, which counts as a wrong call and ends with status 2.
  auto usage = test::run_child(KVN_FAKE_SERVICE_EXE, {"--port"}, options);
  EXPECT_EQ(usage.exit_code, 2);
}

// What the web path benchmark reads of the service: every request in order
// with the connection it came on, and tickets that name a relay's address.
TEST(FakeService, NotesEachRequestWithItsConnectionAndNamesThePublicAddress) {
  test::TempDir data, certs;
  test::make_self_signed_certificate(certs.path());
  fake::write_demo_data(data.path());
  fake::FakeService service({.cert_file = certs / "cert.pem", .key_file = certs / "key.pem"});
  fake::load_service_data(service, data.path());
  ASSERT_TRUE(service.start());
  // Nothing listens for the test at this address and nothing connects to it. It only has to turn
  // up in the ticket's downloadUrl.
  service.set_public_address("https://127.0.0.1:1");

  // Each call makes a new client and so a new connection, while keep-alive lets one client send
  // several requests over the same one. Verification is off because the certificate is
  // self-signed.
  auto client = [&] {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", service.port());
    c->enable_server_certificate_verification(false);
    c->set_keep_alive(true);
    return c;
  };
  auto first = client();
  ASSERT_TRUE(first->Get("/v1/store"));
  auto ticket = first->Post("/v1/releases/" + kDemoId + "/download-ticket", {{"Authorization", "Bearer demo-token"}},
                            "{}", "application/json");
  ASSERT_TRUE(ticket);
  const std::string url = Json::parse(ticket->body)["downloadUrl"];
  EXPECT_TRUE(url.starts_with("https://127.0.0.1:1/download/")) << url;
  // The temporary client opens the second connection. The query is there to show that the noted
  // target keeps it.
  ASSERT_TRUE(client()->Get("/catalog/catalog.json?x=1"));

  auto seen = service.seen_requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/v1/releases/" + kDemoId + "/download-ticket");
  EXPECT_EQ(seen[1].body, "{}");
  // Name and value must match as a pair, and any count above zero passes.
  EXPECT_TRUE(std::count(seen[1].headers.begin(), seen[1].headers.end(),
                         std::pair<std::string, std::string>{"Authorization", "Bearer demo-token"}));
  EXPECT_EQ(seen[2].target, "/catalog/catalog.json?x=1");
  // Two requests on the first connection, one on a second; each handshake was a full one.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  // The client's port identifies the connection. The first client is still in scope here, so its
  // port differs from that of the second.
  EXPECT_NE(seen[1].remote_port, seen[2].remote_port);
  // Every client is built from scratch and has no earlier TLS session to offer.
  for (const auto& request : seen) EXPECT_FALSE(request.tls_resumed);

  service.set_public_address("");
  EXPECT_EQ(service.download_address("k"), service.base_address() + "/download/k");
}

}  // namespace
}  // namespace kvn::store
