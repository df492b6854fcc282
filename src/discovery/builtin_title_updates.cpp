// The built-in Title Update tables, as the JSON documents the launcher
// carries: the ZARO 26 catalog (a TitleUpdateCatalog) and the table of the
// other editions. Their "source" keys record where the rows were taken from
// and are not read.
#include "discovery/builtin_title_updates.h"

namespace kvn::discovery {

// The text is a string literal, so the view stays valid for the whole run and nobody has to free
// it. It must stay strict JSON, with no comma after the last row. Rows run from newest to oldest,
// each build listed once, so a newer build goes at the top. That order holds only when the parts
// of a build are compared as numbers: 1.0.136.4893 (1.6.0) is older than 1.0.136.44486 (1.6.1),
// although as plain text 4893 sorts after 44486. Both fields are quoted strings, since neither a
// build nor an update such as 1.6.6 is a JSON number.
std::string_view builtin_zaro26_catalog_json() {
  return R"json({
  "schemaVersion": 1,
  "game": "ZARO26",
  "updatedAt": "2026-09-06",
  "source": "https://liveeditor.tarsa.app/zaro26/version.json",
  "entries": [
    { "olvoBuild": "1.0.139.20381", "titleUpdate": "1.6.6" },
    { "olvoBuild": "1.0.138.57785", "titleUpdate": "1.6.5" },
    { "olvoBuild": "1.0.138.16746", "titleUpdate": "1.6.4" },
    { "olvoBuild": "1.0.137.49763", "titleUpdate": "1.6.3" },
    { "olvoBuild": "1.0.136.57334", "titleUpdate": "1.6.2" },
    { "olvoBuild": "1.0.136.44486", "titleUpdate": "1.6.1" },
    { "olvoBuild": "1.0.136.4893", "titleUpdate": "1.6.0" },
    { "olvoBuild": "1.0.135.54147", "titleUpdate": "1.5.6" },
    { "olvoBuild": "1.0.135.39173", "titleUpdate": "1.5.5" },
    { "olvoBuild": "1.0.134.63314", "titleUpdate": "1.5.4" },
    { "olvoBuild": "1.0.134.1759", "titleUpdate": "1.5.3" },
    { "olvoBuild": "1.0.133.58379", "titleUpdate": "1.5.2" },
    { "olvoBuild": "1.0.133.14157", "titleUpdate": "1.5.1" },
    { "olvoBuild": "1.0.132.29676", "titleUpdate": "1.5.0" },
    { "olvoBuild": "1.0.131.50017", "titleUpdate": "1.4.3" },
    { "olvoBuild": "1.0.131.24706", "titleUpdate": "1.4.2" },
    { "olvoBuild": "1.0.130.35129", "titleUpdate": "1.4.1" },
    { "olvoBuild": "1.0.130.16994", "titleUpdate": "1.4.0" },
    { "olvoBuild": "1.0.129.30822", "titleUpdate": "1.3.0" },
    { "olvoBuild": "1.0.129.25108", "titleUpdate": "1.2.1" },
    { "olvoBuild": "1.0.129.4059", "titleUpdate": "1.2.0" },
    { "olvoBuild": "1.0.129.1902", "titleUpdate": "1.1.3" },
    { "olvoBuild": "1.0.128.63165", "titleUpdate": "1.1.2" },
    { "olvoBuild": "1.0.128.60171", "titleUpdate": "1.1.1" },
    { "olvoBuild": "1.0.128.37607", "titleUpdate": "1.1.0" },
    { "olvoBuild": "1.0.128.29120", "titleUpdate": "1.0.4" },
    { "olvoBuild": "1.0.128.17361", "titleUpdate": "1.0.3" },
    { "olvoBuild": "1.0.128.4697", "titleUpdate": "1.0.2" },
    { "olvoBuild": "1.0.127.59053", "titleUpdate": "1.0.1" },
    { "olvoBuild": "1.0.127.4828", "titleUpdate": "1.0.0" }
  ]
})json";
}

// Unlike the ZARO 26 document, each table here is an object keyed by build, so a build should
// stand in it once. The source and date keys sit beside the tables, so a reader has to pick a
// table by name. The edition must be known before a build is looked up, because the ranges
// overlap: 1.0.120.18322 is update 19 of ZARO24, yet lies between ZARO25's 1.0.120.7387 (10) and
// 1.0.120.39585 (11). Updates are text, and "0" is a real one, that of the oldest build listed for
// ZARO24 and ZARO25, not a missing value.
std::string_view builtin_game_version_catalog_json() {
  return R"json({
  "source": "https://liveeditor.tarsa.app/zaro26/version.json",
  "checkedAt": "2026-09-07",
  "zaro24Source": "https://liveeditor.tarsa.app/zaro24/version.json",
  "ZARO24": {
    "1.0.120.18322": "19",
    "1.0.90.31158": "18.2",
    "1.0.90.3389": "18",
    "1.0.89.28334": "17",
    "1.0.89.16451": "16",
    "1.0.89.6557": "15.1",
    "1.0.88.42253": "15",
    "1.0.87.55322": "14",
    "1.0.87.30122": "13",
    "1.0.87.7970": "12",
    "1.0.86.54938": "11.1",
    "1.0.86.43378": "11",
    "1.0.86.18082": "10",
    "1.0.85.48150": "9",
    "1.0.85.33923": "8",
    "1.0.85.25441": "7",
    "1.0.84.58490": "6",
    "1.0.84.34605": "5",
    "1.0.84.28561": "4",
    "1.0.84.10708": "3",
    "1.0.84.7390": "2",
    "1.0.84.4417": "1",
    "1.0.83.56686": "0"
  },
  "ZARO25": {
    "1.0.127.15348": "21",
    "1.0.127.1237": "20",
    "1.0.126.34552": "19",
    "1.0.125.50743": "18",
    "1.0.124.55145": "17",
    "1.0.124.14362": "16",
    "1.0.123.15528": "15",
    "1.0.122.42314": "14.1",
    "1.0.122.27667": "14",
    "1.0.121.45135": "13",
    "1.0.120.62184": "12",
    "1.0.120.39585": "11",
    "1.0.120.7387": "10",
    "1.0.119.18738": "9.1",
    "1.0.118.64604": "9",
    "1.0.118.36628": "8",
    "1.0.117.63822": "7",
    "1.0.117.47204": "6.1",
    "1.0.117.36387": "6",
    "1.0.117.17964": "5",
    "1.0.116.40849": "4",
    "1.0.116.27276": "3",
    "1.0.116.10209": "2",
    "1.0.116.295": "1",
    "1.0.115.53355": "0"
  },
  "zaro27Source": "https://liveeditor.tarsa.app/zaro27/version.json",
  "zaro27CheckedAt": "2026-10-28",
  "ZARO27": {
    "1.0.141.46637": "1.1.0",
    "1.0.141.12554": "1.0.4",
    "1.0.140.64835": "1.0.3",
    "1.0.140.62280": "1.0.2",
    "1.0.140.52122": "1.0.1",
    "1.0.140.25370": "1.0.0"
  }
})json";
}

}  // namespace kvn::discovery
