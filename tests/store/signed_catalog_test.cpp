// Signed catalogs with a publisher key made in the test: the release rules
// of a verified catalog, and loading a connected catalog from a folder and
// from a local HTTP server, including one over its byte limit.
#include "store/signed_catalog.h"

#include <gtest/gtest.h>

#include "fixtures/release_fixtures.h"
#include "local_server.h"
#include "store/catalog_signature.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::store {
namespace {

using test::OrderedJson;
using test::ReleaseFields;

// Checks that a signed catalog is accepted or refused for the right reason, down to the exact
// message. The fixture makes a publisher key, signs payload text with it and hands both to the
// verifier, so a test can spoil the content, the signature or the key separately. The later tests
// put the same signed text in a folder or behind a local server and load it by location. Ids come
// from a number written in hexadecimal into the first and last groups, so 10 gives
// 0000000a-0000-4000-8000-00000000000a and different numbers give different ids.
std::string uuid_n(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08x-0000-4000-8000-%012x", n, n);
  return buffer;
}

// GoogleTest builds a new fixture object for each test, so no publisher object is shared between
// tests.
class SignedCatalogTest : public ::testing::Test {
 protected:
  Result<distribution::Catalog> verify_payload(const std::string& payload) {
    // The bytes signed are the bytes verified, so a refusal through this helper comes from what
    // the payload says, not from its signature.
    return verify_signed_catalog({payload, publisher_.sign_hex(payload)}, publisher_.public_key_hex());
  }
  Result<distribution::Catalog> verify_releases(const std::vector<OrderedJson>& releases, std::uint64_t schema = 1) {
    return verify_payload(test::catalog_payload(releases, schema));
  }
  test::TestPublisher publisher_;
};

TEST_F(SignedCatalogTest, VerifiesAndReadsTheCatalog) {
  auto catalog = verify_releases({test::release_json({}), test::release_json({.id = uuid_n(2), .category = "addon"})});
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  ASSERT_EQ(catalog->releases.size(), 2u);
  EXPECT_EQ(catalog->releases[1].category, "addon");
  EXPECT_EQ(catalog->releases[0].archive, "releases/mod.zip");
}

TEST_F(SignedCatalogTest, ReleaseRulesInOrder) {
  const std::string bad_release = "Некорректный выпуск в каталоге.";
  struct Case {
    std::string label;
    std::vector<OrderedJson> releases;
    std::string message;  // empty: verifies
  };
  // The parameter type lets each row name just the fields it changes; the rest keep the fixture's
  // defaults.
  auto with = [](ReleaseFields fields) { return test::release_json(fields); };
  // Both size limits are inclusive: 1 and 8ull << 30 (8589934592) pass, 0 and 8589934593 do not.
  // Ids are compared as written: two default ids collide, while 0000000a... and 0000000A... count
  // as different. The row with both a bad build id and a bad archive expects the UUID message,
  // which fixes the order of those two checks.
  std::vector<Case> cases = {
      {"archive bytes 1", {with({.archive_bytes = 1})}, ""},
      {"archive bytes 8 GiB", {with({.archive_bytes = 8ull << 30})}, ""},
      {"archive bytes 0", {with({.archive_bytes = 0})}, bad_release},
      {"archive bytes 8 GiB + 1", {with({.archive_bytes = (8ull << 30) + 1})}, bad_release},
      {"game ZARO25", {with({.game = "ZARO25"})}, bad_release},
      {"game lower case", {with({.game = "zaro26"})}, bad_release},
      {"category", {with({.category = "Main"})}, bad_release},
      {"unsafe archive", {with({.archive = "../mod.zip"})}, bad_release},
      {"archive with a colon", {with({.archive = "C:mod.zip"})}, bad_release},
      {"duplicate id", {with({}), with({})}, bad_release},
      {"same id in other case", {with({.id = uuid_n(10)}), with({.id = "0000000A-0000-4000-8000-00000000000A"})}, ""},
      {"braced and urn ids", {with({.id = "{" + uuid_n(3) + "}"}), with({.id = "urn:uuid:" + uuid_n(4)}),
                              with({.id = "00000005000040008000000000000005"})}, ""},
      {"id not a uuid", {with({.id = "not-a-uuid"})}, "invalid UUID: expected 32 hexadecimal digits, optionally as 8-4-4-4-12 groups with hyphens"},
      {"bad build id before bad archive", {with({.build_id = "x", .archive = "../a"})},
       "invalid UUID: expected 32 hexadecimal digits, optionally as 8-4-4-4-12 groups with hyphens"},
      {"sha256 of 63 characters", {with({.sha256 = std::string(63, 'a')})}, std::string(kBadHexLength)},
      {"manifest digest with a bad digit", {with({.manifest_sha256 = std::string(63, 'a') + "z"})}, std::string(kBadHexDigit)},
      {"upper-case digests", {with({.sha256 = std::string(64, 'A'), .manifest_sha256 = std::string(64, 'F')})}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = verify_releases(c.releases);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      // An assertion, because error() is read next; it leaves the whole test, so the rows after a
      // wrongly accepted one do not run.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

TEST_F(SignedCatalogTest, SchemaAndReleaseCount) {
  std::vector<OrderedJson> releases;
  // The ids must differ, or the duplicate rule would refuse the list before the count limit could
  // be seen.
  for (int i = 0; i < 1000; ++i) releases.push_back(test::release_json({.id = uuid_n(i)}));
  EXPECT_TRUE(verify_releases(releases).has_value());
  // Number 1000 is a new id as well, so the count of 1001 is the one thing wrong here.
  releases.push_back(test::release_json({.id = uuid_n(1000)}));
  EXPECT_THAT(verify_releases(releases), FailsWith("Неподдерживаемый каталог."));
  // An empty list passes under schema 1 on the next line, so this refusal is due to the schema
  // number.
  EXPECT_THAT(verify_releases({}, 2), FailsWith("Неподдерживаемый каталог."));
  EXPECT_TRUE(verify_releases({}, 1).has_value());
}

TEST_F(SignedCatalogTest, SignatureIsJudgedBeforeThePayload) {
  const std::string not_json = "this is not a catalog";
  // Wrong in two ways: the payload is not JSON and the signature belongs to other text. Getting
  // the signature message shows that the signature is judged first.
  distribution::SignedCatalog forged{not_json, publisher_.sign_hex("something else")};
  EXPECT_THAT(verify_signed_catalog(forged, publisher_.public_key_hex()), FailsWith(kBadCatalogSignature));

  // Signed but not a catalog: the reader's message.
  auto unread = verify_payload(not_json);
  ASSERT_FALSE(unread.has_value());
  EXPECT_NE(unread.error().find("line 1"), std::string::npos) << unread.error();

  // The same catalog with other whitespace reads the same but is not what was signed.
  std::string payload = test::catalog_payload({test::release_json({})});
  // The signature covers exact bytes, so one leading space is enough to break it although the JSON
  // means the same.
  distribution::SignedCatalog respaced{" " + payload, publisher_.sign_hex(payload)};
  EXPECT_THAT(verify_signed_catalog(respaced, publisher_.public_key_hex()), FailsWith(kBadCatalogSignature));
}

TEST_F(SignedCatalogTest, ConnectedCatalogFromAFolder) {
  test::TempDir dir;
  std::string payload = test::catalog_payload({test::release_json({})});
  test::write_file(dir / "catalog.json", publisher_.signed_catalog_json(payload));
  // The location is the folder alone; the loader finds catalog.json inside it.
  auto loaded = load_connected_catalog(dir.path().string(), publisher_.public_key_hex());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->envelope.payload, payload);
  EXPECT_EQ(loaded->catalog.releases.size(), 1u);

  // One byte of the payload changed inside the file.
  std::string text = publisher_.signed_catalog_json(payload);
  // Relies on the fixture's default title. "Test Mod" becomes "Best Mod", which keeps the length
  // and leaves valid JSON, so the signature is what fails.
  auto at = text.find("Test Mod");
  text[at] = 'B';
  test::write_file(dir / "catalog.json", text);
  EXPECT_THAT(load_connected_catalog(dir.path().string(), publisher_.public_key_hex()),
              FailsWith(kBadCatalogSignature));

  // The key one hexadecimal digit off.
  test::write_file(dir / "catalog.json", publisher_.signed_catalog_json(payload));
  std::string key = publisher_.public_key_hex();
  // Picks a digit that surely differs from the present one: 0 becomes 1, anything else becomes 0.
  key[10] = key[10] == '0' ? '1' : '0';
  auto wrong_key = load_connected_catalog(dir.path().string(), key);
  ASSERT_FALSE(wrong_key.has_value());
  // An altered key may or may not still decode to a valid point, and the key is new in each run,
  // so either message is right.
  EXPECT_TRUE(wrong_key.error() == kBadCatalogSignature || wrong_key.error() == kBadPublicKeyPoint) << wrong_key.error();

  test::write_file(dir / "catalog.json", "\xEF\xBB\xBF" + publisher_.signed_catalog_json(payload));
  auto bom = load_connected_catalog(dir.path().string(), publisher_.public_key_hex());
  ASSERT_FALSE(bom.has_value());
  EXPECT_NE(bom.error().find("line 1 column"), std::string::npos) << bom.error();

  // One byte over the cap. Spaces are not a catalog either, so the size message shows that the
  // limit is applied before parsing.
  test::write_file(dir / "catalog.json", std::string(kCatalogFileCap + 1, ' '));
  EXPECT_THAT(load_connected_catalog(dir.path().string(), publisher_.public_key_hex()),
              FailsWith("Размер загрузки превышает заявленный."));
}

TEST_F(SignedCatalogTest, ConnectedCatalogFromALocalServer) {
  std::string payload = test::catalog_payload({test::release_json({})});
  std::string signed_text = publisher_.signed_catalog_json(payload);
  test::LocalServer server;
  // The handler holds a reference to signed_text, which is declared before the server and so
  // outlives it.
  server.routes().Get("/pub/catalog.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(signed_text, "application/json");
  });
  server.routes().Get("/big/catalog.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kCatalogFileCap + 1, ' '), "application/json");
  });
  // The redirect stays on this server; the load from /moved succeeds only if it is followed.
  server.routes().Get("/moved/catalog.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/pub/catalog.json");
  });
  server.start();
  // A trailing slash here and none in the calls below: both forms must lead to catalog.json under
  // the given path.
  auto loaded = load_connected_catalog(server.origin() + "/pub/", publisher_.public_key_hex());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->envelope.payload, payload);
  EXPECT_TRUE(load_connected_catalog(server.origin() + "/moved", publisher_.public_key_hex()).has_value());
  // The same oversized body as in the folder test, but over HTTP it is reported as a bad server
  // reply.
  EXPECT_THAT(load_connected_catalog(server.origin() + "/big", publisher_.public_key_hex()),
              FailsWith("Недопустимый ответ сервера каталога."));
}

}  // namespace
}  // namespace kvn::store
