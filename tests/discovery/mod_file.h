// Builders of .tarsamod headers for tests: the magic, the uninterpreted
// bytes and five length-prefixed strings, as the mod editor writes them.
#pragma once

#include <cstdint>
#include <string>

namespace kvn::test {

inline std::string leb128(std::uint64_t value) {
  std::string out;
  do {
    auto byte = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    if (value) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value);
  return out;
}

inline std::string header_string(const std::string& text) { return leb128(text.size()) + text; }

struct ModHeaderText {
  std::string profile = "ZARO26";
  std::string title = "Career Realism";
  std::string author = "Tarsa";
  std::string category = "Gameplay";
  std::string version = "1.2";
};

inline std::string mod_file_bytes(const ModHeaderText& h, const std::string& rest = "payload") {
  return std::string("TETM") + '\x01' + header_string(h.profile) + std::string("\x00\x00\x00", 3) + header_string(h.title) +
         header_string(h.author) + std::string("\x00\x00", 2) + header_string(h.category) + '\x01' +
         header_string(h.version) + rest;
}

}  // namespace kvn::test
