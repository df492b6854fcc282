// Text in double quotes with the escapes of a string literal, for messages
// that show a name read from game data: a quote or backslash gets a
// backslash, tab, carriage return, line feed and NUL their short escapes, any
// other control character \u{XX}. Everything else is kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace kvn::gamedata {

std::string quoted_text(std::string_view text);

}  // namespace kvn::gamedata
