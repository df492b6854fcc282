// Output of generic values and strings: escapes, non-ASCII, layouts.
#include <gtest/gtest.h>

#include "json/value_reader.h"
#include "json/writer.h"

namespace kvn::json {
namespace {

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xD0\x96 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xD0\x96 \xF0\x9F\x98\x80\""},
      {"bad\xFF!", "\"bad\xEF\xBF\xBD!\""},
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriter, ValuesInKeyOrderCompactAndPretty) {
  auto v = parse_value(R"({"b":[1,-2,2.5,true,null,{}],"a":{"y":[],"x":"\u00e9"},"c":1e300})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(write_value(*v), "{\"a\":{\"x\":\"\xC3\xA9\",\"y\":[]},\"b\":[1,-2,2.5,true,null,{}],\"c\":1e300}");
  EXPECT_EQ(write_value(*v, Style::pretty),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": \"\xC3\xA9\",\n"
            "    \"y\": []\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5,\n"
            "    true,\n"
            "    null,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": 1e300\n"
            "}");
  EXPECT_EQ(write_value(nlohmann::json::object(), Style::pretty), "{}");
  EXPECT_EQ(write_value(true, Style::pretty), "true");
  EXPECT_EQ(write_value(nlohmann::json(5.0)), "5.0");
  EXPECT_EQ(write_value(nlohmann::json(-0.0)), "-0.0");
}

TEST(JsonWriter, WrittenValuesReadBackEqual) {
  auto v = parse_value(R"({"k":["\u0000\u001f\"\\/",18446744073709551615,-9223372036854775808,0.1,{"n":null}]})");
  ASSERT_TRUE(v) << v.error();
  for (Style style : {Style::compact, Style::pretty}) {
    auto back = parse_value(write_value(*v, style));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *v);
  }
}

}  // namespace
}  // namespace kvn::json
