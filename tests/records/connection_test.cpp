// The connection record in its files and as a request value.
#include <gtest/gtest.h>

#include "json/value_reader.h"
#include "records/connection.h"
#include "records/json_files.h"
#include "support/temp_dir.h"

namespace kvn::records {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Checks the connection record on two roads: through a file on disk, and through an already parsed
// JSON value. Both readers share the same field rules, but the file reader adds a line and column
// to its messages and sees the raw text, while the value reader sees what parsing left. The table
// test writes each text to a file, reads it, then parses the same text and converts the value, so
// one row pins both outcomes.
TEST(Connection, WrittenLayoutAndRoundTrip) {
  TempDir dir;
  Connection c{"https://example.test/catalog", std::string(64, 'a')};
  ASSERT_TRUE(write_connection_json(dir / "catalog-connection.json", c));
  // The file keeps source before publicKey, with two-space indents and no final line break.
  EXPECT_EQ(read_file(dir / "catalog-connection.json"),
            "{\n  \"source\": \"https://example.test/catalog\",\n  \"publicKey\": \"" + std::string(64, 'a') + "\"\n}");
  auto back = read_connection_json(dir / "catalog-connection.json");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
  // As a value the keys come out in byte order, so publicKey precedes source here, unlike in the
  // file.
  EXPECT_EQ(json::write_value(connection_to_json_value(c)),
            "{\"publicKey\":\"" + std::string(64, 'a') + "\",\"source\":\"https://example.test/catalog\"}");
}

// An empty message means that road must succeed. A value_message of "(unparsable)" means the text
// must already fail in json::parse_value, so there is no value to convert.
struct Case {
  std::string text;
  std::string text_message;   // reading the file
  std::string value_message;  // reading the same JSON as a request value
};

TEST(Connection, ReadingOnBothRoads) {
  TempDir dir;
  // The roads part on two points. A repeated key is an error in the file, but after parsing a
  // single key remains and the value reads well. An extra array element is trailing text to the
  // file reader, reported at column 10 where "x" begins, while the value reader can count all 3
  // elements. Keys are case-sensitive: PublicKey is passed over as unknown, and publicKey is then
  // missing.
  const Case cases[] = {
      {R"({"source":"/srv/c","publicKey":"k","note":{"any":[1,2]}})", "", ""},
      {R"(["/srv/c","k"])", "", ""},
      {R"({"source":"","publicKey":""})", "", ""},
      {R"({"source":"/srv/c","PublicKey":"k"})", "missing field `publicKey` at line 1 column 35", "missing field `publicKey`"},
      {R"({})", "missing field `source` at line 1 column 2", "missing field `source`"},
      {R"({"publicKey":"k"})", "missing field `source` at line 1 column 17", "missing field `source`"},
      {R"({"source":null,"publicKey":"k"})", "invalid type: null, expected a string at line 1 column 14", "invalid type: null, expected a string"},
      {R"({"source":5,"publicKey":"k"})", "invalid type: integer `5`, expected a string at line 1 column 11", "invalid type: integer `5`, expected a string"},
      {R"({"source":"a","source":"a","publicKey":"k"})", "duplicate field `source` at line 1 column 22", ""},
      {R"({"source":"a","publicKey":"k","publicKey":"k"})", "duplicate field `publicKey` at line 1 column 41", ""},
      {R"([])", "invalid length 0, expected struct Connection with 2 elements at line 1 column 2", "invalid length 0, expected struct Connection with 2 elements"},
      {R"(["a"])", "invalid length 1, expected struct Connection with 2 elements at line 1 column 5", "invalid length 1, expected struct Connection with 2 elements"},
      {R"(["a","k","x"])", "trailing characters at line 1 column 10", "invalid length 3, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct Connection at line 1 column 4", "invalid type: null, expected struct Connection"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1", "(unparsable)"},
  };
  for (const auto& c : cases) {
    write_file(dir / "connection.json", c.text);
    auto from_file = read_connection_json(dir / "connection.json");
    if (c.text_message.empty()) EXPECT_TRUE(from_file) << c.text << ": " << from_file.error();
    else EXPECT_EQ(from_file ? "(no error)" : from_file.error(), c.text_message) << c.text;
    auto value = json::parse_value(c.text);
    // Without a value there is nothing to dereference below, so the row ends here once it is
    // confirmed as one that must not parse.
    if (!value) {
      EXPECT_EQ(c.value_message, "(unparsable)");
      continue;
    }
    auto from_value = connection_from_json_value(*value);
    if (c.value_message.empty()) EXPECT_TRUE(from_value) << c.text << ": " << from_value.error();
    else EXPECT_EQ(from_value ? "(no error)" : from_value.error(), c.value_message) << c.text;
  }
}

TEST(Connection, CloudSwitchFile) {
  TempDir dir;
  write_file(dir / "cloud-catalog.json", "true\n");
  EXPECT_EQ(read_json_bool_capped(dir / "cloud-catalog.json"), true);
  for (std::string bad : {"\"true\"", "1", "", "true true"}) {
    write_file(dir / "cloud-catalog.json", bad);
    // The check is on whether the read failed, not on the boolean read: a quoted word, a number,
    // an empty file and a second word after the first are all refused.
    EXPECT_FALSE(read_json_bool_capped(dir / "cloud-catalog.json")) << bad;
  }
}

}  // namespace
}  // namespace kvn::records
