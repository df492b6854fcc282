// The record rules on a small test record, on both roads: key order,
// unknown keys, duplicates, missing fields, positional arrays, field kinds
// and their messages, and the value road against the text road.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/record.h"

namespace kvn::json::testing_records {

struct Part {
  std::string name;
  std::optional<std::string> note;
  // Memberwise equality is needed by the comparison of Sample, whose vector of parts compares
  // element by element.
  bool operator==(const Part&) const = default;
};

// Overloads of json_record differ only in their tag type. Because Part is a template argument of
// the tag, argument-dependent lookup can find this function in its own namespace. The order of the
// fields matters: it is the order of the positional form, so ["m","x"] sets name and then note,
// and also the order in which write_text puts the keys.
constexpr auto json_record(Tag<Part>) {
  return record<Part>("Part", required("name", &Part::name), optional("note", &Part::note));
}

// id is required; count has a default of its own; label is optional as a
// key but holds its place in the positional form; the rest may be left off.
struct Sample {
  std::string id;
  // The initialiser is the default: when the key is absent, the member keeps the 7. A default of
  // zero could not be told from a member that was merely cleared.
  std::uint32_t count = 7;
  std::optional<std::string> label;
  std::vector<Part> parts;
  bool flag = false;
  bool operator==(const Sample&) const = default;
};

// An object without id fails, and the other keys may be absent. In the positional form an array
// may stop after label but not before it: ["a",1,null] is accepted and leaves parts and flag at
// their defaults, while ["a",1] is refused for its length. Adding or moving a field changes the
// meaning of positions and the "5 elements" in the expected messages.
constexpr auto json_record(Tag<Sample>) {
  return record<Sample>("Sample",
                        required("id", &Sample::id),
                        optional("count", &Sample::count),
                        optional_key("label", &Sample::label),
                        optional("parts", &Sample::parts),
                        optional("flag", &Sample::flag));
}

// One member for each integer kind under test. All of them are optional, so a document can name a
// single key and put just that kind to the test.
struct Numbers {
  std::uint8_t u8 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
};

constexpr auto json_record(Tag<Numbers>) {
  return record<Numbers>("Numbers", optional("u8", &Numbers::u8), optional("u32", &Numbers::u32),
                         optional("u64", &Numbers::u64), optional("i32", &Numbers::i32),
                         optional("i64", &Numbers::i64));
}

// Members whose JSON form is not a plain scalar or record: a pair is an array of two, raw keeps
// source text, and any holds a generic value. The two optionals differ when written: an empty part
// becomes null, while an empty gone leaves out its key.
struct Shapes {
  std::map<std::string, std::pair<std::string, std::int64_t>> fields;
  std::unordered_map<std::string, std::uint8_t> small;
  RawJson raw;
  nlohmann::json any;
  std::optional<Part> part;
  std::optional<std::string> gone;
};

constexpr auto json_record(Tag<Shapes>) {
  return record<Shapes>("Shapes", optional("fields", &Shapes::fields), optional("small", &Shapes::small),
                        optional("raw", &Shapes::raw), optional("any", &Shapes::any),
                        optional("part", &Shapes::part), optional("gone", &Shapes::gone).omitted_when_none());
}

// A record of the distribution family: unknown values skipped at any depth.
struct Loose {
  std::string id;
};
// The rules belong to the record's description, so read_text<Loose> skips unknown values at any
// depth without the caller asking for it.
constexpr auto json_record(Tag<Loose>) {
  return record<Loose>("Loose", required("id", &Loose::id)).rules(kDistributionRules);
}

}  // namespace kvn::json::testing_records

namespace kvn::json {
namespace {

using namespace testing_records;

// Reads straight from the text, so messages carry a line and column. Success gives a fixed text
// that the tables can compare like any other result.
template <class T>
std::string text_error(std::string_view text) {
  auto r = read_text<T>(text);
  return r ? std::string("(no error)") : r.error();
}

// Parses to a generic value first and reads the record from that. The "(unparsable)" prefix tells
// a syntax fault, which still has its place, from a record fault, which has none because the value
// does not keep source positions.
template <class T>
std::string value_error(std::string_view text) {
  auto v = parse_value(text);
  if (!v) return "(unparsable) " + v.error();
  auto r = read_value<T>(*v);
  return r ? std::string("(no error)") : r.error();
}

TEST(JsonRecord, KeysInAnyOrderReadTheSame) {
  auto a = read_text<Sample>(R"({"id":"x","count":3,"label":"L","parts":[{"name":"p"}],"flag":true})");
  auto b = read_text<Sample>(R"({"flag":true,"parts":[{"name":"p"}],"label":"L","count":3,"id":"x"})");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->count, 3u);
  EXPECT_EQ(a->parts.at(0).name, "p");
}

TEST(JsonRecord, AbsentKeysTakeTheirDefaults) {
  // An empty string satisfies the required id; what counts is that the key is present.
  auto s = read_text<Sample>(R"({"id":""})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->count, 7u);
  EXPECT_FALSE(s->label);
  EXPECT_TRUE(s->parts.empty());
  auto nulled = read_text<Sample>(R"({"id":"a","label":null})");
  ASSERT_TRUE(nulled);
  // For an optional string, null and an absent key give the same empty result.
  EXPECT_FALSE(nulled->label);
}

TEST(JsonRecord, UnknownKeysAreSkippedWithTheirValues) {
  // Keys match by exact case, so ID and Id are unknown here. If they were taken for id, the number
  // and the object would fail as wrong types, or the key would count as repeated.
  std::string deep = R"({"ID":1,"x":[[[{"y":[1,{"z":null,"w":"\u00e9"}]}]]],"id":"a","Id":{}})";
  auto s = read_text<Sample>(deep);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->id, "a");
  // The skipped value still counts towards the nesting limit ...
  std::string too_deep = R"({"id":"a","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  // The text before the brackets is 14 bytes long, and the record's own brace is the first level.
  // The 127th bracket therefore opens level 128, at column 14 + 127 = 141. One bracket fewer
  // passes.
  EXPECT_EQ(text_error<Sample>(too_deep), "recursion limit exceeded at line 1 column 141");
  std::string deep_enough = R"({"id":"a","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(text_error<Sample>(deep_enough), "(no error)");
  // ... except for the records that skip at any depth.
  std::string very_deep = R"({"x":)" + std::string(10000, '[') + std::string(10000, ']') + R"(,"id":"a"})";
  // The deep value comes before id, so the reader must also find its way back to the record's
  // level to read the required field.
  EXPECT_EQ(text_error<Loose>(very_deep), "(no error)");
  // A malformed skipped value fails the read.
  EXPECT_EQ(text_error<Sample>(R"({"id":"a","x":bare})"), "expected value at line 1 column 15");
  EXPECT_EQ(text_error<Sample>(R"({"id":"a","x":[trux]})"), "expected ident at line 1 column 19");
  EXPECT_EQ(text_error<Loose>(R"({"id":"a","x":[{"k" 1}]})"), "expected `:` at line 1 column 21");
  // After a comma, a closing brace inside an array is reported as a missing value. The trailing
  // comma message is for the matching bracket, as in [1,].
  EXPECT_EQ(text_error<Sample>(R"({"id":"a","x":[1,}]})"), "expected value at line 1 column 18");
}

// The two messages are kept apart because the roads may differ by more than the place: a repeated
// key is a fault in text but can be no error at all in a parsed value.
struct RuleCase {
  std::string text;
  std::string text_message;   // reading the text
  std::string value_message;  // reading the same document as a parsed value
};

TEST(JsonRecord, FaultsOnBothRoads) {
  // A wrong scalar is reported at its last byte, since it has to be read to be named: {"id":5}
  // gives column 7. A wrong array or object is reported before it opens, so {"id":[1]} gives
  // column 6, the colon. "Invalid value" means an integer that does not fit, such as 4294967296
  // for u32; "invalid type" means another kind, such as 2.0. For a sixth element the text road
  // stops where the array should have closed, while the value road knows the full length and
  // reports 6. Strings are escaped again in messages.
  const RuleCase cases[] = {
      // the value must be an object or an array
      {"null", "invalid type: null, expected struct Sample at line 1 column 4", "invalid type: null, expected struct Sample"},
      {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3", "invalid type: string \"x\", expected struct Sample"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1", "invalid type: integer `5`, expected struct Sample"},
      // missing required field: after the closing brace
      {"{}", "missing field `id` at line 1 column 2", "missing field `id`"},
      {"{\"count\":1}", "missing field `id` at line 1 column 11", "missing field `id`"},
      {"{\n\"count\": 1\n}", "missing field `id` at line 3 column 1", "missing field `id`"},
      // duplicate: up to the repeated key and the whitespace after it
      {"{\"id\":\"a\",\"id\":\"a\"}", "duplicate field `id` at line 1 column 14", "(no error)"},
      {"{\"id\":\"a\",\"id\" :1}", "duplicate field `id` at line 1 column 15", "invalid type: integer `1`, expected a string"},
      {"{\"label\":null,\"label\":\"x\",\"id\":\"a\"}", "duplicate field `label` at line 1 column 21", "(no error)"},
      // wrong types: up to the end of a scalar, before an array or object
      {"{\"id\":5}", "invalid type: integer `5`, expected a string at line 1 column 7", "invalid type: integer `5`, expected a string"},
      {"{\"id\":null}", "invalid type: null, expected a string at line 1 column 10", "invalid type: null, expected a string"},
      {"{\"id\":[1]}", "invalid type: sequence, expected a string at line 1 column 6", "invalid type: sequence, expected a string"},
      {"{\"id\":{}}", "invalid type: map, expected a string at line 1 column 6", "invalid type: map, expected a string"},
      {"{\"id\":true}", "invalid type: boolean `true`, expected a string at line 1 column 10", "invalid type: boolean `true`, expected a string"},
      {"{\"id\":\"a\",\"flag\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 18", "invalid type: integer `1`, expected a boolean"},
      {"{\"id\":\"a\",\"flag\":null}", "invalid type: null, expected a boolean at line 1 column 21", "invalid type: null, expected a boolean"},
      {"{\"id\":\"a\",\"parts\":null}", "invalid type: null, expected a sequence at line 1 column 22", "invalid type: null, expected a sequence"},
      {"{\"id\":\"a\",\"parts\":[{}]}", "missing field `name` at line 1 column 21", "missing field `name`"},
      {"{\"id\":\"a\",\"parts\":[{\"name\":\"p\"},7]}", "invalid type: integer `7`, expected struct Part at line 1 column 33", "invalid type: integer `7`, expected struct Part"},
      {"{\"id\":\"a\",\"count\":\"3\"}", "invalid type: string \"3\", expected u32 at line 1 column 21", "invalid type: string \"3\", expected u32"},
      {"{\"id\":\"a\",\"count\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 28", "invalid value: integer `4294967296`, expected u32"},
      {"{\"id\":\"a\",\"count\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 20", "invalid value: integer `-1`, expected u32"},
      {"{\"id\":\"a\",\"count\":2.0}", "invalid type: floating point `2.0`, expected u32 at line 1 column 21", "invalid type: floating point `2.0`, expected u32"},
      {"{\"id\":\"a\\\"b\\n\",\"count\":\"\"}", "invalid type: string \"\", expected u32 at line 1 column 25", "invalid type: string \"\", expected u32"},
      {"{\"id\":\"q\\\"\\\\\\t\"  ,\"flag\":\"q\\\"\\\\\\t\"}", "invalid type: string \"q\\\"\\\\\\t\", expected a boolean at line 1 column 34", "invalid type: string \"q\\\"\\\\\\t\", expected a boolean"},
      // positional form
      {"[]", "invalid length 0, expected struct Sample with 5 elements at line 1 column 2", "invalid length 0, expected struct Sample with 5 elements"},
      {"[\"a\",1]", "invalid length 2, expected struct Sample with 5 elements at line 1 column 7", "invalid length 2, expected struct Sample with 5 elements"},
      {"[\"a\",1,null]", "(no error)", "(no error)"},
      {"[\"a\",1,null,[],true]", "(no error)", "(no error)"},
      {"[\"a\",1,null,[],true,0]", "trailing characters at line 1 column 21", "invalid length 6, expected fewer elements in array"},
      {"[\"a\",1,null,[],true,]", "trailing comma at line 1 column 21", "(unparsable) trailing comma at line 1 column 21"},
      {"[\"a\",1,null,[],true}", "trailing characters at line 1 column 20", "(unparsable) expected `,` or `]` at line 1 column 20"},
      {"[\"a\",\"1\"]", "invalid type: string \"1\", expected u32 at line 1 column 8", "invalid type: string \"1\", expected u32"},
      {"[\"a\",1,null,[[\"p\"]]]", "(no error)", "(no error)"},
      {"[\"a\",1,null,[[]]]", "invalid length 0, expected struct Part with 2 elements at line 1 column 15", "invalid length 0, expected struct Part with 2 elements"},
      // syntax inside a field
      {"{\"id\":nul}", "expected ident at line 1 column 10", "(unparsable) expected ident at line 1 column 10"},
      {"{\"id\":\"a\",\"label\":nulx}", "expected ident at line 1 column 22", "(unparsable) expected ident at line 1 column 22"},
      {"{\"id\":x}", "expected value at line 1 column 7", "(unparsable) expected value at line 1 column 7"},
      {"{\"id\":", "EOF while parsing a value at line 1 column 6", "(unparsable) EOF while parsing a value at line 1 column 6"},
      {"{\"id\":\"a\"} x", "trailing characters at line 1 column 12", "(unparsable) trailing characters at line 1 column 12"},
      {"", "EOF while parsing a value at line 1 column 0", "(unparsable) EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Sample>(c.text), c.text_message) << "text: " << c.text;
    // The same input goes down both roads, so every row also records where they agree.
    EXPECT_EQ(value_error<Sample>(c.text), c.value_message) << "value: " << c.text;
  }
}

TEST(JsonRecord, ValueRoadSeesTheLastOfARepeatedKey) {
  // The repeat is settled while parsing, so by the time the record is read there is one id left
  // and no duplicate to report.
  auto v = parse_value(R"({"id":"first","id":"last"})");
  ASSERT_TRUE(v);
  auto s = read_value<Sample>(*v);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->id, "last");
}

TEST(JsonRecord, TextAndValueRoadsGiveTheSameRecord) {
  // The inputs mix the two forms: keyed parts beside positional ones, positional records that stop
  // early, an unknown key, escapes, and blanks around the document.
  const std::string inputs[] = {
      R"({"id":"a"})",
      R"({"id":"a","count":0,"label":"\u00e9\/","parts":[{"name":"n","note":null},["m","x"]],"flag":true,"zz":[1]})",
      R"(["b",4294967295,"l",[["p",null]]])",
      R"(  ["c",0,null]  )",
  };
  for (const auto& text : inputs) {
    auto from_text = read_text<Sample>(text);
    auto value = parse_value(text);
    // Each result is asserted before it is dereferenced, and a failure ends the whole test, not
    // just this round of the loop.
    ASSERT_TRUE(from_text) << from_text.error();
    ASSERT_TRUE(value) << value.error();
    auto from_value = read_value<Sample>(*value);
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_text, *from_value) << text;
  }
}

struct IntCase {
  std::string field;
  // Pasted into the document as it stands, so a row can also hold a quoted string or null to check
  // a wrong type.
  std::string number;
  std::string message;  // empty: accepted
};

TEST(JsonRecord, IntegerKindsAtTheirBoundaries) {
  // Which message appears depends on the number's class before its range. 9223372036854775808
  // still fits an unsigned integer, so i64 calls it an invalid value; -9223372036854775809 fits no
  // integer class, has become a double, and is an invalid type. For the same reason u64 refuses
  // 1e2, 5.0 and -0, though they are whole numbers.
  const IntCase cases[] = {
      {"u8", "255", ""},
      {"u8", "256", "invalid value: integer `256`, expected u8"},
      {"u8", "-1", "invalid value: integer `-1`, expected u8"},
      {"u32", "4294967295", ""},
      {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u64", "0", ""},
      {"u64", "18446744073709551615", ""},
      {"u64", "18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"u64", "-9223372036854775809", "invalid type: floating point `-9223372036854775808.0`, expected u64"},
      {"u64", "1e2", "invalid type: floating point `100.0`, expected u64"},
      {"u64", "5.0", "invalid type: floating point `5.0`, expected u64"},
      {"u64", "-0", "invalid type: floating point `-0.0`, expected u64"},
      {"i32", "2147483647", ""},
      {"i32", "-2147483648", ""},
      {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"i64", "9223372036854775807", ""},
      {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", "-9223372036854775808", ""},
      {"i64", "-9223372036854775809", "invalid type: floating point `-9223372036854775808.0`, expected i64"},
      {"i64", "1.5", "invalid type: floating point `1.5`, expected i64"},
      {"i64", "\"1\"", "invalid type: string \"1\", expected i64"},
      {"i64", "null", "invalid type: null, expected i64"},
  };
  for (const auto& c : cases) {
    std::string text = "{\"" + c.field + "\":" + c.number + "}";
    // The number ends just before the closing brace, so its last byte is at the text's size less
    // one: {"u8":256} is 10 bytes long and the fault is at column 9.
    std::string at = " at line 1 column " + std::to_string(text.size() - 1);
    EXPECT_EQ(text_error<Numbers>(text), c.message.empty() ? "(no error)" : c.message + at) << text;
    EXPECT_EQ(value_error<Numbers>(text), c.message.empty() ? "(no error)" : c.message) << text;
  }
  // The accepted rows above show only that no error came back. Here the stored values are checked
  // at both 64-bit extremes, where a detour through a double would lose digits.
  auto n = read_text<Numbers>(R"({"u64":18446744073709551615,"i64":-9223372036854775808,"i32":-5})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->u64, 18446744073709551615ull);
  EXPECT_EQ(n->i64, INT64_MIN);
  EXPECT_EQ(n->i32, -5);
}

TEST(JsonRecord, MapsPairsAndGenericMembers) {
  // The keys a and k are repeated on purpose: in a map the later entry wins, whereas a repeated
  // field name of a record is a fault on the text road.
  std::string text =
      R"({"fields":{"a":["x",-1],"b":["y",20080101],"a":["z",0]},"small":{"k":1,"k":2},)"
      R"("raw":{ "b" : [1, 2.50] },"any":{"z":1,"a":[true]},"part":null})";
  auto s = read_text<Shapes>(text);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->fields.size(), 2u);
  EXPECT_EQ(s->fields.at("a"), std::make_pair(std::string("z"), std::int64_t{0}));  // last one kept
  EXPECT_EQ(s->small.at("k"), 2);
  // The text starts at the value's own brace and keeps its inner blanks and the 2.50, which a
  // rewritten number would lose.
  EXPECT_EQ(s->raw.text, R"({ "b" : [1, 2.50] })");
  EXPECT_EQ(s->any["a"][0], true);
  EXPECT_FALSE(s->part);
  // The pair's own length rules.
  EXPECT_EQ(text_error<Shapes>(R"({"fields":{"a":[]}})"), "invalid length 0, expected a tuple of size 2 at line 1 column 17");
  EXPECT_EQ(text_error<Shapes>(R"({"fields":{"a":["x"]}})"), "invalid length 1, expected a tuple of size 2 at line 1 column 20");
  // The text road has its two elements and finds more at the 2, byte 23. The value road can count
  // the array first, so the same document gives a length of 3 there.
  EXPECT_EQ(text_error<Shapes>(R"({"fields":{"a":["x",1,2]}})"), "trailing characters at line 1 column 23");
  EXPECT_EQ(value_error<Shapes>(R"({"fields":{"a":["x",1,2]}})"), "invalid length 3, expected fewer elements in array");
  // As with records, a value of the wrong shape is reported before it opens: column 15 is the
  // colon after the key.
  EXPECT_EQ(text_error<Shapes>(R"({"fields":{"a":{"x":1}}})"), "invalid type: map, expected a tuple of size 2 at line 1 column 15");
  EXPECT_EQ(text_error<Shapes>(R"({"fields":{"a":["x",0.0]}})"), "invalid type: floating point `0.0`, expected i64 at line 1 column 23");
  EXPECT_EQ(text_error<Shapes>(R"({"fields":[]})"), "invalid type: sequence, expected a map at line 1 column 10");
}

TEST(JsonRecord, WritersKeepDeclaredOrderAndTheValueFormSortsKeys) {
  Sample s;
  s.id = "i\"d";
  s.count = 3;
  s.parts = {Part{"p", std::nullopt}, Part{"q", "n"}};
  // Empty and default members are written out too, label as null and flag as false, so a reader of
  // the output need not know the defaults.
  EXPECT_EQ(write_text(s),
            R"({"id":"i\"d","count":3,"label":null,"parts":[{"name":"p","note":null},{"name":"q","note":"n"}],"flag":false})");
  // The generic value holds its object keys sorted, so count comes first and the declared order is
  // lost. Compare text from the two writers as JSON, not byte by byte.
  EXPECT_EQ(write_value(to_value(s)),
            R"({"count":3,"flag":false,"id":"i\"d","label":null,"parts":[{"name":"p","note":null},{"name":"q","note":"n"}]})");
  EXPECT_EQ(write_text(Part{"p", "n"}, Style::pretty), "{\n  \"name\": \"p\",\n  \"note\": \"n\"\n}");

  Shapes shapes;
  shapes.fields["f"] = {"name", -3};
  shapes.raw.text = "[1, 2]";
  // The raw text is copied as it stands, which is why [1, 2] keeps its blank amid compact output.
  // An empty part is written as null, but gone is absent because it is marked omitted_when_none().
  EXPECT_EQ(write_text(shapes), R"({"fields":{"f":["name",-3]},"small":{},"raw":[1, 2],"any":null,"part":null})");
  shapes.gone = "here";
  // Once it holds a value, gone appears like any other member.
  EXPECT_EQ(to_value(shapes)["gone"], "here");
  // What is written reads back the same.
  auto back = read_text<Sample>(write_text(s));
  ASSERT_TRUE(back) << back.error();
  // The round trip passes through an escaped quote, a null label and both states of a part's note.
  EXPECT_EQ(*back, s);
}

TEST(JsonRecord, ReadingAtAPlaceInsideALargerDocument) {
  std::string text = R"([{"name":"a"}, {"name":"b","note":"n"}])";
  TextReader in(text);
  // Steps past the opening bracket, which has to happen before the first next_element().
  ASSERT_TRUE(in.enter_array());
  std::vector<Part> parts;
  while (true) {
    auto more = in.next_element();
    // A syntax fault and the end of the array are separate outcomes: the result itself tells
    // whether reading failed, and the bool inside tells whether another element follows.
    ASSERT_TRUE(more) << more.error();
    if (!*more) break;
    // Fills the new element in place and leaves the reader just after that object, ready for the
    // next_element() of the next round. Nothing checks for the end of the document here, since
    // more of the array may follow.
    ASSERT_TRUE(read_from(in, parts.emplace_back()));
  }
  // The check for leftover text is made once, by the caller, after the closing bracket has been
  // taken.
  EXPECT_TRUE(in.finish());
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].note, "n");
}

}  // namespace
}  // namespace kvn::json
