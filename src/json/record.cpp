// The out-of-line pieces of the record tables: the found text of a parsed
// value and the record names in messages.
#include "json/record.h"

#include <fmt/format.h>

namespace kvn::json {

std::string found_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: return "null";
    case T::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case T::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case T::number_float: return fmt::format("floating point `{}`", format_double(v.get<double>()));
    case T::string: return found_string(v.get_ref<const std::string&>());
    case T::array:
    case T::binary: return "sequence";
    case T::object: return "map";
  }
  return "null";
}

namespace detail {

std::string struct_name(std::string_view name) { return fmt::format("struct {}", name); }

std::string positional_size(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} elements", name, count);
}

}  // namespace detail
}  // namespace kvn::json
