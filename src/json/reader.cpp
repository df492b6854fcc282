// The pull reader: whitespace, strings with their escapes and UTF-8 check,
// number classing, containers with the nesting limit, the non-recursive
// skipper, and the message texts with their line and column.
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/text.h"
#include "json/utf8_scan.h"

namespace kvn::json {

namespace {

// Reads JSON from a byte range on demand: the caller looks ahead with peek, enters a container,
// and alternates next_key, colon and a value, or next_element and a value, until the call returns
// false. The methods share pos_, the next unread byte, depth_, the number of open containers, and
// first_, which says whether the next member may come without a comma. Values are decoded, skipped
// or returned as raw text. Errors are texts with a place, and after one pos_ may stand inside a
// broken value.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

// Only pointers into bytes are kept, so the input must outlive the reader and any view of it that
// next_key or raw_value returns.
TextReader::TextReader(std::string_view bytes, ReadOptions options)
    : begin_(bytes.data()), end_(bytes.data() + bytes.size()), options_(options) {}

#define KVN_SIZE() static_cast<std::size_t>(end_ - begin_)
#define KVN_AT_END() (pos_ >= KVN_SIZE())
// KVN_CUR has no bounds check of its own; use it only after KVN_AT_END has been tested or peek has
// found a value.
#define KVN_CUR() begin_[pos_]

// ---- places and messages ----

std::string TextReader::at(std::string_view message, std::size_t p) const {
  std::size_t size = KVN_SIZE();
  if (p > size) p = size;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < p; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, p - line_start);
}

// Gives the column of the last byte consumed, which suits a value that was read and then refused;
// syntax_error gives that of the byte at pos_, still unread.
std::string TextReader::data_error(std::string_view message) const { return at(message, pos_); }
std::string TextReader::syntax_error(std::string_view message) const { return at(message, pos_ + 1); }
std::string TextReader::eof_error(std::string_view message) const { return at(message, KVN_SIZE()); }

// ---- looking ahead ----

Next TextReader::peek() {
  while (!KVN_AT_END() && is_ws(KVN_CUR())) ++pos_;
  if (KVN_AT_END()) return Next::end;
  switch (KVN_CUR()) {
    case '{': return Next::object;
    case '[': return Next::array;
    case '"': return Next::string;
    case 't':
    case 'f': return Next::boolean;
    case 'n': return Next::null;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Next::number;
    default: return Next::other;
  }
}

char TextReader::peek_byte() {
  while (!KVN_AT_END() && is_ws(KVN_CUR())) ++pos_;
  // A NUL byte in the input looks the same as the end, so callers have to test KVN_AT_END to tell
  // them apart.
  return KVN_AT_END() ? '\0' : KVN_CUR();
}

// ---- containers ----

Status TextReader::enter(char open) {
  // The count includes the container about to open, so kMaxDepth levels are allowed and one more
  // is refused.
  if (depth_ + 1 > kMaxDepth) return fail(syntax_error("recursion limit exceeded"));
  (void)open;
  ++depth_;
  ++pos_;
  // The first member needs no comma. Closing a container sets the flag to false, because the
  // container around it has then just completed a member; that is why one flag serves all levels.
  first_ = true;
  return {};
}

Status TextReader::enter_object() {
  if (peek() != Next::object) return fail(invalid_type("a map"));
  return enter('{');
}

Status TextReader::enter_array() {
  if (peek() != Next::array) return fail(invalid_type("a sequence"));
  return enter('[');
}

// Returns false after consuming the closing brace, true with key set otherwise. The key is a view
// either of the input or of key_scratch_, and the latter is overwritten by the next key that takes
// the slow path, so copy it to keep it.
Result<bool> TextReader::next_key(std::string_view& key) {
  char c = peek_byte();
  if (KVN_AT_END()) return fail(eof_error(kEofObject));
  if (c == '}') {
    ++pos_;
    --depth_;
    first_ = false;
    return false;
  }
  if (!first_) {
    if (c != ',') return fail(syntax_error("expected `,` or `}`"));
    ++pos_;
    c = peek_byte();
    if (KVN_AT_END()) return fail(eof_error(kEofValue));
    if (c == '}') return fail(syntax_error("trailing comma"));
  }
  first_ = false;
  if (c != '"') return fail(syntax_error("key must be a string"));
  ++pos_;
  // Fast path: a key of plain ASCII without escapes is a view of the input.
  std::size_t start = pos_;
  std::size_t size = KVN_SIZE();
  std::size_t i = start;
  while (i < size && detail::kStringClass[static_cast<unsigned char>(begin_[i])] == 0) ++i;
  // If the scan stopped at anything but the closing quotation mark, pos_ still stands at the start
  // of the key, and parse_string_into decodes it from there.
  if (i < size && begin_[i] == '"') {
    key = std::string_view(begin_ + start, i - start);
    pos_ = i + 1;
  } else {
    KVN_TRY(parse_string_into(key_scratch_, true));
    key = key_scratch_;
  }
  while (!KVN_AT_END() && is_ws(KVN_CUR())) ++pos_;
  return true;
}

Status TextReader::colon() {
  char c = peek_byte();
  if (KVN_AT_END()) return fail(eof_error(kEofObject));
  if (c != ':') return fail(syntax_error("expected `:`"));
  ++pos_;
  return {};
}

// Returns true with pos_ at the first byte of the element, which the caller must then read or skip
// before calling again. The closing bracket is consumed and gives false.
Result<bool> TextReader::next_element() {
  char c = peek_byte();
  if (KVN_AT_END()) return fail(eof_error(kEofList));
  if (c == ']') {
    ++pos_;
    --depth_;
    first_ = false;
    return false;
  }
  if (!first_) {
    if (c != ',') return fail(syntax_error("expected `,` or `]`"));
    ++pos_;
    c = peek_byte();
    if (KVN_AT_END()) return fail(eof_error(kEofValue));
    if (c == ']') return fail(syntax_error("trailing comma"));
  }
  first_ = false;
  return true;
}

// For a caller that has read as many elements as it wants and allows no more. After a comma, a
// further element gives "trailing characters", placed at that element.
Status TextReader::end_fixed_array() {
  char c = peek_byte();
  if (KVN_AT_END()) return fail(eof_error(kEofList));
  if (c == ']') {
    ++pos_;
    --depth_;
    first_ = false;
    return {};
  }
  if (c == ',') {
    ++pos_;
    if (peek_byte() == ']' && !KVN_AT_END()) return fail(syntax_error("trailing comma"));
  }
  return fail(syntax_error("trailing characters"));
}

// ---- strings ----

// Reads the string body after the opening quotation mark up to and
// including the closing one; decodes into `out` when it is given.
Status TextReader::string_body(std::string* out, bool check_utf8) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(begin_);
  const auto* end = reinterpret_cast<const unsigned char*>(end_);
  std::size_t size = KVN_SIZE();
  while (true) {
    std::size_t run = pos_;
    while (pos_ < size && detail::kStringClass[bytes[pos_]] == 0) ++pos_;
    // Plain bytes are copied a run at a time; the class table stops the run at a quotation mark,
    // backslash, control character or non-ASCII byte.
    if (out && pos_ > run) out->append(begin_ + run, pos_ - run);
    if (pos_ >= size) return fail(eof_error(kEofString));
    switch (detail::kStringClass[bytes[pos_]]) {
      case 1:  // closing quotation mark
        ++pos_;
        return {};
      case 3:
        return fail(syntax_error(kControl));
      case 4: {
        if (!check_utf8) {
          if (out) out->push_back(begin_[pos_]);
          ++pos_;
          break;
        }
        std::size_t bad = 0;
        int length = detail::utf8_sequence(bytes + pos_, end, bad);
        // A negative length means the input ended inside the sequence, zero that the byte at
        // offset bad does not fit; the + 1 turns that offset into a column.
        if (length < 0) return fail(eof_error(kEofString));
        if (length == 0) return fail(at("invalid unicode code point", pos_ + bad + 1));
        if (out) out->append(begin_ + pos_, static_cast<std::size_t>(length));
        pos_ += static_cast<std::size_t>(length);
        break;
      }
      case 2:
        KVN_TRY(escape(out, check_utf8));
        break;
    }
  }
}

Result<std::uint32_t> TextReader::hex4() {
  std::uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    if (KVN_AT_END()) return fail(eof_error(kEofString));
    int h = core::hex_digit_value(KVN_CUR());
    if (h < 0) return fail(syntax_error("invalid escape"));
    value = (value << 4) | static_cast<std::uint32_t>(h);
    ++pos_;
  }
  return value;
}

// At the backslash.
Status TextReader::escape(std::string* out, bool check_surrogates) {
  ++pos_;
  if (KVN_AT_END()) return fail(eof_error(kEofString));
  char c = KVN_CUR();
  ++pos_;
  char decoded;
  switch (c) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': {
      KVN_ASSIGN_OR_RETURN(std::uint32_t unit, hex4());
      if (!check_surrogates) {
        // Units are not paired in this mode: each surrogate becomes U+FFFD by itself, so a valid
        // pair gives two of them.
        if (out) core::append_utf8(*out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        return {};
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(data_error("lone leading surrogate in hex escape"));
      // A high surrogate needs a second escape with a low one right behind it. D83D followed by
      // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (KVN_AT_END()) return fail(eof_error(kEofString));
        if (KVN_CUR() != '\\') return fail(syntax_error("unexpected end of hex escape"));
        ++pos_;
        if (KVN_AT_END()) return fail(eof_error(kEofString));
        if (KVN_CUR() != 'u') return fail(syntax_error("unexpected end of hex escape"));
        ++pos_;
        KVN_ASSIGN_OR_RETURN(std::uint32_t low, hex4());
        if (low < 0xDC00 || low > 0xDFFF) return fail(data_error("lone leading surrogate in hex escape"));
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out) core::append_utf8(*out, unit);
      return {};
    }
    default:
      return fail(data_error("invalid escape"));
  }
  if (out) out->push_back(decoded);
  return {};
}

// pos_ must already be past the opening quotation mark. On failure out holds what was decoded so
// far.
Status TextReader::parse_string_into(std::string& out, bool check_utf8) {
  out.clear();
  return string_body(&out, check_utf8);
}

Status TextReader::read_string(std::string& out, std::string_view expected) {
  if (peek() != Next::string) return fail(invalid_type(expected));
  ++pos_;
  return parse_string_into(out, true);
}

// ---- words ----

// At the first letter of true, false or null; `rest` is what follows it.
Status TextReader::parse_word(std::string_view rest) {
  // The byte after the word is not looked at: in truex the x is left for the next call to refuse.
  ++pos_;
  for (char expected : rest) {
    if (KVN_AT_END()) return fail(eof_error(kEofValue));
    if (KVN_CUR() != expected) return fail(syntax_error("expected ident"));
    ++pos_;
  }
  return {};
}

Result<bool> TextReader::read_bool(std::string_view expected) {
  Next next = peek();
  if (next == Next::boolean) {
    bool value = KVN_CUR() == 't';
    KVN_TRY(parse_word(value ? "rue" : "alse"));
    return value;
  }
  return fail(invalid_type(expected));
}

Result<bool> TextReader::take_null() {
  // On false only whitespace was consumed, so the caller can go on to read the value with another
  // method.
  if (peek() != Next::null) return false;
  KVN_TRY(parse_word("ull"));
  return true;
}

Status TextReader::read_null(std::string_view expected) {
  KVN_ASSIGN_OR_RETURN(bool is_null, take_null());
  if (!is_null) return fail(invalid_type(expected));
  return {};
}

// ---- numbers ----

// Checks the grammar of the number at the current place and moves past it.
// Tells where the integer digits are and whether a fraction or exponent came.
Status TextReader::scan_number(NumberShape& shape) {
  shape.start = pos_;
  shape.negative = false;
  shape.is_float = false;
  // Not checked for the end of input; callers arrive here with pos_ on a minus sign or digit.
  if (KVN_CUR() == '-') {
    shape.negative = true;
    ++pos_;
    if (KVN_AT_END()) return fail(eof_error(kEofValue));
  }
  shape.int_start = pos_;
  char c = KVN_CUR();
  // A zero ends the integer part, so 01 is refused here while 0.1 and 0e1 go on.
  if (c == '0') {
    ++pos_;
    if (!KVN_AT_END() && is_digit(KVN_CUR())) return fail(syntax_error("invalid number"));
  } else if (is_digit(c)) {
    while (!KVN_AT_END() && is_digit(KVN_CUR())) ++pos_;
  } else {
    return fail(syntax_error("invalid number"));
  }
  shape.int_end = pos_;
  if (!KVN_AT_END() && KVN_CUR() == '.') {
    shape.is_float = true;
    ++pos_;
    if (KVN_AT_END()) return fail(eof_error(kEofValue));
    if (!is_digit(KVN_CUR())) return fail(syntax_error("invalid number"));
    while (!KVN_AT_END() && is_digit(KVN_CUR())) ++pos_;
  }
  if (!KVN_AT_END() && (KVN_CUR() == 'e' || KVN_CUR() == 'E')) {
    shape.is_float = true;
    ++pos_;
    if (KVN_AT_END()) return fail(eof_error(kEofValue));
    if (KVN_CUR() == '+' || KVN_CUR() == '-') {
      ++pos_;
      if (KVN_AT_END()) return fail(eof_error(kEofValue));
    }
    if (!is_digit(KVN_CUR())) return fail(syntax_error("invalid number"));
    while (!KVN_AT_END() && is_digit(KVN_CUR())) ++pos_;
  }
  return {};
}

Result<Number> TextReader::parse_number() {
  NumberShape shape;
  KVN_TRY(scan_number(shape));
  Number n;
  if (!shape.is_float) {
    std::uint64_t value = 0;
    bool overflow = false;
    for (std::size_t i = shape.int_start; i < shape.int_end; ++i) {
      auto digit = static_cast<std::uint64_t>(begin_[i] - '0');
      // Tests value * 10 + digit against the maximum without computing it. With value
      // 1844674407370955161, digit 5 passes and reaches 18446744073709551615 exactly; digit 6
      // lowers the bound to 1844674407370955160, and the number becomes a double.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
        break;
      }
      value = value * 10 + digit;
    }
    if (!overflow) {
      if (!shape.negative) {
        n.cls = Number::Class::unsigned_int;
        n.u = value;
        return n;
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (value != 0 && value <= kMinMagnitude) {
        n.cls = Number::Class::signed_int;
        // 2^63 has no positive int64 counterpart to negate, so the minimum is written out.
        n.i = value == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
        return n;
      }
      // -0 and integers below -2^63 are floating point.
    }
  }
  n.cls = Number::Class::floating;
  const char* first = begin_ + shape.start;
  const char* last = begin_ + pos_;
  auto [ptr, ec] = std::from_chars(first, last, n.f);
  // from_chars reports too large and too small numbers alike and leaves n.f untouched, so the text
  // itself must tell which it was. 1e400 fails, -1e-400 becomes zero with the sign kept.
  if (ec == std::errc::result_out_of_range) {
    if (magnitude_above_one(shape)) return fail(data_error("number out of range"));
    n.f = shape.negative ? -0.0 : 0.0;  // too small for a double: it is zero
  } else if (ec != std::errc() || ptr != last) {
    return fail(data_error("invalid number"));
  }
  return n;
}

// Whether a number that a double cannot hold is too large (and not too small).
bool TextReader::magnitude_above_one(const NumberShape& shape) const {
  // Decimal exponent of the first significant digit, plus the written exponent.
  long long lead = 0;
  bool found = false;
  std::size_t i = shape.int_start;
  for (; i < shape.int_end; ++i) {
    if (begin_[i] != '0') {
      lead = static_cast<long long>(shape.int_end - i) - 1;
      found = true;
      break;
    }
  }
  std::size_t p = shape.int_end;
  if (p < pos_ && begin_[p] == '.') {
    ++p;
    long long k = 0;
    while (p < pos_ && is_digit(begin_[p])) {
      if (!found && begin_[p] != '0') {
        // In 0.001e400 the 1 is at k = 2, so lead is -3; with the exponent the sum is 397, above
        // zero and so too large.
        lead = -(k + 1);
        found = true;
      }
      ++k;
      ++p;
    }
  }
  long long exponent = 0;
  if (p < pos_ && (begin_[p] == 'e' || begin_[p] == 'E')) {
    ++p;
    bool negative = false;
    if (begin_[p] == '+' || begin_[p] == '-') negative = begin_[p++] == '-';
    while (p < pos_) {
      // Once the value reaches a billion, further digits are dropped, so a very long exponent
      // cannot overflow; it stays below ten billion, far beyond a double's range.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (begin_[p] - '0');
      ++p;
    }
    if (negative) exponent = -exponent;
  }
  return found && lead + exponent > 0;
}

Result<Number> TextReader::read_number(std::string_view expected) {
  if (peek() != Next::number) return fail(invalid_type(expected));
  return parse_number();
}

// ---- wrong kinds ----

std::string TextReader::invalid_type(std::string_view expected) {
  // For the failing path only: it consumes the scalar it finds, to quote it and to place the
  // message behind it. If that scalar is itself malformed, its own error is returned instead.
  // Arrays and objects are named without being read.
  std::string found;
  switch (peek()) {
    case Next::end:
      return eof_error(kEofValue);
    case Next::other:
      return syntax_error("expected value");
    case Next::null: {
      auto r = parse_word("ull");
      if (!r) return r.error();
      found = "null";
      break;
    }
    case Next::boolean: {
      bool value = KVN_CUR() == 't';
      auto r = parse_word(value ? "rue" : "alse");
      if (!r) return r.error();
      found = value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Next::number: {
      auto r = parse_number();
      if (!r) return r.error();
      found = found_number(*r);
      break;
    }
    case Next::string: {
      ++pos_;
      auto r = parse_string_into(string_scratch_, true);
      if (!r) return r.error();
      found = found_string(string_scratch_);
      break;
    }
    case Next::array:
      found = "sequence";
      break;
    case Next::object:
      found = "map";
      break;
  }
  return data_error(type_message(found, expected));
}

// ---- skipping ----

Status TextReader::skip_scalar(bool check_utf8) {
  // The caller has made sure that a byte is there. Strings are checked but not decoded, and
  // numbers only pass the grammar, so 1e999 is skipped without a range error.
  switch (KVN_CUR()) {
    case '"':
      ++pos_;
      return string_body(nullptr, check_utf8);
    case 't': return parse_word("rue");
    case 'f': return parse_word("alse");
    case 'n': return parse_word("ull");
    default: {
      if (KVN_CUR() != '-' && !is_digit(KVN_CUR())) return fail(syntax_error("expected value"));
      NumberShape shape;
      return scan_number(shape);
    }
  }
}

// Walks the nested value in one loop; each level costs one byte in open, not a stack frame, so the
// option can leave the depth unlimited. In [1,{}] the 1 is skipped, the comma leads to the empty
// object, which closes at once, and the last bracket brings depth_ back to base.
Status TextReader::skip_value() {
  const bool limit = options_.limit_skipped_depth;
  const bool check = options_.check_skipped_utf8;
  const std::size_t base = depth_;
  std::string open;  // one byte per open bracket: what closes it
  // Reads a key and its colon inside a skipped object, at the quotation mark.
  auto key_and_colon = [&]() -> Status {
    ++pos_;
    KVN_TRY(string_body(nullptr, check));
    return colon();
  };
  while (true) {
    // A value starts here.
    char c = peek_byte();
    if (KVN_AT_END()) return fail(eof_error(kEofValue));
    if (c == '{' || c == '[') {
      if (limit && depth_ + 1 > kMaxDepth) return fail(syntax_error("recursion limit exceeded"));
      ++depth_;
      ++pos_;
      open.push_back(c == '{' ? '}' : ']');
      char d = peek_byte();
      if (c == '{') {
        if (KVN_AT_END()) return fail(eof_error(kEofObject));
        if (d == '"') {
          KVN_TRY(key_and_colon());
          continue;
        }
        if (d != '}') return fail(syntax_error("key must be a string"));
      } else {
        if (KVN_AT_END()) return fail(eof_error(kEofList));
        if (d != ']') continue;
      }
      // An empty container: close it below.
      ++pos_;
      --depth_;
      open.pop_back();
    } else {
      KVN_TRY(skip_scalar(check));
    }
    // After a value: close what ends here, or go on to the next member.
    bool next_value = false;
    while (!next_value) {
      // Tested before looking further, so a scalar at the top returns at once and whitespace after
      // the value stays unread; raw_value relies on that.
      if (depth_ == base) {
        first_ = false;
        return {};
      }
      char close = open.back();
      char d = peek_byte();
      if (KVN_AT_END()) return fail(eof_error(close == '}' ? kEofObject : kEofList));
      if (d == close) {
        ++pos_;
        --depth_;
        open.pop_back();
        continue;
      }
      if (d != ',') return fail(syntax_error(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
      ++pos_;
      char e = peek_byte();
      if (KVN_AT_END()) return fail(eof_error(kEofValue));
      if (e == close) return fail(syntax_error("trailing comma"));
      if (close == '}') {
        if (e != '"') return fail(syntax_error("key must be a string"));
        KVN_TRY(key_and_colon());
      }
      next_value = true;
    }
  }
}

Result<std::string_view> TextReader::raw_value() {
  // Moves past leading whitespace first, so the view starts on the value's first byte. The text is
  // as written, escapes included.
  peek_byte();
  std::size_t start = pos_;
  KVN_TRY(skip_value());
  return std::string_view(begin_ + start, pos_ - start);
}

Status TextReader::finish() {
  peek_byte();
  if (!KVN_AT_END()) return fail(syntax_error("trailing characters"));
  return {};
}

#undef KVN_SIZE
#undef KVN_AT_END
#undef KVN_CUR

// ---- message pieces ----

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Gives the shortest digits that read back to the same double; these take at most 24 characters,
  // so the buffer is ample.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  auto e = text.find('e');
  if (e != std::string::npos) {
    // "1e+300" -> "1e300", "1e-07" -> "1e-7"
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  // Keeps a whole double apart from an integer in messages: 5 becomes 5.0. Texts with an exponent
  // have returned above.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string found_number(const Number& n) {
  switch (n.cls) {
    case Number::Class::unsigned_int: return fmt::format("integer `{}`", n.u);
    case Number::Class::signed_int: return fmt::format("integer `{}`", n.i);
    case Number::Class::floating: break;
  }
  return fmt::format("floating point `{}`", format_double(n.f));
}

std::string found_string(std::string_view text) {
  std::string out = "string \"";
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // below; as unsigned they pass through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04x}", c);
        else out.push_back(ch);
    }
  }
  out += '"';
  return out;
}

// Text without a place; invalid_type hands it to data_error, which appends line and column.
std::string type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string length_message(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}
std::string missing_field_message(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field_message(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

}  // namespace kvn::json
