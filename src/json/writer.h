// JSON text output. TextWriter appends compact or pretty JSON to a string;
// records use it to write their keys in declared order (json/record.h), and
// write_value writes a generic value with its object keys in ascending byte
// order (the order nlohmann::json keeps them in).
//
// Strings: the quotation mark and the backslash get a backslash; U+0008,
// U+0009, U+000A, U+000C, U+000D are written \b \t \n \f \r; other
// characters below U+0020 as \u00 and two lower-case hex digits; everything
// else (the solidus, U+007F, all non-ASCII) as itself. Bytes that are not
// UTF-8 are written as U+FFFD so the output is always valid JSON.
//
// Pretty layout: two spaces per level, each member or element on its own
// line, ": " after a key, "{}" and "[]" for empty containers, no line break
// after the document.
//
//   std::string text;
//   json::TextWriter w(text, json::Style::pretty);
//   w.begin_object();
//   w.key("source");  w.string(c.source);
//   w.end_object();
//
//   std::string reply = json::write_value(value);   // compact
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvn::json {

enum class Style : std::uint8_t { compact, pretty };

class TextWriter {
 public:
  explicit TextWriter(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // An object member's key; the member's value follows.
  void key(std::string_view name);

  void string(std::string_view text);
  void unsigned_int(std::uint64_t value);
  void signed_int(std::int64_t value);
  void boolean(bool value);
  void null();
  // A finite double in its shortest form (5.0, 2.5, 1e300); null otherwise.
  void floating(double value);
  // Text that is already JSON, written as it stands.
  void raw(std::string_view json_text);
  // A generic value; objects in the value's (ascending byte) key order.
  void value(const nlohmann::json& value);

 private:
  void before_value();
  void newline_indent(std::size_t level);

  std::string& out_;
  Style style_;
  bool after_key_ = false;
  std::vector<std::uint32_t> counts_;  // members written per open container
};

// Appends the JSON string form of `text` (with quotation marks).
void append_quoted(std::string& out, std::string_view text);

// A generic value as JSON text, object keys in ascending byte order.
std::string write_value(const nlohmann::json& value, Style style = Style::compact);

}  // namespace kvn::json
