// The four career actions end to end: the built launcher run as a child
// process in "catalog-cli" mode over a temporary LOCALAPPDATA holding a
// synthetic career save, a career journal and the European places file.
#include <gtest/gtest.h>

#include "career_test_support.h"
#include "json/value_reader.h"
#include "support/child_process.h"

namespace kvn::careers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The temporary home reaches the launcher through the child's options only, leaving the test
// process's own environment untouched. Neither folder is created here; each test makes what it
// needs.
struct Cli {
  test::TempDir home;
  fs::path saves() const { return home.path() / "OLVO ZARO 26" / "settings"; }
  fs::path product() const { return home.path() / "Vantrel"; }

  // The action's reply (or failure object) as printed, and the exit code.
  std::pair<json, int> run(const std::string& action, std::optional<json> request = std::nullopt) const {
    std::vector<std::string> args{"catalog-cli", action};
    if (request) {
      // The counter is shared by all Cli objects in the process, so consecutive requests get
      // request-1.json, request-2.json and so on, and none overwrites an earlier one.
      static int counter = 0;
      fs::path file = home.path() / ("request-" + std::to_string(++counter) + ".json");
      test::write_file(file, request->dump());
      args.push_back(file.string());
    }
    test::ChildOptions options;
    options.env["LOCALAPPDATA"] = home.path().string();
    test::ChildResult r = test::run_child(KVN_LAUNCHER_EXE, args, options);
    // EXPECT is used because ASSERT needs a function returning void. After a parse failure the
    // caller gets a null JSON value with the real exit code.
    EXPECT_TRUE(r.out.ends_with("\n")) << r.out << r.err;
    // The full qualification is needed because plain json names the nlohmann type in this file.
    auto value = kvn::json::parse_value(r.out);
    EXPECT_TRUE(value) << r.out;
    return {value ? *value : json(), r.exit_code};
  }
};

TEST(CareerActions, AnswerThroughTheCatalogCli) {
  Cli cli;
  // The date replaces the helper's default so that it agrees with the file name below and with the
  // journal's "last" and "d" entries.
  std::string save = testing::career_save(testing::synthetic_career(), 20250901);
  test::write_save_file(cli.saves(), "CmMgrC20250901180000000", save, 1'756'750'000);
  fs::path journals = cli.product() / "Career Journal";
  // The id and season listed here combine into the name marwood-2025.json, written below, and the
  // later request asks for the same pair.
  test::write_json(journals / "index.json",
                   {{"journals", {{{"id", "marwood"}, {"club", 1}, {"seasons", {2025}}, {"last", 20250901},
                                   {"saves", {{{"d", 20250901}, {"t", 1'756'750'000}, {"c", 1}}}}}}}});
  json season = test::journal_season_document(json::array({{{"i", 1}, {"t", 1}, {"w", 1}, {"p", 3}}}));
  test::write_json(journals / "marwood-2025.json", season);
  test::write_json(cli.product() / "european-places.json", test::european_places_document());

  auto [careers, careers_code] = cli.run("careers");
  EXPECT_EQ(careers_code, 0);
  // ASSERT stops the test here, since the lines below index element 0.
  ASSERT_EQ(careers["careers"].size(), 1u);
  EXPECT_EQ(careers["careers"][0]["club"], "Ardmore");
  EXPECT_EQ(careers["careers"][0]["journal"]["id"], "marwood");
  EXPECT_EQ(careers["directory"], cli.saves().string());

  auto [overview, overview_code] = cli.run("career", json{{"id", "CmMgrC20250901180000000"}});
  EXPECT_EQ(overview_code, 0);
  // One season for each of the three history rows in the synthetic career.
  EXPECT_EQ(overview["seasons"].size(), 3u);
  EXPECT_EQ(overview["champions"][0]["competitionId"], 223);

  auto [journal, journal_code] = cli.run("career-journal", json{{"journal", "marwood"}, {"season", 2025}});
  EXPECT_EQ(journal_code, 0);
  EXPECT_EQ(journal, season);

  auto [places, places_code] = cli.run("european-places");
  EXPECT_EQ(places_code, 0);
  EXPECT_EQ(places["available"], true);
  EXPECT_EQ(places["pages"]["next"]["title"], "Next season");
}

TEST(CareerActions, FailuresArePrintedAsErrorObjects) {
  Cli cli;
  // The folder exists but is empty, so the lookups fail for want of a save and not of a folder.
  fs::create_directories(cli.saves());
  struct Case {
    std::string action;
    std::optional<json> request;
    std::string message;
  };
  // The two ids fail differently: "nope" gets the short message, while one shaped like a save name
  // gets the longer one. Likewise 2025.0 is written as a floating-point number and is refused as a
  // season, whereas the integer 2025 passes on to the journal lookup.
  const Case cases[] = {
      {"career", json::object(), "Выберите карьеру."},
      {"career", json{{"id", "nope"}}, "Сохранение карьеры не найдено."},
      {"career", json{{"id", "CmMgrC20250901180000000"}}, "Сохранение карьеры не найдено. Возможно, оно удалено."},
      {"career-journal", json{{"season", 2025}}, "Выберите дневник карьеры."},
      {"career-journal", json{{"journal", "a"}, {"season", 2025.0}}, "Выберите сезон."},
      {"career-journal", json{{"journal", "a"}, {"season", 2025}}, "Дневник карьеры не найден."},
  };
  for (const Case& c : cases) {
    auto [reply, code] = cli.run(c.action, c.request);
    EXPECT_EQ(code, 1) << c.action;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(reply, (json{{"error", c.message}})) << c.action;
  }
  // A missing places file is an ordinary answer, with exit code 0 and "available" false, unlike
  // the cases above.
  auto [places, code] = cli.run("european-places");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(places, (json{{"available", false}}));
}

}  // namespace
}  // namespace kvn::careers
