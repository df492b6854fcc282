// Text to generic JSON value. Every parse of outside JSON goes through here:
// the syntax messages carry " at line L column C", nesting is capped at 127
// arrays or objects (refused before any deeper value exists), and the text
// must be one document with only whitespace around it. Objects keep their
// keys in ascending byte order (nlohmann::json); a key given twice keeps its
// last value. Numbers keep their class: unsigned, signed (negative) or
// floating point (fraction, exponent, beyond the 64-bit ranges, -0).
//
//   KVN_ASSIGN_OR_RETURN(nlohmann::json value, json::parse_value(text));
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "json/reader.h"

namespace kvn::json {

inline constexpr std::size_t kMaxNesting = kMaxDepth;

Result<nlohmann::json> parse_value(std::string_view text);

// As parse_value, refusing a document of more than `max_values` values (every
// scalar, array and object counts, the outermost included) as soon as the
// next one starts, so the memory a document costs stays in proportion to
// what its reader expects rather than to its size: a small text like [0,0,...]
// holds a value every two bytes, each one costing far more as a value.
Result<nlohmann::json> parse_value(std::string_view text, std::size_t max_values);

// How that refusal's message begins (the count and the position follow).
inline constexpr std::string_view kTooManyValues = "too many values, expected at most ";

// True for the message of a document refused for its value count rather
// than for its syntax, so a reader can say that it was too large.
[[nodiscard]] bool is_value_count_refusal(std::string_view message);

// One value at the reader's place, built as a generic value (the reader's
// nesting limit applies). For record fields that hold any JSON.
Status read_json_value(TextReader& in, nlohmann::json& out);

// The member `key` of a parsed object; null when the value is not an object
// or has no such key, so replies of any shape can be read without throwing.
[[nodiscard]] const nlohmann::json& member(const nlohmann::json& object, const char* key);

}  // namespace kvn::json
