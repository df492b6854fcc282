// The credential's plain text, its reply value and the protected byte files.
#include <gtest/gtest.h>

#include "json/value_reader.h"
#include "records/credential.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::records {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Checks the credential's JSON text and the byte files that hold protected data as arrays of
// numbers. Credentials are written, read back and compared, then a table sends each faulty or
// borderline text through both the text reader and the value reader. The byte files make the same
// round trip on disk, followed by contents that must be refused with an exact message.
TEST(Credential, PlainTextHasAllFourKeysInOrder) {
  Credential c{std::string(64, 't'), 1700000000, "", ""};
  EXPECT_EQ(credential_to_plain_json(c),
            "{\"token\":\"" + std::string(64, 't') + "\",\"expiresAt\":1700000000,\"requestId\":\"\",\"verifier\":\"\"}");
  // token and expiresAt are required, though an empty token and a zero time are accepted. The
  // other two default to empty strings, and writing the record again puts all four keys in the
  // text.
  auto only_two = credential_from_plain_json(R"({"token":"","expiresAt":0})");
  ASSERT_TRUE(only_two) << only_two.error();
  EXPECT_EQ(only_two->request_id, "");
  EXPECT_EQ(credential_to_plain_json(*only_two), R"({"token":"","expiresAt":0,"requestId":"","verifier":""})");
  // The largest u64, 2^64 - 1, must survive both directions without passing through a signed or
  // floating type.
  auto max = credential_from_plain_json(R"({"token":"x","expiresAt":18446744073709551615,"requestId":"r","verifier":"v"})");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->expires_at, 18446744073709551615ull);
  EXPECT_THAT(credential_from_plain_json(credential_to_plain_json(*max)), SucceedsWith(*max));
}

TEST(Credential, ReadingFaults) {
  struct Case {
    std::string text, text_message, value_message;
  };
  // The text message carries a position and the value message does not; "(no error)" marks a road
  // that must succeed. A whole amount in floating form, such as 1.7e9, is still refused for
  // expiresAt. An array may stop after the two required elements, so ["t",1] reads while ["t"]
  // fails. The repeated token is an error only to the text reader, as parsing keeps one key.
  const Case cases[] = {
      {R"(7)", "invalid type: integer `7`, expected struct Credential at line 1 column 1", "invalid type: integer `7`, expected struct Credential"},
      {R"({"expiresAt":1})", "missing field `token` at line 1 column 15", "missing field `token`"},
      {R"({"token":"t"})", "missing field `expiresAt` at line 1 column 13", "missing field `expiresAt`"},
      {R"({"token":null,"expiresAt":1})", "invalid type: null, expected a string at line 1 column 13", "invalid type: null, expected a string"},
      {R"({"token":"t","expiresAt":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 27", "invalid value: integer `-1`, expected u64"},
      {R"({"token":"t","expiresAt":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 28", "invalid type: floating point `1.5`, expected u64"},
      {R"({"token":"t","expiresAt":1.7e9})", "invalid type: floating point `1.7e9`, expected u64 at line 1 column 30", "invalid type: floating point `1.7e9`, expected u64"},
      {R"({"token":"t","expiresAt":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 28", "invalid type: string \"1\", expected u64"},
      {R"({"token":"t","token":"t","expiresAt":1})", "duplicate field `token` at line 1 column 20", "(no error)"},
      {R"([])", "invalid length 0, expected struct Credential with 4 elements at line 1 column 2", "invalid length 0, expected struct Credential with 4 elements"},
      {R"(["t"])", "invalid length 1, expected struct Credential with 4 elements at line 1 column 5", "invalid length 1, expected struct Credential with 4 elements"},
      {R"(["t",1])", "(no error)", "(no error)"},
      {R"(["t",1,"r","v","x"])", "trailing characters at line 1 column 16", "invalid length 5, expected fewer elements in array"},
      {R"({"token":"t","expiresAt":1,"session":{"user":"x"}})", "(no error)", "(no error)"},
  };
  for (const auto& c : cases) {
    auto t = credential_from_plain_json(c.text);
    EXPECT_EQ(t ? "(no error)" : t.error(), c.text_message) << c.text;
    // The parse result is dereferenced unchecked, so every text in the table has to be well-formed
    // JSON, even where its content is wrong for a credential.
    auto v = credential_from_json_value(*json::parse_value(c.text));
    EXPECT_EQ(v ? "(no error)" : v.error(), c.value_message) << c.text;
  }
}

TEST(Credential, ProtectedBytesFiles) {
  TempDir dir;
  // 0 and 255 are the ends of the u8 range, and 127 is the largest value that also fits a signed
  // byte.
  std::vector<std::uint8_t> bytes = {0, 1, 127, 255};
  ASSERT_TRUE(write_protected_bytes_json(dir / "player-session.dpapi", bytes));
  EXPECT_EQ(read_file(dir / "player-session.dpapi"), "[\n  0,\n  1,\n  127,\n  255\n]");
  auto back = read_protected_bytes_json(dir / "player-session.dpapi");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, bytes);
  ASSERT_TRUE(write_protected_bytes_json(dir / "empty.dpapi", {}));
  // An empty array is written on one line, without the line breaks that a filled one gets.
  EXPECT_EQ(read_file(dir / "empty.dpapi"), "[]");

  struct Case {
    std::string text, message;
  };
  const Case bad[] = {
      {"[1, 256]", "invalid value: integer `256`, expected u8 at line 1 column 7"},
      {"[-1]", "invalid value: integer `-1`, expected u8 at line 1 column 3"},
      {"[3.5]", "invalid type: floating point `3.5`, expected u8 at line 1 column 4"},
      {"[3.0]", "invalid type: floating point `3.0`, expected u8 at line 1 column 4"},
      {"[\"1\"]", "invalid type: string \"1\", expected u8 at line 1 column 4"},
      {"{\"a\":1}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"\n  {}", "invalid type: map, expected a sequence at line 2 column 2"},
  };
  for (const auto& c : bad) {
    write_file(dir / "bad.dpapi", c.text);
    auto r = read_protected_bytes_json(dir / "bad.dpapi");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
}  // namespace kvn::records
