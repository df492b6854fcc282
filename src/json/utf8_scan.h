// Byte classes and UTF-8 sequence checks shared by the reader and the
// writer of this folder (not part of the folder's public interface).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvn::json::detail {

// 0: a byte that stands for itself inside a JSON string; 1: quotation mark;
// 2: backslash; 3: control character; 4: first byte of a multi-byte UTF-8
// sequence or a stray byte at or above 0x80.
inline constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 3;
  t['"'] = 1;
  t['\\'] = 2;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 4;
  return t;
}();

// Checks the UTF-8 sequence that starts at p (a byte >= 0x80). Returns its
// length; 0 with `bad` set to the index of the first byte that makes it
// invalid; or -1 when the input ends inside it.
inline int utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad) {
  unsigned char c = p[0];
  int extra;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 0;
    return 0;
  }
  for (int i = 1; i <= extra; ++i) {
    if (p + i >= end) return -1;
    unsigned char b = p[i];
    bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      bad = static_cast<std::size_t>(i);
      return 0;
    }
  }
  return extra + 1;
}

}  // namespace kvn::json::detail
