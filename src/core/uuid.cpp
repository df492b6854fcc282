/*
 * Turns UUID text into 16 bytes and back, and makes random UUIDs. Parsing strips braces and dashes
 * down to 32 characters and leaves the digit check to from_hex; formatting puts the dashes back at
 * the same places.
 */
#include "core/uuid.h"

#include <sodium.h>

#include "core/text.h"

namespace kvn::core {

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  std::string hex;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a missing dash at one of the four places and a dash anywhere else.
      if (dash_position != (text[i] == '-')) return std::nullopt;
      if (!dash_position) hex.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    hex = text;
  } else {
    return std::nullopt;
  }
  auto bytes = from_hex(hex);
  if (!bytes) return std::nullopt;
  Uuid id;
  std::copy(bytes->begin(), bytes->end(), id.bytes.begin());
  return id;
}

std::string format_uuid(const Uuid& id) {
  std::string hex = to_hex(std::span<const std::uint8_t>(id.bytes));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

Uuid uuid_v4() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  Uuid id;
  randombytes_buf(id.bytes.data(), id.bytes.size());
  // Keeps the low four random bits and sets the version above them: 0xAB becomes 0x4B.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace kvn::core
