// The store listing against a local server standing in for the service
// (/v1/store and /v1/catalog), the cloud switch on real files, and the Title
// Update rules of the compatibility gate.
#include <gtest/gtest.h>

#include "fixtures/release_fixtures.h"
#include "records/json_files.h"
#include "store/cloud_switch.h"
#include "store/local_server.h"
#include "store/store_listing.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::store {
namespace {

using Json = nlohmann::json;

// Runs the store listing, the release lookup, the cloud switch and the Title Update comparison
// against controlled input. For the first two, a fixture serves the public store list and the
// account's catalog from its own fields. The handlers read those fields at each request, so a test
// sets a reply, calls the client, then changes the reply and calls again on the same server. The
// account catalog decides what can be downloaded, and its last Authorization header and hit count
// are recorded. The cloud switch tests work on files in a temporary folder, and the Title Update
// tests on plain strings.
struct StoreServer : ::testing::Test {
  test::LocalServer server;
  Json store_reply;
  Json catalog_reply;
  int catalog_status = 200;
  // Holds the header of the latest catalog request; it stays empty until one arrives.
  std::string catalog_authorization;
  int catalog_hits = 0;
  test::TempDir dir;

  void SetUp() override {
    server.routes().Get("/v1/store", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(store_reply.dump(), "application/json");
    });
    server.routes().Get("/v1/catalog", [this](const httplib::Request& req, httplib::Response& res) {
      ++catalog_hits;
      catalog_authorization = req.get_header_value("Authorization");
      res.status = catalog_status;
      res.set_content(catalog_reply.dump(), "application/json");
    });
    server.start();
  }

  // Call after SetUp has started the server, since the address comes from its origin. Without a
  // token, session_token keeps its default, which the tests treat as not signed in.
  StoreConfig config(std::optional<std::string> token = std::nullopt) {
    StoreConfig c;
    c.service.base_address = server.origin();
    // The token is captured by value, so the callback stays valid after this function returns; it
    // gives the same token for whatever folder is asked about.
    if (token) c.session_token = [token](const fs::path&) { return token; };
    return c;
  }
};

Json metadata(const std::string& id, const std::string& game = "ZARO26") {
  test::ReleaseFields fields;
  fields.id = id;
  fields.game = game;
  // Goes through text to turn the fixture's JSON type into the plain Json used for the replies.
  return Json::parse(test::release_json(fields).dump());
}

TEST_F(StoreServer, ItemsCarryMetadataAndAccessFields) {
  const std::string a = "11111111-1111-4111-8111-111111111111";
  const std::string b = "22222222-2222-4222-8222-222222222222";
  // The rows cover a complete entry, one with a wrongly typed "featured" and a null checkout
  // address, one without metadata, and one that is no object.
  store_reply = {{"releases",
                  {{{"id", a}, {"metadata", metadata(a)}, {"accessMode", "tier"}, {"featured", true}, {"modId", "m1"},
                    {"amountCents", 500}, {"currency", "EUR"}, {"requiredTierId", "t1"}, {"tierTitle", "Gold"},
                    {"checkoutUrl", ""}, {"purchase", "ignored"}},
                   {{"id", b}, {"metadata", metadata(b)}, {"featured", "yes"}, {"checkoutUrl", nullptr}},
                   {{"id", "no-metadata"}},
                   "not an object"}}};
  // In these braces a list of string-led pairs becomes an object, and the extra pair of braces
  // makes "releases" an array of one. Only b is listed, so b is downloadable and a is not.
  catalog_reply = {{"releases", {{{"metadata", metadata(b)}}}}};

  auto listing = fetch_store_releases(dir.path(), config("session-token"));
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(catalog_authorization, "Bearer session-token");
  EXPECT_EQ(listing->account_error, std::nullopt);
  // Malformed rows are kept in their place rather than dropped, so the positions below match the
  // reply.
  ASSERT_EQ(listing->releases.size(), 4u);

  const Json& first = listing->releases[0];
  EXPECT_EQ(first["id"], a);
  // The title comes from the metadata, whose fields are merged into the item itself.
  EXPECT_EQ(first["title"], "Test Mod");
  EXPECT_EQ(first["accessMode"], "tier");
  EXPECT_EQ(first["featured"], true);
  // The reply said "ignored" here; a text is not passed through as a purchase.
  EXPECT_EQ(first["purchase"], nullptr);
  EXPECT_EQ(first["oneTimePurchase"], nullptr);
  EXPECT_EQ(first["amountCents"], 500);
  EXPECT_EQ(first["canSubscribe"], true);  // an empty checkout address still offers one
  EXPECT_EQ(first["canDownload"], false);

  const Json& second = listing->releases[1];
  // "yes" is not a boolean and counts as false.
  EXPECT_EQ(second["featured"], false);
  EXPECT_EQ(second["canSubscribe"], false);
  EXPECT_EQ(second["canDownload"], true);
  EXPECT_EQ(second["accessMode"], nullptr);

  // Without metadata, or not an object at all: exactly the eleven keys.
  const std::vector<std::string> eleven = {"accessMode", "amountCents",  "canDownload", "canSubscribe",
                                           "currency",   "featured",     "modId",       "oneTimePurchase",
                                           "purchase",   "requiredTierId", "tierTitle"};
  // Row 2 had an id of its own, yet "id" is not among the keys: without metadata it does not reach
  // the item.
  for (int i : {2, 3}) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : listing->releases[i].items()) keys.push_back(key);
    EXPECT_EQ(keys, eleven);  // in byte order
    EXPECT_EQ(listing->releases[i]["featured"], false);
    EXPECT_EQ(listing->releases[i]["canDownload"], false);
  }
}

TEST_F(StoreServer, SessionDecidesTheAccessList) {
  const std::string a = "11111111-1111-4111-8111-111111111111";
  store_reply = {{"releases", {{{"id", a}, {"metadata", metadata(a)}}}}};
  catalog_reply = {{"releases", {{{"metadata", metadata(a)}}}}};

  // Not signed in: public listing, no account request, no error.
  auto listing = fetch_store_releases(dir.path(), config());
  ASSERT_TRUE(listing) << listing.error();
  // The catalog reply would have granted a, so the zero count proves it was never asked for.
  EXPECT_EQ(catalog_hits, 0);
  EXPECT_EQ(listing->releases[0]["canDownload"], false);
  EXPECT_EQ(listing->account_error, std::nullopt);

  // Signed in with a failing catalog request: the listing stands.
  catalog_status = 401;
  listing = fetch_store_releases(dir.path(), config("t"));
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->releases[0]["canDownload"], false);
  EXPECT_EQ(listing->account_error, "Войдите в Patreon заново: сессия завершена или отозвана. (HTTP 401)");
}

TEST_F(StoreServer, StoreReplyLimits) {
  const std::string a = "11111111-1111-4111-8111-111111111111";
  store_reply = {{"releases", Json::array()}};
  // The same id throughout: the limit counts rows, and repeated ids are neither merged nor
  // refused. 1000 rows pass and 1001 do not.
  for (int i = 0; i < 1000; ++i) store_reply["releases"].push_back({{"id", a}});
  auto listing = fetch_store_releases(dir.path(), config());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->releases.size(), 1000u);
  store_reply["releases"].push_back({{"id", a}});
  listing = fetch_store_releases(dir.path(), config());
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), "Каталог слишком большой.");

  // No "releases" at all, "releases" that is not an array, and a reply that is not an object.
  for (const Json& bad : {Json::object(), Json{{"releases", "x"}}, Json::array()}) {
    store_reply = bad;
    listing = fetch_store_releases(dir.path(), config());
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "Некорректный каталог сервера.");
  }
}

TEST_F(StoreServer, GateFindsTheStoreRelease) {
  const std::string a = "11111111-1111-4111-8111-111111111111";
  Json without_game = metadata(a);
  // With no game in the metadata, the lookup must fill in ZARO26.
  without_game.erase("game");
  without_game["titleUpdate"] = "TU 12";
  // The numeric id in the first row must be passed over without an error, so that the match behind
  // it is found.
  store_reply = {{"releases", {{{"id", 5}}, {{"id", a}, {"metadata", without_game}}}}};
  auto found = find_store_release(a, config());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->game, "ZARO26");
  // The title update is returned as stored, not normalised to "12".
  EXPECT_EQ((*found)->title_update, "TU 12");
  // An unknown id is a success holding nothing, not an error.
  found = find_store_release("other", config());
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
  // The listing refuses this same reply as malformed, while the lookup treats it as no release
  // found.
  store_reply = Json::object();
  found = find_store_release(a, config());
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
}

TEST(CloudSwitch, StoredBooleanElseNoConnection) {
  test::TempDir dir;
  // With no stored choice the answer depends on the connection file: on when it is absent, off
  // when it exists.
  EXPECT_TRUE(cloud_catalog_enabled(dir.path()));
  test::write_file(dir / "catalog-connection.json", "{}");
  EXPECT_FALSE(cloud_catalog_enabled(dir.path()));
  // A stored boolean wins over the connection file, which is still there.
  test::write_file(dir / "cloud-catalog.json", "true");
  EXPECT_TRUE(cloud_catalog_enabled(dir.path()));
  test::write_file(dir / "cloud-catalog.json", "false");
  EXPECT_FALSE(cloud_catalog_enabled(dir.path()));
  test::write_file(dir / "cloud-catalog.json", "\"true\"");
  EXPECT_FALSE(cloud_catalog_enabled(dir.path()));  // not a boolean: the connection decides
  // The stored value is still the quoted text, so removing the connection file turns the answer
  // back to on.
  std::filesystem::remove(dir / "catalog-connection.json");
  EXPECT_TRUE(cloud_catalog_enabled(dir.path()));
}

TEST(TitleUpdate, Normalising) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"Title Update 12.1", "12.1"}, {"TU 13", "13"},      {"v2", "2"},        {" tu v 7 ", "7"},
      {"title update12", "12"},      {"1.2.3", "1.2.3"},   {"12.1.2.3", std::nullopt},
      {"12a", std::nullopt},         {"", std::nullopt},   {"TU", std::nullopt}, {"12.", std::nullopt},
      {"t", std::nullopt},           {std::nullopt, std::nullopt}};
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_title_update(input), expected) << input.value_or("none");
}

TEST(TitleUpdate, RefusalsAndAdvice) {
  const std::string update = "Обновите игру и повторите.";
  const std::string wait = "Дождитесь выпуска мода для вашей версии игры.";
  struct Case {
    std::string release, installed, advice;  // advice empty: passes
  };
  // A release newer than the installed game advises updating it, an older one advises waiting for
  // the mod. 12.1 against 12 compares as 12.1 against 12.0, so the release is newer. If either
  // side cannot be read, as with 12a, the check passes.
  const std::vector<Case> cases = {
      {"TU 12", "12", ""},     {"12.1", "12", update}, {"12", "12.1", wait},     {"12", "13", wait},
      {"13", "12", update},    {"12.1.2.3", "12", ""},  {"12a", "13", ""},
      // Numbers, not texts: leading zeros and missing trailing zeros are
      // equal, and digit runs beyond 64 bits keep their order.
      {"12.01", "12.1", ""},   {"12.0", "12", ""},    {"007", "7.0.0", ""},    {"12.0.1", "12", update},
      {"18446744073709551616", "0", update},           {"18446744073709551617", "18446744073709551616", update},
      {"99999999999999999999999", "100000000000000000000000", wait},
  };
  for (const auto& c : cases) {
    auto checked = check_title_update("ZARO 27", c.release, c.installed);
    if (c.advice.empty()) {
      EXPECT_TRUE(checked) << c.release << " vs " << c.installed;
      continue;
    }
    ASSERT_FALSE(checked) << c.release << " vs " << c.installed;
    // Both sides can be dereferenced because a row with advice has two readable versions; an
    // unreadable one would have passed above.
    EXPECT_EQ(checked.error(), "Мод собран для Title Update " + *normalize_title_update(c.release) +
                                   ", а у вас ZARO 27 с Title Update " + *normalize_title_update(c.installed) +
                                   ". " + c.advice);
  }
  // With no installed version known there is nothing to compare, and the release passes.
  EXPECT_TRUE(check_title_update("ZARO 26", "12", std::nullopt));
  // The loop builds its expected text with normalize_title_update itself; this one is written out
  // in full, so it also pins the shown forms: "TU 12.1" as 12.1 and "v12" as 12.
  EXPECT_THAT(check_title_update("ZARO 26", "TU 12.1", "v12"),
              FailsWith("Мод собран для Title Update 12.1, а у вас ZARO 26 с Title Update 12. Обновите игру и повторите."));
}

}  // namespace
}  // namespace kvn::store
