/*
 * Compares two JSON values by walking them together and finds object members without throwing.
 * json_values_equal settles numbers first, then types, and calls itself for list items and object
 * members; integers_equal handles integers of differing signedness. No state is kept.
 */
#include "runtime/json_equality.h"

#include <cstdint>

namespace kvn::runtime {

namespace {

bool integers_equal(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a.is_number_unsigned() && !b.is_number_unsigned()) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const nlohmann::json& u = a.is_number_unsigned() ? a : b;
  const nlohmann::json& s = a.is_number_unsigned() ? b : a;
  const std::int64_t signed_value = s.get<std::int64_t>();
  // The sign is tested before the cast, since -1 would become 18446744073709551615 and equal that
  // unsigned value.
  return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == u.get<std::uint64_t>();
}

}  // namespace

bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number_integer() || b.is_number_integer()) {
    return a.is_number_integer() && b.is_number_integer() && integers_equal(a, b);
  }
  if (a.is_number_float() || b.is_number_float()) {
    return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
  }
  // Must follow the number checks: signed and unsigned integers have different types here.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_values_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Sizes match and keys are unique, so finding each key of `a` in `b` is enough.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_values_equal(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace kvn::runtime
