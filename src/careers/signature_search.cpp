// SSE2 is part of every x86-64 processor; a compiler without it looks for
// the pair one offset at a time.
#include "careers/signature_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KVN_PAIR_SEARCH_SSE2 1
#endif

namespace kvn::careers {

namespace {

constexpr std::uint64_t kSize = sizeof kDatabaseSignature;

bool signature_at(const char* data, std::uint64_t at) { return std::memcmp(data + at, kDatabaseSignature, kSize) == 0; }

#ifdef KVN_PAIR_SEARCH_SSE2
// Bit k of the result is set when the pair starts at p + k (k < 16). Reads
// p[0..16].
inline unsigned pair_mask(const char* p, __m128i first, __m128i second) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
}
#endif

}  // namespace

std::optional<std::uint64_t> find_database_signature(std::string_view bytes, std::uint64_t from) {
  if (bytes.size() < kSize) return std::nullopt;
  const char* data = bytes.data();
  const std::uint64_t last = bytes.size() - kSize;  // the last offset where all eight bytes fit
  std::uint64_t i = from;
#ifdef KVN_PAIR_SEARCH_SSE2
  const __m128i first = _mm_set1_epi8(kDatabaseSignature[0]);
  const __m128i second = _mm_set1_epi8(kDatabaseSignature[1]);
  // Blocks of 64 offsets while every read (up to i + 64) stays inside;
  // since last + 8 is the size, i + 64 < last covers them.
  while (i + 64 < last) {
    const unsigned m0 = pair_mask(data + i, first, second);
    const unsigned m1 = pair_mask(data + i + 16, first, second);
    const unsigned m2 = pair_mask(data + i + 32, first, second);
    const unsigned m3 = pair_mask(data + i + 48, first, second);
    if ((m0 | m1 | m2 | m3) != 0) {
      std::uint64_t mask = static_cast<std::uint64_t>(m0) | static_cast<std::uint64_t>(m1) << 16 |
                           static_cast<std::uint64_t>(m2) << 32 | static_cast<std::uint64_t>(m3) << 48;
      while (mask != 0) {
        const std::uint64_t at = i + static_cast<std::uint64_t>(__builtin_ctzll(mask));
        if (signature_at(data, at)) return at;
        mask &= mask - 1;
      }
    }
    i += 64;
  }
#endif
  for (; i <= last; ++i) {
    if (data[i] == kDatabaseSignature[0] && data[i + 1] == kDatabaseSignature[1] && signature_at(data, i)) return i;
  }
  return std::nullopt;
}

}  // namespace kvn::careers
