// PLACEHOLDER until the pull reader lands: nesting is checked before parsing.
#include "json/value_reader.h"

namespace kvn::json {

Result<nlohmann::json> parse_value(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return fail("recursion limit exceeded");
    } else if (c == ']' || c == '}') {
      if (depth) --depth;
    }
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace kvn::json
