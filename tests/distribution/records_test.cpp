// The distribution records on their roads: golden written shapes, the
// reading faults of each record, round trips through an installed payload,
// and the value form used for equality.
#include <gtest/gtest.h>

#include <string>

#include "distribution/catalog.h"
#include "distribution/installed.h"
#include "distribution/release.h"
#include "json/value_reader.h"
#include "json/writer.h"

namespace kvn::distribution {
namespace {

const std::string kMinimal =
    R"({"id":"0b7c5b8e-0000-4000-8000-000000000001","projectId":"proj","buildId":"0b7c5b8e-0000-4000-8000-0000000000b1",)"
    R"("title":"Лига \"Про\"","description":"line\nnext","version":"1.2","author":"Ann","category":"main",)"
    R"("sortOrder":-3,"coverDataUrl":null,"archive":"releases/a.zip","archiveBytes":1099511627776,)"
    R"("sha256":"aa","manifestSha256":"bb","game":"ZARO26","liveEditorVersion":"26.1.0","titleUpdate":null})";

const std::string kDefaultChanges =
    R"({"fromVersion":"","compared":false,"notes":[],"snapshot":null,"liveEditor":null,"titleUpdate":null,)"
    R"("clubsUpdated":0,"transferCount":0,"transfers":[],"managerCount":0,"managers":[],"leaguesAdded":[],)"
    R"("leaguesRemoved":[],"teamsAddedCount":0,"teamsAdded":[],"teamsRemovedCount":0,"teamsRemoved":[]})";

Release minimal_release() {
  Release r;
  r.id = "0b7c5b8e-0000-4000-8000-000000000001";
  r.project_id = "proj";
  r.build_id = "0b7c5b8e-0000-4000-8000-0000000000b1";
  r.title = "Лига \"Про\"";
  r.description = "line\nnext";
  r.version = "1.2";
  r.author = "Ann";
  r.category = "main";
  r.sort_order = -3;
  r.archive = "releases/a.zip";
  r.archive_bytes = 1099511627776ull;
  r.sha256 = "aa";
  r.manifest_sha256 = "bb";
  r.game = "ZARO26";
  r.live_editor_version = "26.1.0";
  return r;
}

// A release text with one member replaced (or removed when `value` is empty).
std::string with_member(const std::string& key, const std::string& value) {
  // Find the member by key in the minimal text; a key it lacks is appended.
  const std::string marker = "\"" + key + "\":";
  std::string body = kMinimal.substr(1, kMinimal.size() - 2);
  auto at = body.find(marker);
  if (at == std::string::npos) return value.empty() ? kMinimal : "{" + body + ",\"" + key + "\":" + value + "}";
  auto end = at + marker.size();
  json::TextReader in(std::string_view(body).substr(end));
  if (!in.skip_value()) return "";
  std::string before = body.substr(0, at);
  std::string after = body.substr(end + in.offset());
  if (value.empty()) {
    if (!after.empty() && after[0] == ',') after.erase(0, 1);
    else if (!before.empty() && before.back() == ',') before.pop_back();
    return "{" + before + after + "}";
  }
  return "{" + before + marker + value + after + "}";
}

std::string read_error(const std::string& text) {
  json::TextReader in(text, json::kDistributionRules);
  auto r = release_from_json(in);
  if (r && in.finish()) return "(no error)";
  return r ? "(trailing)" : r.error();
}

std::string value_error(const std::string& text) {
  auto v = json::parse_value(text);
  if (!v) return "(unparsable) " + v.error();
  auto r = release_from_json_value(*v);
  return r ? "(no error)" : r.error();
}

TEST(DistributionRelease, GoldenTextWithAndWithoutOptionalMembers) {
  Release r = minimal_release();
  std::string out;
  append_release_json(out, r);
  EXPECT_EQ(out, kMinimal);  // 17 keys, nulls written, no snapshot or changes

  r.cover_data_url = "data:image/png;base64,AA==";
  r.title_update = "TU5";
  r.snapshot = "2025-01";
  r.changes = ReleaseChanges{};
  out.clear();
  append_release_json(out, r);
  std::string full = kMinimal.substr(0, kMinimal.size() - 1);
  full.replace(full.find("\"coverDataUrl\":null"), 19, "\"coverDataUrl\":\"data:image/png;base64,AA==\"");
  full.replace(full.find("\"titleUpdate\":null"), 18, "\"titleUpdate\":\"TU5\"");
  full += ",\"snapshot\":\"2025-01\",\"changes\":" + kDefaultChanges + "}";
  EXPECT_EQ(out, full);

  // 18 keys: snapshot without changes.
  r.changes.reset();
  auto value = write_release_json(r);
  EXPECT_EQ(value.size(), 18u);
  EXPECT_TRUE(value.contains("snapshot"));
  EXPECT_FALSE(value.contains("changes"));
}

TEST(DistributionRelease, ValueFormListsKeysInByteOrder) {
  Release r = minimal_release();
  r.snapshot = "s";
  r.changes = ReleaseChanges{};
  std::string text = json::write_value(release_to_json_value(r));
  std::string keys;
  auto v = json::parse_value(text);
  ASSERT_TRUE(v);
  for (auto it = v->begin(); it != v->end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys,
            "archive archiveBytes author buildId category changes coverDataUrl description game id "
            "liveEditorVersion manifestSha256 projectId sha256 snapshot sortOrder title titleUpdate version ");
  EXPECT_EQ((*v)["sortOrder"], -1 * 3);
  EXPECT_EQ((*v)["archiveBytes"].get<std::uint64_t>(), 1099511627776ull);
  EXPECT_TRUE((*v)["coverDataUrl"].is_null());
  EXPECT_EQ((*v)["changes"].size(), 17u);
}

TEST(DistributionRelease, ReadsAndWritesBackTheSame) {
  json::TextReader in(kMinimal, json::kDistributionRules);
  auto r = release_from_json(in);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, minimal_release());
  EXPECT_FALSE(r->cover_data_url);
  EXPECT_FALSE(r->snapshot);
  // Keys in another order read the same; unknown keys are dropped on writing.
  std::string shuffled = R"({"zz":{"deep":[[[]]]},)" + json::write_value(*json::parse_value(kMinimal)).substr(1);
  json::TextReader in2(shuffled, json::kDistributionRules);
  auto r2 = release_from_json(in2);
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(*r2, *r);
  // Null snapshot and changes are none and not written; an empty snapshot text is kept.
  auto nulls = json::parse_value(with_member("snapshot", "null"));
  ASSERT_TRUE(nulls);
  (*nulls)["changes"] = nullptr;
  auto r3 = release_from_json_value(*nulls);
  ASSERT_TRUE(r3) << r3.error();
  EXPECT_FALSE(r3->snapshot);
  EXPECT_FALSE(r3->changes);
  auto empty_snapshot = release_from_json_value(*json::parse_value(with_member("snapshot", "\"\"")));
  ASSERT_TRUE(empty_snapshot);
  EXPECT_EQ(empty_snapshot->snapshot, "");
  std::string out;
  append_release_json(out, *empty_snapshot);
  EXPECT_NE(out.find(",\"snapshot\":\"\"}"), std::string::npos);
}

struct FaultCase {
  std::string text;
  std::string text_message;
  std::string value_message;
};

TEST(DistributionRelease, ReadingFaults) {
  std::string positional17 =
      R"(["i","p","b","t","d","v","a","main",1,null,"a.zip",5,"s","m","ZARO26","le",null)";
  const FaultCase cases[] = {
      {with_member("id", ""), "missing field `id` at line 1 column " + std::to_string(with_member("id", "").size()), "missing field `id`"},
      {"{\"ID\":\"x\",\"Id\":\"y\"}", "missing field `id` at line 1 column 19", "missing field `id`"},
      {"{}", "missing field `id` at line 1 column 2", "missing field `id`"},
      {with_member("liveEditorVersion", ""), "missing field `liveEditorVersion` at line 1 column " + std::to_string(with_member("liveEditorVersion", "").size()), "missing field `liveEditorVersion`"},
      {with_member("id", "5"), "invalid type: integer `5`, expected a string at line 1 column 7", "invalid type: integer `5`, expected a string"},
      {with_member("sortOrder", "2147483648"), "", "invalid value: integer `2147483648`, expected i32"},
      {with_member("sortOrder", "-2147483648"), "(no error)", "(no error)"},
      {with_member("sortOrder", "2147483647"), "(no error)", "(no error)"},
      {with_member("sortOrder", "-0"), "", "invalid type: floating point `-0.0`, expected i32"},
      {with_member("sortOrder", "5.0"), "", "invalid type: floating point `5.0`, expected i32"},
      {with_member("sortOrder", "1e2"), "", "invalid type: floating point `100.0`, expected i32"},
      {with_member("archiveBytes", "0"), "(no error)", "(no error)"},
      {with_member("archiveBytes", "18446744073709551615"), "(no error)", "(no error)"},
      {with_member("archiveBytes", "18446744073709551616"), "", "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {with_member("coverDataUrl", "nul"), "expected ident at line 1 column 253", "(unparsable) "},
      {with_member("changes", "{\"notes\":null}"), "", "invalid type: null, expected a sequence"},
      {with_member("changes", "{\"fromVersion\":null}"), "", "invalid type: null, expected a string"},
      {with_member("changes", "{\"clubsUpdated\":-1}"), "", "invalid value: integer `-1`, expected u32"},
      {with_member("changes", "{\"clubsUpdated\":4294967296}"), "", "invalid value: integer `4294967296`, expected u32"},
      {with_member("changes", "{\"clubsUpdated\":3.0}"), "", "invalid type: floating point `3.0`, expected u32"},
      {with_member("changes", "{\"clubsUpdated\":\"3\"}"), "", "invalid type: string \"3\", expected u32"},
      {with_member("changes", "{\"clubsUpdated\":4294967295}"), "(no error)", "(no error)"},
      {with_member("changes", "{\"notes\":[\"a\",1]}"), "", "invalid type: integer `1`, expected a string"},
      {with_member("changes", "{\"managers\":[{\"from\":\"a\",\"to\":\"b\"}]}"), "", "missing field `team`"},
      {with_member("changes", "{\"transfers\":[{}]}"), "", "missing field `player`"},
      {with_member("changes", "{\"transfers\":[{\"player\":\"p\"}]}"), "", "missing field `rating`"},
      {with_member("changes", "{\"transfers\":[[\"p\",80]]}"), "", "invalid length 2, expected struct TransferChange with 4 elements"},
      {with_member("changes", "{\"transfers\":[[\"p\",80,null,\"Club\"]]}"), "(no error)", "(no error)"},
      {with_member("changes", "{\"transfers\":[{\"player\":\"p\",\"rating\":-1}]}"), "", "invalid value: integer `-1`, expected u32"},
      {with_member("changes", "{\"liveEditor\":[\"1\"]}"), "", "invalid length 1, expected struct ValueChange with 2 elements"},
      {with_member("changes", "{\"liveEditor\":[null,null]}"), "(no error)", "(no error)"},
      {with_member("changes", "[\"v\"]"), "(no error)", "(no error)"},
      {with_member("changes", "[]"), "(no error)", "(no error)"},
      {with_member("changes", "[\"\",false,[],null,null,null,0,0,[],0,[],[],[],0,[],0,[],1]"), "trailing characters at line 1 column 477", "invalid length 18, expected fewer elements in array"},
      {with_member("changes", "{\"zz\":1,\"teamsAdded\":[\"t\"]}"), "(no error)", "(no error)"},
      {"\"{}\"", "invalid type: string \"{}\", expected struct Release at line 1 column 4", "invalid type: string \"{}\", expected struct Release"},
      {"null", "invalid type: null, expected struct Release at line 1 column 4", "invalid type: null, expected struct Release"},
      // positional
      {positional17 + "]", "(no error)", "(no error)"},
      {positional17 + ",null]", "(no error)", "(no error)"},
      {positional17 + ",\"s\",{}]", "(no error)", "(no error)"},
      {R"(["i","p","b","t","d","v","a","main",1,null,"a.zip",5,"s","m","ZARO26","le"])",
       "invalid length 16, expected struct Release with 19 elements at line 1 column 75",
       "invalid length 16, expected struct Release with 19 elements"},
      {positional17 + ",null,null,1]", "trailing characters at line 1 column 91", "invalid length 20, expected fewer elements in array"},
      {positional17 + ",null,null,]", "trailing comma at line 1 column 91", "(unparsable) trailing comma at line 1 column 91"},
  };
  for (const auto& c : cases) {
    std::string got_text = read_error(c.text);
    if (c.text_message.empty()) {
      // Same message as the value road, with the place appended.
      EXPECT_TRUE(got_text.starts_with(c.value_message + " at line 1 column ")) << c.text << "\n  got " << got_text;
    } else {
      EXPECT_EQ(got_text, c.text_message) << c.text;
    }
    if (c.value_message == "(unparsable) ") {
      EXPECT_TRUE(value_error(c.text).starts_with("(unparsable) expected ident")) << c.text;
    } else {
      EXPECT_EQ(value_error(c.text), c.value_message) << c.text;
    }
  }
}

TEST(DistributionRelease, RepeatedKeysFailOnlyInText) {
  std::string twice = "{\"id\":\"a\",\"id\":\"a\"," + kMinimal.substr(kMinimal.find("\"projectId\""));
  EXPECT_EQ(read_error(twice), "duplicate field `id` at line 1 column 14");
  EXPECT_EQ(value_error(twice), "(no error)");
}

TEST(DistributionRelease, ChangesWrittenInFullAndEqualityByValue) {
  auto read = release_from_json_value(*json::parse_value(with_member(
      "changes", R"({"snapshot":{},"transferCount":120,"transfers":[{"player":"P","rating":80,"to":"C"},["Q",70,"A",null]]})")));
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->changes);
  ASSERT_TRUE(read->changes->snapshot);
  EXPECT_FALSE(read->changes->snapshot->from);
  EXPECT_FALSE(read->changes->live_editor);
  EXPECT_EQ(read->changes->transfer_count, 120u);
  std::string out;
  append_release_json(out, *read);
  EXPECT_NE(out.find(R"("changes":{"fromVersion":"","compared":false,"notes":[],"snapshot":{"from":null,"to":null},"liveEditor":null,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("transfers":[{"player":"P","rating":80,"from":null,"to":"C"},{"player":"Q","rating":70,"from":"A","to":null}])"), std::string::npos) << out;

  Release other = *read;
  EXPECT_EQ(write_release_json(other), write_release_json(*read));
  other.changes->transfers[1].rating = 71;
  EXPECT_NE(write_release_json(other), write_release_json(*read));
  EXPECT_NE(other, *read);
  Release without = *read;
  without.changes.reset();
  EXPECT_NE(write_release_json(without), write_release_json(*read));
}

TEST(DistributionCatalog, SignedCatalogReading) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {R"({"payload":"p","signature":"s","extra":{"a":[1]}})", ""},
      {"\n\n {\"payload\":\"p\",\"signature\":\"s\"}\r\n\t", ""},
      {R"(["p","s"])", ""},
      {R"({})", "missing field `payload` at line 1 column 2"},
      {R"({"payload":"p"})", "missing field `signature` at line 1 column 15"},
      {R"({"signature":"s"})", "missing field `payload` at line 1 column 17"},
      {R"({"payload":"p","payload":"p"})", "duplicate field `payload` at line 1 column 24"},
      {R"(["p"])", "invalid length 1, expected struct SignedCatalog with 2 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct SignedCatalog with 2 elements at line 1 column 2"},
      {R"(["p","s","x"])", "trailing characters at line 1 column 10"},
      {R"({"payload":{"schemaVersion":1},"signature":"s"})", "invalid type: map, expected a string at line 1 column 11"},
      {R"({"payload":null,"signature":"s"})", "invalid type: null, expected a string at line 1 column 15"},
      {"\xEF\xBB\xBF{\"payload\":\"p\",\"signature\":\"s\"}", "expected value at line 1 column 1"},
      {R"({"payload":"p","signature":"s"}{})", "trailing characters at line 1 column 32"},
      {"{\"payload\":\"\xC3\",\"signature\":\"s\"}", "invalid unicode code point at line 1 column 14"},
      {"{\"k\xFF\":1,\"payload\":\"p\",\"signature\":\"s\"}", "invalid unicode code point at line 1 column 4"},
      {"{\"x\":\"\xFF\",\"payload\":\"p\",\"signature\":\"s\"}", ""},  // a skipped value is not looked into
  };
  for (const auto& c : cases) {
    auto r = signed_catalog_from_json(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

TEST(DistributionCatalog, SignedCatalogFromValue) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {R"({"payload":"p","signature":"s","x":1})", ""},
      {R"(["p","s"])", ""},
      {R"({"payload":"p"})", "missing field `signature`"},
      {R"({})", "missing field `payload`"},
      {R"(["p"])", "invalid length 1, expected struct SignedCatalog with 2 elements"},
      {R"(["p","s","t"])", "invalid length 3, expected fewer elements in array"},
      {R"({"payload":5,"signature":"s"})", "invalid type: integer `5`, expected a string"},
      {R"(null)", "invalid type: null, expected struct SignedCatalog"},
      {R"(true)", "invalid type: boolean `true`, expected struct SignedCatalog"},
  };
  for (const auto& c : cases) {
    auto r = signed_catalog_from_json_value(*json::parse_value(c.text));
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

TEST(DistributionCatalog, CatalogReading) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {R"({"schemaVersion":1,"releases":[]})", ""},
      {R"({"schemaVersion":7,"releases":[]})", ""},
      {R"([1,[]])", ""},
      {R"({})", "missing field `schemaVersion` at line 1 column 2"},
      {R"({"releases":[]})", "missing field `schemaVersion` at line 1 column 15"},
      {R"({"schemaVersion":1})", "missing field `releases` at line 1 column 19"},
      {R"({"schemaVersion":-1,"releases":[]})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"schemaVersion":1.5,"releases":[]})", "invalid type: floating point `1.5`, expected u32 at line 1 column 20"},
      {R"({"schemaVersion":"1","releases":[]})", "invalid type: string \"1\", expected u32 at line 1 column 20"},
      {R"({"schemaVersion":1,"releases":null})", "invalid type: null, expected a sequence at line 1 column 34"},
      {R"([1])", "invalid length 1, expected struct Catalog with 2 elements at line 1 column 3"},
      {"{\"schemaVersion\":1,\"releases\":[" + kMinimal + "," + with_member("id", "") + "]}",
       "missing field `id` at line 1 column " + std::to_string(31 + kMinimal.size() + 1 + with_member("id", "").size())},
  };
  for (const auto& c : cases) {
    auto r = catalog_from_json(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.message);
    }
  }
  auto two = catalog_from_json("{\"schemaVersion\":1,\"releases\":[" + kMinimal + "," + kMinimal + "]}");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->releases.size(), 2u);
  EXPECT_EQ(two->releases[1], minimal_release());
}

Installed sample_installed() {
  Installed in;
  in.release = minimal_release();
  in.directory = "/home/u/Mods/releases/0b7c5b8e-0000-4000-8000-000000000001/0b7c5b8e-0000-4000-8000-0000000000b1";
  in.public_key = std::string(64, 'a');
  in.signed_catalog.payload = R"({"schemaVersion":1,"releases":[]})";
  in.signed_catalog.signature = std::string(128, 'f');
  return in;
}

TEST(DistributionInstalled, GoldenPayloadText) {
  Installed in = sample_installed();
  std::string text = write_installed_record(in);
  EXPECT_EQ(text, "{\"release\":" + kMinimal + ",\"directory\":\"" + in.directory + "\",\"publicKey\":\"" +
                      in.public_key + "\",\"signedCatalog\":{\"payload\":\"{\\\"schemaVersion\\\":1,\\\"releases\\\":[]}\",\"signature\":\"" +
                      in.signed_catalog.signature + "\"}}");
  EXPECT_EQ(write_installed_json(in), text);
  // The members the library's SQL reads sit where it looks for them.
  auto v = json::parse_value(text);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["publicKey"], in.public_key);
  EXPECT_EQ((*v)["release"]["projectId"], "proj");
  EXPECT_EQ((*v)["release"]["game"], "ZARO26");
  auto back = installed_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, in);
}

TEST(DistributionInstalled, PayloadSurvivesAStoreAndReadByteForByte) {
  // The catalog.json used escapes that the writer does not use.
  std::string file = R"({"payload":"{\"a\":\"x\/y \u00e9 \ud83d\ude00\",\"t\":\"\t\"}","signature":"s"})";
  auto envelope = signed_catalog_from_json(file);
  ASSERT_TRUE(envelope) << envelope.error();
  EXPECT_EQ(envelope->payload, "{\"a\":\"x/y \xC3\xA9 \xF0\x9F\x98\x80\",\"t\":\"\t\"}");
  Installed in = sample_installed();
  in.signed_catalog = *envelope;
  std::string stored = write_installed_json(in);
  EXPECT_EQ(stored.find(' ', stored.find("\"signedCatalog\"")), stored.find("x/y ") + 3);  // only spaces inside strings
  auto back = installed_from_json(stored);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->signed_catalog.payload, envelope->payload);
  EXPECT_EQ(write_installed_json(*back), stored);
}

TEST(DistributionInstalled, ReadingFaults) {
  std::string good = write_installed_json(sample_installed());
  auto v = *json::parse_value(good);
  auto text_of = [](const nlohmann::json& value) { return json::write_value(value); };
  struct Case {
    std::string text, starts_with;
  };
  nlohmann::json no_directory = v;
  no_directory.erase("directory");
  nlohmann::json release_as_string = v;
  release_as_string["release"] = kMinimal;
  nlohmann::json null_catalog = v;
  null_catalog["signedCatalog"] = nullptr;
  nlohmann::json null_key = v;
  null_key["publicKey"] = nullptr;
  nlohmann::json no_id = v;
  no_id["release"].erase("id");
  nlohmann::json extra = v;
  extra["zzz"] = {{"deep", {1, 2}}};
  const Case cases[] = {
      {text_of(v), ""},  // keys in byte order, not declared order
      {text_of(extra), ""},
      {text_of(no_directory), "missing field `directory` at line 1 column "},
      {"{}", "missing field `release` at line 1 column 2"},
      {text_of(release_as_string), "invalid type: string \"{\\\"id\\\""},
      {text_of(null_catalog), "invalid type: null, expected struct SignedCatalog at line 1 column "},
      {text_of(null_key), "invalid type: null, expected a string at line 1 column "},
      {text_of(no_id), "missing field `id` at line 1 column "},
      {good + " \n", ""},
      {good + "x", "trailing characters at line 1 column " + std::to_string(good.size() + 1)},
      {"[" + kMinimal + ",\"d\",\"k\"]", "invalid length 3, expected struct Installed with 4 elements at line 1 column "},
  };
  for (const auto& c : cases) {
    auto r = installed_from_json(c.text);
    if (c.starts_with.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().starts_with(c.starts_with)) << r.error();
    }
  }
  auto extra_read = installed_from_json(text_of(extra));
  ASSERT_TRUE(extra_read);
  EXPECT_EQ(write_installed_json(*extra_read).find("zzz"), std::string::npos);
}

TEST(DistributionInstalled, UnknownValuesAreSkippedAtAnyDepth) {
  std::string good = write_installed_json(sample_installed());
  std::string deep = "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "," + good.substr(1);
  auto r = installed_from_json(deep);
  ASSERT_TRUE(r) << r.error();
}

}  // namespace
}  // namespace kvn::distribution
