// Builds a generic value with the pull reader, so outside JSON gets the
// same syntax messages, positions and nesting limit as the records. The
// limit is checked when a bracket opens, before anything deeper exists, so
// no value of more than 127 levels is ever built (or destroyed).
#include "json/value_reader.h"

#include <string>

namespace kvn::json {

namespace {

// Values still allowed before the document is refused; `limit` names the
// allowance in the message.
struct ValueBudget {
  std::size_t left;
  std::size_t limit;
};

Status read_counted(TextReader& in, nlohmann::json& out, ValueBudget* budget) {
  if (budget) {
    if (budget->left == 0)
      return fail(in.data_error(std::string(kTooManyValues) + std::to_string(budget->limit)));
    --budget->left;
  }
  switch (in.peek()) {
    case Next::object: {
      KVN_TRY(in.enter_object());
      out = nlohmann::json::object();
      auto& object = out.get_ref<nlohmann::json::object_t&>();
      std::string_view key;
      while (true) {
        KVN_ASSIGN_OR_RETURN(bool more, in.next_key(key));
        if (!more) return {};
        // The key view does not outlive the next read; a repeated key keeps its last value.
        nlohmann::json& slot = object[std::string(key)];
        KVN_TRY(in.colon());
        KVN_TRY(read_counted(in, slot, budget));
      }
    }
    case Next::array: {
      KVN_TRY(in.enter_array());
      out = nlohmann::json::array();
      auto& array = out.get_ref<nlohmann::json::array_t&>();
      while (true) {
        KVN_ASSIGN_OR_RETURN(bool more, in.next_element());
        if (!more) return {};
        KVN_TRY(read_counted(in, array.emplace_back(), budget));
      }
    }
    case Next::string: {
      out = nlohmann::json::string_t();
      return in.read_string(out.get_ref<nlohmann::json::string_t&>());
    }
    case Next::number: {
      KVN_ASSIGN_OR_RETURN(Number n, in.read_number("a number"));
      switch (n.cls) {
        case Number::Class::unsigned_int: out = n.u; break;
        case Number::Class::signed_int: out = n.i; break;
        case Number::Class::floating: out = n.f; break;
      }
      return {};
    }
    case Next::boolean: {
      KVN_ASSIGN_OR_RETURN(bool value, in.read_bool("a boolean"));
      out = value;
      return {};
    }
    case Next::null:
      KVN_TRY(in.read_null("null"));
      out = nullptr;
      return {};
    case Next::end:
      return fail(in.eof_error("EOF while parsing a value"));
    case Next::other:
      break;
  }
  return fail(in.syntax_error("expected value"));
}

}  // namespace

Status read_json_value(TextReader& in, nlohmann::json& out) { return read_counted(in, out, nullptr); }

Result<nlohmann::json> parse_value(std::string_view text) {
  TextReader in(text);
  nlohmann::json out;
  KVN_TRY(read_json_value(in, out));
  KVN_TRY(in.finish());
  return out;
}

Result<nlohmann::json> parse_value(std::string_view text, std::size_t max_values) {
  TextReader in(text);
  nlohmann::json out;
  ValueBudget budget{max_values, max_values};
  KVN_TRY(read_counted(in, out, &budget));
  KVN_TRY(in.finish());
  return out;
}

bool is_value_count_refusal(std::string_view message) { return message.starts_with(kTooManyValues); }

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace kvn::json
