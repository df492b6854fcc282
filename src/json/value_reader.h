// Text to generic JSON value. Every parse of outside JSON goes through here:
// the syntax messages carry " at line L column C", nesting is capped at 127
// arrays or objects, and the text must be one document with only whitespace
// around it. Objects keep their keys in ascending byte order (nlohmann::json).
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json value, json::parse_value(text));
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kvn::json {

inline constexpr std::size_t kMaxNesting = 127;

Result<nlohmann::json> parse_value(std::string_view text);

}  // namespace kvn::json
