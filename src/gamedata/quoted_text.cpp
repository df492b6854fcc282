// String-literal quoting for names in messages.
#include "gamedata/quoted_text.h"

#include <fmt/format.h>

namespace kvn::gamedata {

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f)
          out += fmt::format("\\u{{{:x}}}", byte);
        else
          out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace kvn::gamedata
