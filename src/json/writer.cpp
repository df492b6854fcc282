// JSON text output with the escaping and layouts the launcher's files and
// replies use.
#include "json/writer.h"

#include <cmath>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/utf8_scan.h"

namespace kvn::json {

// Copies runs of plain bytes in one append and stops only at bytes that need an escape or a UTF-8
// check. Valid multi-byte sequences pass through unescaped, and invalid ones are replaced, so the
// output is valid UTF-8 whatever bytes `text` holds.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = bytes + text.size();
  std::size_t size = text.size();
  out.push_back('"');
  std::size_t i = 0;
  while (i < size) {
    std::size_t run = i;
    while (i < size && detail::kStringClass[bytes[i]] == 0) ++i;
    out.append(text.data() + run, i - run);
    if (i >= size) break;
    unsigned char c = bytes[i];
    switch (detail::kStringClass[c]) {
      case 1: out += "\\\""; ++i; break;
      case 2: out += "\\\\"; ++i; break;
      case 3:
        switch (c) {
          case '\b': out += "\\b"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\f': out += "\\f"; break;
          case '\r': out += "\\r"; break;
          default:
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
        ++i;
        break;
      default: {
        std::size_t bad = 0;
        int length = detail::utf8_sequence(bytes + i, end, bad);
        if (length > 0) {
          out.append(text.data() + i, static_cast<std::size_t>(length));
          i += static_cast<std::size_t>(length);
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
          // A sequence cut off by the end of the text uses up the rest; a byte that cannot start
          // one is skipped alone. Otherwise the skip stops before the offending byte, which is
          // then examined afresh: for E2 82 41, `bad` is 2, so one U+FFFD is written and the 41
          // stays as "A".
          i += length < 0 ? size - i : (bad == 0 ? 1 : bad);
        }
      }
    }
  }
  out.push_back('"');
}

void TextWriter::newline_indent(std::size_t level) {
  out_.push_back('\n');
  out_.append(level * 2, ' ');
}

// Writes the separator due before a key, an array element or an outermost value. `counts_` has one
// entry per open container, holding the items written so far. In {"a":1,"b":2} the key "a" raises
// the count from 0 to 1 without a comma, its value returns early through `after_key_`, and "b"
// finds 1 and writes the comma.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (style_ == Style::pretty) newline_indent(counts_.size());
}

void TextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

// Needs a matching begin_object, since it reads and pops the top count. Popping comes before
// indenting so that the brace lines up with the parent's level; an empty object stays {} even in
// pretty style.
void TextWriter::end_object() {
  std::uint32_t n = counts_.back();
  counts_.pop_back();
  if (style_ == Style::pretty && n > 0) newline_indent(counts_.size());
  out_.push_back('}');
}

void TextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void TextWriter::end_array() {
  std::uint32_t n = counts_.back();
  counts_.pop_back();
  if (style_ == Style::pretty && n > 0) newline_indent(counts_.size());
  out_.push_back(']');
}

// Inside an object, the key is what gets counted and separated; the flag set last makes the
// following value continue on the same line.
void TextWriter::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_.push_back(':');
  if (style_ == Style::pretty) out_.push_back(' ');
  after_key_ = true;
}

void TextWriter::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
}

void TextWriter::unsigned_int(std::uint64_t value) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void TextWriter::signed_int(std::int64_t value) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void TextWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::floating(double value) {
  before_value();
  // JSON has no form for NaN or the infinities.
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  out_ += format_double(value);
}

// The text is neither checked nor re-indented, so the caller must pass one complete JSON value.
void TextWriter::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

// Recurses once per nesting level, so stack use grows with the depth of `v`.
void TextWriter::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: null(); return;
    case T::boolean: boolean(v.get<bool>()); return;
    case T::number_integer: signed_int(v.get<std::int64_t>()); return;
    case T::number_unsigned: unsigned_int(v.get<std::uint64_t>()); return;
    case T::number_float: floating(v.get<double>()); return;
    case T::string: string(v.get_ref<const std::string&>()); return;
    // JSON has no binary type, so the bytes become an array of numbers from 0 to 255.
    case T::binary:
      begin_array();
      for (auto byte : v.get_binary()) unsigned_int(byte);
      end_array();
      return;
    case T::array:
      begin_array();
      for (const auto& element : v) value(element);
      end_array();
      return;
    case T::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      end_object();
      return;
  }
}

std::string write_value(const nlohmann::json& value, Style style) {
  std::string out;
  // The writer appends to `out` as it goes, so no closing step is needed before returning it.
  TextWriter w(out, style);
  w.value(value);
  return out;
}

}  // namespace kvn::json
