// Little-endian reads of a save's bytes at an offset the caller has checked.
//
//   const std::uint32_t record_size = u32_at(base, j + 4);
#pragma once

#include <cstdint>
#include <string_view>

namespace kvn::careers {

inline std::uint32_t u32_at(std::string_view b, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint16_t u16_at(std::string_view b, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace kvn::careers
