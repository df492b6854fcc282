// Byte classes and UTF-8 sequence checks shared by the reader and the
// writer of this folder (not part of the folder's public interface).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The first byte at or after p that is not plain text inside a string: a
// quotation mark, a backslash, a control character, or (when `high_is_plain`
// is false) a byte at or above 0x80; `end` when there is none. Eight bytes
// are looked at together: a string's text is almost all plain bytes.
template <bool high_is_plain>
inline const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // The high bit of a byte of each term is set where that byte matches;
      // a borrow only runs upwards from a byte that matches itself, so the
      // lowest set bit is always a true match.
      std::uint64_t control = (w - kOnes * 0x20) & ~w;
      std::uint64_t q = w ^ (kOnes * '"');
      std::uint64_t quote = (q - kOnes) & ~q;
      std::uint64_t b = w ^ (kOnes * '\\');
      std::uint64_t backslash = (b - kOnes) & ~b;
      std::uint64_t mask = control | quote | backslash;
      if constexpr (!high_is_plain) mask |= w;
      mask &= kHigh;
      if (mask != 0) return p + (std::countr_zero(mask) >> 3);
      p += 8;
    }
  }
  while (p < end) {
    std::uint8_t c = kStringClass[*p];
    if (c != 0 && !(high_is_plain && c == 4)) break;
    ++p;
  }
  return p;
}

// Over whole blocks of eight bytes that hold only plain ASCII and valid
// two-byte sequences (Latin with marks, Cyrillic, Greek): where the first
// block that is not like that starts. A block whose last byte starts a
// sequence is taken without that byte, so the place returned is always
// the start of a sequence; what comes there is left to the byte-wise check.
inline const unsigned char* skip_two_byte_text(const unsigned char* p, const unsigned char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      std::uint64_t high = w & kHigh;
      std::uint64_t bit6 = (w << 1) & kHigh;
      std::uint64_t bit5 = (w << 2) & kHigh;
      if (high & bit6 & bit5) break;  // a longer sequence or a byte no sequence starts with
      std::uint64_t continuation = high & ~bit6;
      std::uint64_t lead = high & bit6;  // 0xC0..0xDF
      // 0xC0 and 0xC1 would be overlong forms.
      std::uint64_t x = (w ^ (kOnes * 0xC0)) & (kOnes * 0xFE);
      std::uint64_t nonzero = (((x & kLow7) + kLow7) | x) & kHigh;
      if ((lead & ~nonzero) != 0) break;
      // Every lead is followed by one continuation byte and every
      // continuation byte follows a lead.
      if (continuation != (lead << 8)) break;
      // Quotation marks, backslashes and control characters (ASCII bytes only;
      // a false match above a true one does not matter here).
      std::uint64_t control = (w - kOnes * 0x20) & ~w;
      std::uint64_t q = w ^ (kOnes * '"');
      std::uint64_t b = w ^ (kOnes * '\\');
      if (((control | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh) != 0) break;
      p += (lead >> 63) ? 7 : 8;
    }
  }
  return p;
}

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
