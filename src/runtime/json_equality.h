// Equality of JSON values as the runner compares them: numbers keep their
// kind, so an integer never equals a floating-point number (1 is not 1.0),
// while a signed and an unsigned integer of the same value are equal; texts,
// lists and objects compare member by member.
//
//   if (json_values_equal(edited, previous)) return {};  // nothing to write
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace kvn::runtime {

bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b);

// The member `key` of an object, or null when the value is not an object
// or has no such member.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);

}  // namespace kvn::runtime
