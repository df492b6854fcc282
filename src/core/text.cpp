/*
 * Checks, encodes, cuts up and changes the letter case of text held as bytes. The ASCII case
 * functions leave bytes from 0x80 up alone, so UTF-8 sequences pass through them whole. The
 * Unicode functions test is_ascii first and answer from plain loops when they can; otherwise the
 * text goes to UTF-16, through ICU and back to UTF-8. The hexadecimal readers share
 * hex_digit_value, whose -1 is how they notice a bad digit.
 */
#include "core/text.h"

#include <unicode/utf16.h>

#include "core/icu_api.h"

namespace kvn::core {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    char32_t cp;
    // C0 and C1 could only begin an overlong two-byte form, and F5 upward lies past U+10FFFF, so
    // both fall through to the refusal together with a stray continuation byte (0x80 to 0xBF).
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte counts among the bytes left, so a three-byte character needs end - p to be at
    // least 3. This check must come before the loop, which reads p[1] to p[extra].
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The lead byte alone can't rule these out: E0 80 80 decodes to 0, below the three-byte
    // minimum, and F4 90 80 80 decodes to 0x110000, just past the last code point.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    p += extra + 1;
  }
  return true;
}

// U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC. A
// surrogate would be encoded the same way, giving bytes that is_valid_utf8 refuses.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  // Empty text has an even length and yields an empty vector, which callers must tell apart from
  // nullopt.
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_digit_value(text[2 * i]);
    int lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

bool is_hex_of_length(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (hex_digit_value(c) < 0) return false;
  return true;
}

// The pieces point into the caller's text, which must outlive them. A separator at the very end
// leaves start equal to the size, where substr is still valid and gives the empty last piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> split_lines(std::string_view text, UnfinishedLine last) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const bool finished = end != std::string_view::npos;
    // One carriage return goes at most. "a\r\nb\r" gives "a" and "b", or "a" and "b\r" when the
    // last one is to be kept.
    if (line.ends_with('\r') && (finished || last == UnfinishedLine::drop_carriage_return)) line.remove_suffix(1);
    lines.push_back(line);
    if (!finished) break;
    start = end + 1;
  }
  return lines;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares without building lowered copies. Letters outside ASCII must match byte for byte, so É
// and é differ here.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ASCII texts, the usual path and name, are handled here without ICU, with
// the same results: under the root locale only A-Z and a-z change case
// among them, and only tab, line feed, vertical tab, form feed, carriage
// return and space are white space. A process that meets only ASCII texts
// never loads ICU.
namespace {

bool is_ascii_white_space(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string unicode_lower(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_lower(utf8);
  std::string out;
  icu_append_utf8(out, icu_case_mapped(icu_utf16(utf8), IcuCase::lower));
  return out;
}

std::string unicode_upper(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  std::string out;
  icu_append_utf8(out, icu_case_mapped(icu_utf16(utf8), IcuCase::upper));
  return out;
}

bool is_unicode_white_space(char32_t c) {
  if (c < 0x80) return is_ascii_white_space(c);
  return icu_api().is_white_space(static_cast<UChar32>(c));
}

std::string unicode_trim(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::size_t start = 0, end = utf8.size();
    while (start < end && is_ascii_white_space(static_cast<unsigned char>(utf8[start]))) ++start;
    while (end > start && is_ascii_white_space(static_cast<unsigned char>(utf8[end - 1]))) --end;
    return std::string(utf8.substr(start, end - start));
  }
  const std::u16string s = icu_utf16(utf8);
  const auto length = static_cast<std::int32_t>(s.size());
  std::int32_t start = 0, end = length;
  while (start < end) {
    UChar32 c;
    U16_GET(s.data(), 0, start, length, c);
    if (!is_unicode_white_space(static_cast<char32_t>(c))) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    UChar32 c;
    // The index end - 1 may point at the second half of a surrogate pair. U16_GET then reads the
    // whole pair and U16_LENGTH takes off 2 units, so the pair is not cut in half.
    U16_GET(s.data(), 0, end - 1, length, c);
    if (!is_unicode_white_space(static_cast<char32_t>(c))) break;
    end -= U16_LENGTH(c);
  }
  std::string out;
  icu_append_utf8(out, std::u16string_view(s).substr(start, end - start));
  return out;
}

}  // namespace kvn::core
