/*
 * Builds a fixed set of career files for a preview: three save files, a journal index with two
 * season documents, and a places file with variants to swap in. write_careers_scenario creates the
 * folders, writes everything and returns a JSON object of paths and career ids, so a caller needs
 * no names of its own. large_season supplies the bigger season by arithmetic on loop counters,
 * with no random source, so its fixtures, tables and statistics come out the same on each run. The
 * parts are tied together by shared numbers: team ids, competition ids, game dates and save times
 * must agree across them.
 */
#include "careers_scenario.h"

#include <chrono>
#include <string>
#include <vector>

#include "careers/career_test_support.h"
#include "fixtures/career_fixtures.h"

namespace kvn::preview {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Seconds of the two linked saves: the journal's save record is 1000 s
// after the undated save was written, close enough to link by time.
constexpr std::int64_t kDatedSaved = 1'773'150'000;    // 2026-03-10
constexpr std::int64_t kUndatedSaved = 1'772'359'000;  // 2026-03-01
// The smallest of the three times, which puts the foreign file last in a newest-first list.
constexpr std::int64_t kForeignSaved = 1'760'000'000;

// Packs a date into decimal digits as yyyymmdd: 16 August 2025 becomes 20250816. Such numbers sort
// by date but cannot be added to, so day arithmetic has to happen on sys_days before the call.
std::int64_t day_number(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  return static_cast<int>(ymd.year()) * 10000 + static_cast<unsigned>(ymd.month()) * 100 +
         static_cast<unsigned>(ymd.day());
}

// A season of 650 fixtures over two leagues of the same name (codes 13 and
// 14) and two cups with stages, their tables and player statistics.
json large_season() {
  // Stages point to their cup through `root`, and `order` ranks them within it. Groups A and B
  // share order 1 because they are played side by side. Stage 65 carries the name of its own root,
  // and 13 and 14 differ only by code, so a name alone does not identify a competition.
  json competitions{
      {"13", {{"name", "Premier League"}, {"code", "13"}}},
      {"14", {{"name", "Premier League"}, {"code", "14"}}},
      {"40", {{"name", "UEFA Champions League"}}},
      {"41", {{"name", "League stage"}, {"root", 40}, {"stage", "league_stage"}, {"order", 1}}},
      {"42", {{"name", "Round of 16"}, {"root", 40}, {"stage", "uefa_round_of_16"}, {"order", 2}}},
      {"43", {{"name", "Last eight"}, {"root", 40}, {"stage", "ZAROE_LAST_EIGHT"}, {"order", 3}}},
      {"60", {{"name", "League Cup"}}},
      {"61", {{"name", "Group A"}, {"root", 60}, {"stage", "group_stage"}, {"order", 1}}},
      {"62", {{"name", "Group B"}, {"root", 60}, {"stage", "group_stage"}, {"order", 1}}},
      {"63", {{"name", "Second group stage"}, {"root", 60}, {"stage", "group_stage"}, {"order", 2}}},
      {"64", {{"name", "Round 3"}, {"root", 60}, {"stage", "round_3"}, {"order", 3}}},
      {"65", {{"name", "League Cup"}, {"root", 60}, {"stage", "League Cup"}, {"order", 4}}}};
  const std::vector<std::string> english{"Ardmore", "Claymoor", "Lakeport", "Eastwick", "Lowmarsh United", "Bramwick",
                                         "Saltcombe", "Fennick", "Harrowgate United", "Oakhurst Villa", "Tarnside Hotspur",
                                         "Westmere United", "Wexley Wanderers", "Copperfield Palace", "Redmoor",
                                         "Elmsworth Forest", "Seabourne", "Kestwick", "Marrow City",
                                         "Marrow United"};
  const std::vector<std::string> other{"Real Ostara CF", "1. SV Lindau", "Arvena", "FC Portmarin", "Sporting Vela",
                                       "Dinamo Kerres", "AC Montesol", "Olympique Varenne", "Ferrovia SC", "KS Borowa"};
  json teams = json::object();
  // Ids follow list position: 1 to 20 here, 101 to 110 for the second list. The fixture formulas
  // below take remainders by 20 and 10, so changing the length of either list means changing them
  // too.
  for (std::size_t i = 0; i < english.size(); ++i) teams[std::to_string(i + 1)] = english[i];
  for (std::size_t i = 0; i < other.size(); ++i) teams[std::to_string(101 + i)] = other[i];
  teams["201"] = "FC Südhafen";

  json fixtures = json::array();
  const auto first_day = std::chrono::sys_days{std::chrono::year{2025} / 8 / 16};
  for (int i = 0; i < 650; ++i) {
    // Each run of 13 fixtures gives eight to league 13, three to league 14 and one to each cup
    // stage. Over 650 that makes 400, 150, 50 and 50.
    const int competition = i % 13 < 8 ? 13 : i % 13 < 11 ? 14 : i % 13 == 11 ? 41 : 61;
    const int home = competition == 14 ? 101 + i % 10 : 1 + i % 20;
    int away = competition == 14 ? 101 + (i * 7 + 3) % 10 : 1 + (i * 7 + 3) % 20;
    if (away == home) away = competition == 14 ? 101 + (home - 100) % 10 : 1 + home % 20;
    // Brings in team 201, which the remainders cannot reach. For i = 24, 24 % 13 is 11, so the
    // stage is 41, and away changes from 12 to 201.
    if (competition == 41 && i % 2 == 0) away = 201;
    // Six fixtures share a day, so the split at 420 falls between days: the last played date is
    // 20251024 and the first open one 20251025.
    const bool played = i < 420;
    // A cup's fixture names its top competition and, in `g`, its stage.
    const bool cup = competition == 41 || competition == 61;
    json f{{"c", cup ? competition - 1 : competition}, {"d", day_number(first_day + std::chrono::days{i / 6})},
           {"t", 1200 + (i % 4) * 230}, {"h", home}, {"a", away}, {"f", played ? 1 : 0}};
    if (cup) f["g"] = competition;
    // Open fixtures get no score members at all, which keeps them distinct from a 0-0 result.
    if (played) {
      f["hs"] = (i * 3) % 5;
      f["as"] = (i * 5) % 3;
    }
    fixtures.push_back(f);
  }
  // A knockout tie decided on penalties, a tie still to be drawn and an
  // early kick-off.
  fixtures.push_back({{"c", 40}, {"g", 42}, {"d", 20260310}, {"t", 2000}, {"h", 1}, {"a", 201}, {"f", 1}, {"hs", 1}, {"as", 1}, {"hp", 4}, {"ap", 3}});
  // Id 0 has no entry in `teams`; it marks the side that is not known yet.
  fixtures.push_back({{"c", 40}, {"g", 43}, {"d", 20260407}, {"t", 905}, {"h", 1}, {"a", 0}, {"f", 0}});
  fixtures.push_back({{"c", 60}, {"g", 64}, {"d", 20260408}, {"t", 0}, {"h", 0}, {"a", 3}, {"f", 0}});

  // `i` is simply the row number, not a rank by points. With seed 5 the first row has w 7, d 5 and
  // so 26 points, the second 5 points and the third 23.
  auto rows = [](int first, int count, int seed) {
    json out = json::array();
    for (int k = 0; k < count; ++k) {
      const int w = (k * seed + 7) % 11, d = (k * 3 + seed) % 6, l = (k * 5 + 2) % 9;
      out.push_back({{"i", k + 1}, {"t", first + k}, {"w", w}, {"d", d}, {"l", l},
                     {"gf", w * 2 + d}, {"ga", l * 2 + d / 2}, {"p", w * 3 + d}});
    }
    return out;
  };
  json tables{{"13", rows(1, 20, 5)}, {"14", rows(101, 10, 3)}, {"41", rows(1, 8, 2)},
              {"61", rows(1, 4, 1)}, {"62", rows(5, 4, 4)}, {"63", rows(9, 4, 6)},
              {"64", json::array({{{"i", 1}, {"t", 1}, {"w", 1}, {"p", 3}}, {{"i", 2}, {"t", 3}, {"l", 1}}})}};

  json players = json::object();
  json stats = json::array();
  for (int k = 0; k < 40; ++k) {
    const int id = 1001 + k;
    // The first 25 players belong to team 1; the other 15 spread over teams 2 to 6, three each.
    const int team = k < 25 ? 1 : 2 + k % 5;
    players[std::to_string(id)] = "Player " + std::to_string(k + 1) + (k == 0 ? " Brünnhold" : "");
    // `avg` holds a total, the appearances times a per-match figure: player 1001 has 10
    // appearances at 62, stored as 620. Changing `app` alone would shift the resulting average.
    stats.push_back({{"c", 13}, {"p", id}, {"t", team}, {"app", 10 + k % 7}, {"g", (k * 7) % 12}, {"a", (k * 5) % 9},
                     {"y", k % 4}, {"r", k % 9 == 0 ? 1 : 0}, {"cs", k % 5 == 0 ? 4 : 0}, {"motm", k % 3},
                     {"avg", (10 + k % 7) * (62 + k % 20)}});
    // Gives 18 players of team 1 a second row, so a player's season figures can span two
    // competitions.
    if (k < 18) stats.push_back({{"c", 41}, {"p", id}, {"t", team}, {"app", 4}, {"g", k % 3}, {"a", k % 2}, {"y", 0},
                                 {"r", 0}, {"cs", 0}, {"motm", 0}, {"avg", 4 * (65 + k)}});
  }
  return json{{"competitions", competitions}, {"teams", teams}, {"players", players},
              {"fixtures", fixtures}, {"tables", tables}, {"stats", stats}};
}

}  // namespace

json write_careers_scenario(const fs::path& local_app_data, const fs::path& root) {
  using careers::testing::career_save;
  using careers::testing::synthetic_career;
  const fs::path saves = local_app_data / "OLVO ZARO 26" / "settings";
  const fs::path product = local_app_data / "Vantrel";
  const fs::path journals = product / "Career Journal";
  fs::create_directories(saves);
  fs::create_directories(journals);

  // Newest first in the list: the dated career, the undated one, the foreign file.
  test::write_save_file(saves, "CmMgrC20260310100000000", career_save(synthetic_career(), 20260310, "Marwood at Ardmore"),
                        kDatedSaved);
  // Without a game date in the save, the link to the journal has to come from the save time.
  test::write_save_file(saves, "CmMgrC20260301100000000", career_save(synthetic_career(), std::nullopt, "Journal career"),
                        kUndatedSaved);
  // Starts with the ZIP signature and continues as plain text, so a check of the first bytes alone
  // would not reject it.
  test::write_save_file(saves, "CmMgrC20251001100000000", "PK\x03\x04 not a save container", kForeignSaved);

  // The id and each season year must match the file names written below, marwood-2024.json and
  // marwood-2025.json. Club 1 is Ardmore in the large season's teams.
  test::write_json(journals / "index.json",
                   {{"journals",
                     {{{"id", "marwood"},
                       {"club", 1},
                       {"seasons", {2024, 2025}},
                       {"last", 20260301},
                       {"saves", {{{"d", 20260301}, {"t", kUndatedSaved + 1000}, {"c", 1}}}}}}}});
  // Members left out stand for zero: read that way, each row adds up to four games and its points
  // to 3w + d.
  json small_rows = json::array({{{"i", 1}, {"t", 1}, {"w", 3}, {"d", 1}, {"gf", 9}, {"ga", 2}, {"p", 10}},
                                 {{"i", 2}, {"t", 9}, {"w", 2}, {"d", 2}, {"gf", 6}, {"ga", 4}, {"p", 8}},
                                 {{"i", 3}, {"t", 5}, {"w", 1}, {"d", 1}, {"l", 2}, {"gf", 4}, {"ga", 6}, {"p", 4}},
                                 {{"i", 4}, {"t", 11}, {"l", 4}, {"gf", 1}, {"ga", 8}}});
  test::write_json(journals / "marwood-2024.json", test::journal_season_document(small_rows));
  test::write_json(journals / "marwood-2025.json", large_season());

  // The places file and its variants: written for another club, with an
  // impossible game date; the harness copies one over the file or removes it.
  const fs::path places = product / "european-places.json";
  json document = test::european_places_document();
  // Id 201 and the club name repeat those in large_season, so the place and the journal's fixtures
  // refer to the same team.
  document["pages"]["next"]["items"].push_back(
      {{"position", 2}, {"name", "Germany"}, {"places", {{{"dot", "green"}, {"competition", "UCL"}, {"round", "League phase"},
                                                          {"place", "2nd place"}, {"club", "FC Südhafen"},
                                                          {"finish", "2nd"}, {"teamId", 201}}}}});
  test::write_json(places, document);
  const fs::path variants = root / "places-variants";
  // Copied after the extra item was added, so this variant differs from the standard one in `club`
  // alone.
  json other = document;
  other["club"] = {{"teamId", 222}, {"name", "Real Ostara CF"}, {"line", "Liga Ostara · 3rd"}, {"league", "Liga Ostara"}};
  test::write_json(variants / "other-club.json", other);
  // Starts from `document`, not `other`, so the month 13 in the date is its single difference.
  json bad_date = document;
  bad_date["gameDate"] = 20251301;
  test::write_json(variants / "bad-date.json", bad_date);
  // Same content as the live places file, kept so that it can be put back after another variant or
  // a removal.
  test::write_json(variants / "standard.json", document);

  // The career ids repeat the save file names above, in the same newest-first order; rename them
  // together.
  return json{{"saves", saves.string()},
              {"journals", journals.string()},
              {"places", places.string()},
              {"placesVariants", {{"standard", (variants / "standard.json").string()},
                                  {"otherClub", (variants / "other-club.json").string()},
                                  {"badDate", (variants / "bad-date.json").string()}}},
              {"careerIds", {"CmMgrC20260310100000000", "CmMgrC20260301100000000", "CmMgrC20251001100000000"}}};
}

}  // namespace kvn::preview
