// The pull reader over JSON text: one pass over a byte buffer, no
// intermediate value. Record readers (json/record.h) and the generic value
// builder (json/value_reader.h) are built on it; most code never touches it
// directly and calls json::read_text<T> instead.
//
// Every failure is one message that ends with " at line L column C". The
// place is a count p of bytes from the start of the input: for a syntax
// fault the bytes up to and including the byte that breaks the syntax (all
// of the input when it ends too early); for a data fault (wrong type, value
// out of range, length, missing or repeated key) the bytes consumed so far.
// The line is one more than the line feeds among those p bytes, the column
// the bytes after the last of them.
//
//   json::TextReader in(bytes);
//   KVN_TRY(in.enter_object());
//   std::string_view key;
//   while (true) {
//     KVN_ASSIGN_OR_RETURN(bool more, in.next_key(key));
//     if (!more) break;
//     KVN_TRY(in.colon());
//     if (key == "name") KVN_TRY(in.read_string(name)); else KVN_TRY(in.skip_value());
//   }
//   KVN_TRY(in.finish());   // only whitespace may follow the document
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kvn::json {

// Arrays and objects nested inside one another, the outermost counting as
// the first; the 128th level fails with "recursion limit exceeded".
inline constexpr std::size_t kMaxDepth = 127;

// Differences between the two families of records. The launcher's own
// records count the values of unknown keys towards the nesting limit and
// check their strings for UTF-8; the distribution records skip unknown
// values at any depth (one bit of memory per open bracket, no recursion)
// and do not look inside their strings.
struct ReadOptions {
  bool limit_skipped_depth = true;
  bool check_skipped_utf8 = true;
};
inline constexpr ReadOptions kLauncherRules{};
inline constexpr ReadOptions kDistributionRules{.limit_skipped_depth = false, .check_skipped_utf8 = false};

// A JSON number after classing: a literal without fraction and exponent is
// unsigned when it has no minus sign and fits 0..2^64-1, signed when it has
// a minus sign and fits -2^63..-1; everything else (fraction, exponent,
// beyond those ranges, -0) is floating point.
struct Number {
  enum class Class : std::uint8_t { unsigned_int, signed_int, floating };
  Class cls = Class::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// What the next value is, judged by its first byte.
enum class Next : std::uint8_t { object, array, string, number, boolean, null, end, other };

class TextReader {
 public:
  explicit TextReader(std::string_view bytes, ReadOptions options = {});

  const ReadOptions& options() const { return options_; }

  // Skips whitespace (space, tab, line feed, carriage return) and tells what
  // starts there, without consuming it. `other` covers bytes that cannot
  // start a value (and misspelt words starting with t, f, n count as their kind).
  Next peek();
  // The byte at the current place after whitespace, 0 at the end.
  char peek_byte();

  // Objects. enter_object consumes "{"; next_key then gives each key,
  // decoded, and skips the whitespace after it (true), or consumes "}"
  // (false). After a key call colon() and read or skip the value. The key
  // view stays valid until the next call on this reader.
  Status enter_object();
  Result<bool> next_key(std::string_view& key);
  Status colon();

  // Arrays. enter_array consumes "["; next_element tells whether an element
  // follows (true; read it next) or consumes "]" (false).
  Status enter_array();
  Result<bool> next_element();
  // Ends an array of fixed length that has had all its elements: "]" or
  // else "trailing comma" / "trailing characters" (an extra element).
  Status end_fixed_array();

  // Scalars; each first skips whitespace and checks the kind, giving
  // "invalid type: ..., expected <expected>" for another kind.
  Status read_string(std::string& out, std::string_view expected = "a string");
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Status read_null(std::string_view expected);
  Result<Number> read_number(std::string_view expected);
  // True and consumed when the next value is null; a word that starts with
  // n but is not null fails with "expected ident".
  Result<bool> take_null();

  // Reads over one value of any kind, checking that it is well formed.
  Status skip_value();
  // Skips one value and gives its exact bytes in the input.
  Result<std::string_view> raw_value();

  // The type message for the value at the current place, consuming it when
  // it is a scalar (its own syntax faults come first); an array or object is
  // not consumed.
  std::string invalid_type(std::string_view expected);

  // Only whitespace may remain: else "trailing characters".
  Status finish();

  // Messages with the place appended.
  std::string data_error(std::string_view message) const;     // consumed bytes
  std::string syntax_error(std::string_view message) const;   // including the next byte
  std::string eof_error(std::string_view message) const;      // all of the input

  std::size_t offset() const { return pos_; }
  std::size_t depth() const { return depth_; }
  std::string_view input() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }

 private:
  struct NumberShape {
    std::size_t start = 0, int_start = 0, int_end = 0;
    bool negative = false, is_float = false;
  };

  std::string at(std::string_view message, std::size_t p) const;
  Status enter(char open);
  Status string_body(std::string* out, bool check_utf8);
  Status escape(std::string* out, bool check_surrogates);
  Result<std::uint32_t> hex4();
  Status parse_string_into(std::string& out, bool check_utf8);
  Status scan_number(NumberShape& shape);
  Result<Number> parse_number();
  bool magnitude_above_one(const NumberShape& shape) const;
  Status parse_word(std::string_view rest);
  Status skip_scalar(bool check_utf8);

  const char* begin_;
  const char* end_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool first_ = false;  // right after "[" or "{": no comma before the first entry
  ReadOptions options_;
  std::string key_scratch_;
  std::string string_scratch_;
};

// The found text of a number ("integer `5`", "floating point `5.0`").
std::string found_number(const Number& n);
// The shortest decimal form of a double that reads back the same, always
// with a decimal point or an exponent: 5.0, -0.0, 2.5, 1e300.
std::string format_double(double value);
// "string \"...\"" with quotation marks, backslashes and control characters escaped.
std::string found_string(std::string_view text);

// Message forms shared by both roads.
std::string type_message(std::string_view found, std::string_view expected);
std::string value_message(std::string_view found, std::string_view expected);
std::string length_message(std::size_t count, std::string_view expected);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);

}  // namespace kvn::json
