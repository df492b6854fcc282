// Records as JSON, declared by a table: each record names its fields once
// (JSON key, member, presence) and gets from the table its readers (from
// JSON text in one pass, and from an already parsed nlohmann::json), its
// text writer (keys in declared order) and its value form.
//
//   struct SaveRecord {
//     std::int64_t d = 0;
//     std::int64_t t = 0;
//     std::optional<std::string> m;       // null or absent: none
//   };
//   struct Journal {
//     std::string id;
//     std::int64_t club = 0;               // defaults are the member initializers
//     std::vector<SaveRecord> saves;
//     bool operator==(const Journal&) const = default;
//   };
//   // Beside the struct, in its namespace (found by argument lookup):
//   constexpr auto json_record(json::Tag<SaveRecord>) {
//     return json::record<SaveRecord>("SaveRecord",
//         json::required("d", &SaveRecord::d),
//         json::optional("t", &SaveRecord::t),
//         json::optional("m", &SaveRecord::m));
//   }
//   constexpr auto json_record(json::Tag<Journal>) {
//     return json::record<Journal>("Journal",
//         json::required("id", &Journal::id),
//         json::optional("club", &Journal::club),
//         json::optional("saves", &Journal::saves));
//   }
//
//   KVN_ASSIGN_OR_RETURN(Journal j, json::read_text<Journal>(bytes));   // messages with line and column
//   KVN_ASSIGN_OR_RETURN(Journal k, json::read_value<Journal>(value));  // messages without
//   std::string text = json::write_text(j);                             // compact, declared key order
//   nlohmann::json v = json::to_value(j);                               // keys in byte order
//
// Field kinds follow the member's C++ type:
//   std::string                    text, "a string"
//   std::optional<T>               T or null (null and absence mean none)
//   bool                           "a boolean"
//   std::uint8_t .. std::uint64_t  "u8", "u16", "u32", "u64"
//   std::int8_t .. std::int64_t    "i8", "i16", "i32", "i64"
//   std::vector<T>                 list, "a sequence"
//   std::map / std::unordered_map<std::string, T>   map, "a map" (a repeated key keeps its last value)
//   std::pair<A, B>                "a tuple of size 2"
//   a type with json_record        nested record, "struct " + name
//   json::RawJson                  any value, kept as its exact source bytes
//   nlohmann::json                 any value, as a generic value
// Another type becomes a kind by giving json::Kind<T> a definition of its own (see below).
//
// Presence of a field:
//   required(key, m)      the key must be there (else "missing field `key`"),
//                         and a positional array must reach it.
//   optional(key, m)      an absent key keeps the default; a positional array
//                         may stop before it.
//   optional_key(key, m)  an absent key keeps the default, but the positional
//                         form must hold its place (null where the kind takes
//                         null): the fields before a record's left-off tail.
//   .omitted_when_none()  on a std::optional field: the writers leave the key
//                         out when there is no value (else they write null).
//
// Reading rules (both roads): an object reads in the named form (keys in any
// order, compared byte for byte; unknown keys skipped with their values; in
// the text a declared key given twice fails with "duplicate field `key`";
// required keys are checked in declared order when the object closes), an
// array in the positional form (element i is field i; too short: "invalid
// length n, expected struct X with N elements"; too long: "trailing
// characters" in text, "invalid length n, expected fewer elements in array"
// from a value). Null fits only std::optional fields. A failed read gives
// the message and no record.
//
// The text reader follows ReadOptions; a table may carry its own with
// .rules(kDistributionRules), which then governs the whole document when that
// record is read at the top.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "json/reader.h"
#include "json/value_reader.h"
#include "json/writer.h"

namespace kvn::json {

template <class T>
struct Tag {};

enum class Presence : std::uint8_t { required, optional, optional_key };

template <class R, class M>
struct Field {
  using Record = R;
  using Member = M;
  std::string_view key;
  M R::*member;
  Presence presence = Presence::optional;
  bool omit_when_none = false;

  constexpr Field omitted_when_none() const {
    Field f = *this;
    f.omit_when_none = true;
    return f;
  }
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::required};
}
template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::*member) {
  return {key, member, Presence::optional};
}
template <class R, class M>
constexpr Field<R, M> optional_key(std::string_view key, M R::*member) {
  return {key, member, Presence::optional_key};
}

template <class R, class... F>
struct RecordTable {
  std::string_view name;
  std::tuple<F...> fields;
  ReadOptions read_options = kLauncherRules;

  static constexpr std::size_t size = sizeof...(F);

  constexpr RecordTable rules(ReadOptions options) const {
    RecordTable t = *this;
    t.read_options = options;
    return t;
  }
};

template <class R, class... F>
constexpr RecordTable<R, F...> record(std::string_view name, F... fields) {
  static_assert(sizeof...(F) <= 64, "a record holds at most 64 fields");
  static_assert((std::is_same_v<typename F::Record, R> && ...), "every field must belong to the record");
  return {name, std::tuple<F...>{fields...}, kLauncherRules};
}

// A record type: one with a json_record(Tag<T>) table found by argument lookup.
template <class T>
concept Record = requires { json_record(Tag<T>{}); };

// Any JSON value, kept as the exact bytes it had in the source text.
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

// The kind of a field's C++ type. Each definition of Kind<T> provides:
//   static std::string expected();                    name in messages
//   static constexpr bool takes_null;                 whether null is a value
//   static Status read(TextReader&, T& out);          one value at the reader's place (out is fresh)
//   static Status from_value(const nlohmann::json&, T& out);
//   static void write(TextWriter&, const T&);
//   static nlohmann::json to_value(const T&);
template <class T, class Enable = void>
struct Kind;

// What a parsed value is, as messages name it: "null", "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"...\"", "sequence", "map".
std::string found_value(const nlohmann::json& v);

namespace detail {

inline std::unexpected<std::string> value_type_error(const nlohmann::json& v, std::string_view expected) {
  return fail(type_message(found_value(v), expected));
}
std::string struct_name(std::string_view name);
std::string positional_size(std::string_view name, std::size_t count);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    else if constexpr (sizeof(I) == 2) return "u16";
    else if constexpr (sizeof(I) == 4) return "u32";
    else return "u64";
  }
}

// Fits a classed number into the integer type, or sets the message.
template <class I>
bool integer_from_number(const Number& n, I& out, std::string& error) {
  constexpr std::string_view name = integer_name<I>();
  switch (n.cls) {
    case Number::Class::unsigned_int:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(n.u);
        return true;
      }
      error = value_message(found_number(n), name);
      return false;
    case Number::Class::signed_int:
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          out = static_cast<I>(n.i);
          return true;
        }
      }
      error = value_message(found_number(n), name);
      return false;
    case Number::Class::floating:
      break;
  }
  error = type_message(found_number(n), name);
  return false;
}

// Calls f(field, index) for each field; stops at the first failure.
template <class Table, class F>
Status each_field(const Table& table, F&& f) {
  Status status;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((status = f(std::get<I>(table.fields), I)).has_value() && ...));
  }(std::make_index_sequence<Table::size>{});
  return status;
}

// Runs f(field) on the field with index `index`.
template <class Table, class F>
Status at_field(const Table& table, std::size_t index, F&& f) {
  Status status;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == index ? (status = f(std::get<I>(table.fields)), true) : false) || ...);
  }(std::make_index_sequence<Table::size>{});
  return status;
}

template <class Table>
int field_index(const Table& table, std::string_view key) {
  int found = -1;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::get<I>(table.fields).key == key ? (found = static_cast<int>(I), true) : false) || ...);
  }(std::make_index_sequence<Table::size>{});
  return found;
}

// The smallest length of a positional form: up to the last field that may
// not be left off.
template <class Table>
constexpr std::size_t min_positional(const Table& table) {
  std::size_t n = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::get<I>(table.fields).presence != Presence::optional ? (n = I + 1) : 0), ...);
  }(std::make_index_sequence<Table::size>{});
  return n;
}

template <class M>
bool is_none(const M& value) {
  if constexpr (IsOptional<M>::value) return !value.has_value();
  else return false;
}

}  // namespace detail

// ---- scalar kinds ----

template <>
struct Kind<std::string> {
  static constexpr bool takes_null = false;
  static std::string expected() { return "a string"; }
  static Status read(TextReader& in, std::string& out) { return in.read_string(out); }
  static Status from_value(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return detail::value_type_error(v, "a string");
    out = v.get_ref<const std::string&>();
    return {};
  }
  static void write(TextWriter& w, const std::string& v) { w.string(v); }
  static nlohmann::json to_value(const std::string& v) { return v; }
};

template <>
struct Kind<bool> {
  static constexpr bool takes_null = false;
  static std::string expected() { return "a boolean"; }
  static Status read(TextReader& in, bool& out) {
    KVN_ASSIGN_OR_RETURN(out, in.read_bool());
    return {};
  }
  static Status from_value(const nlohmann::json& v, bool& out) {
    if (!v.is_boolean()) return detail::value_type_error(v, "a boolean");
    out = v.get<bool>();
    return {};
  }
  static void write(TextWriter& w, bool v) { w.boolean(v); }
  static nlohmann::json to_value(bool v) { return v; }
};

template <class I>
struct Kind<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
  static constexpr bool takes_null = false;
  static std::string expected() { return std::string(detail::integer_name<I>()); }
  static Status read(TextReader& in, I& out) {
    constexpr std::string_view name = detail::integer_name<I>();
    KVN_ASSIGN_OR_RETURN(Number n, in.read_number(name));
    std::string error;
    if (!detail::integer_from_number(n, out, error)) return fail(in.data_error(error));
    return {};
  }
  static Status from_value(const nlohmann::json& v, I& out) {
    constexpr std::string_view name = detail::integer_name<I>();
    Number n;
    if (v.is_number_unsigned()) {
      n.u = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
      std::int64_t i = v.get<std::int64_t>();
      if (i >= 0) {
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.cls = Number::Class::signed_int;
        n.i = i;
      }
    } else if (v.is_number_float()) {
      n.cls = Number::Class::floating;
      n.f = v.get<double>();
    } else {
      return detail::value_type_error(v, name);
    }
    std::string error;
    if (!detail::integer_from_number(n, out, error)) return fail(error);
    return {};
  }
  static void write(TextWriter& w, I v) {
    if constexpr (std::is_signed_v<I>) w.signed_int(v);
    else w.unsigned_int(v);
  }
  static nlohmann::json to_value(I v) {
    if constexpr (std::is_signed_v<I>) return static_cast<std::int64_t>(v);
    else return static_cast<std::uint64_t>(v);
  }
};

template <>
struct Kind<RawJson> {
  static constexpr bool takes_null = true;
  static std::string expected() { return "any value"; }
  static Status read(TextReader& in, RawJson& out) {
    KVN_ASSIGN_OR_RETURN(std::string_view bytes, in.raw_value());
    out.text.assign(bytes);
    return {};
  }
  static Status from_value(const nlohmann::json& v, RawJson& out) {
    out.text = write_value(v);
    return {};
  }
  static void write(TextWriter& w, const RawJson& v) { w.raw(v.text.empty() ? std::string_view("null") : v.text); }
  static nlohmann::json to_value(const RawJson& v) {
    auto parsed = parse_value(v.text);
    return parsed ? std::move(*parsed) : nlohmann::json();
  }
};

template <>
struct Kind<nlohmann::json> {
  static constexpr bool takes_null = true;
  static std::string expected() { return "any value"; }
  static Status read(TextReader& in, nlohmann::json& out) { return read_json_value(in, out); }
  static Status from_value(const nlohmann::json& v, nlohmann::json& out) {
    out = v;
    return {};
  }
  static void write(TextWriter& w, const nlohmann::json& v) { w.value(v); }
  static nlohmann::json to_value(const nlohmann::json& v) { return v; }
};

// ---- composite kinds ----

template <class T>
struct Kind<std::optional<T>> {
  static constexpr bool takes_null = true;
  static std::string expected() { return Kind<T>::expected(); }
  static Status read(TextReader& in, std::optional<T>& out) {
    KVN_ASSIGN_OR_RETURN(bool is_null, in.take_null());
    if (is_null) {
      out.reset();
      return {};
    }
    KVN_TRY(Kind<T>::read(in, out.emplace()));
    return {};
  }
  static Status from_value(const nlohmann::json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    KVN_TRY(Kind<T>::from_value(v, out.emplace()));
    return {};
  }
  static void write(TextWriter& w, const std::optional<T>& v) {
    if (v) Kind<T>::write(w, *v);
    else w.null();
  }
  static nlohmann::json to_value(const std::optional<T>& v) { return v ? Kind<T>::to_value(*v) : nlohmann::json(); }
};

template <class T, class A>
struct Kind<std::vector<T, A>> {
  static constexpr bool takes_null = false;
  static std::string expected() { return "a sequence"; }
  static Status read(TextReader& in, std::vector<T, A>& out) {
    if (in.peek() != Next::array) return fail(in.invalid_type("a sequence"));
    KVN_TRY(in.enter_array());
    while (true) {
      KVN_ASSIGN_OR_RETURN(bool more, in.next_element());
      if (!more) return {};
      KVN_TRY(Kind<T>::read(in, out.emplace_back()));
    }
  }
  static Status from_value(const nlohmann::json& v, std::vector<T, A>& out) {
    if (!v.is_array()) return detail::value_type_error(v, "a sequence");
    out.reserve(v.size());
    for (const auto& element : v) KVN_TRY(Kind<T>::from_value(element, out.emplace_back()));
    return {};
  }
  static void write(TextWriter& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& element : v) Kind<T>::write(w, element);
    w.end_array();
  }
  static nlohmann::json to_value(const std::vector<T, A>& v) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& element : v) array.push_back(Kind<T>::to_value(element));
    return array;
  }
};

namespace detail {

template <class Map>
struct MapKind {
  using V = typename Map::mapped_type;
  static constexpr bool takes_null = false;
  static std::string expected() { return "a map"; }
  static Status read(TextReader& in, Map& out) {
    if (in.peek() != Next::object) return fail(in.invalid_type("a map"));
    KVN_TRY(in.enter_object());
    std::string_view key;
    while (true) {
      KVN_ASSIGN_OR_RETURN(bool more, in.next_key(key));
      if (!more) return {};
      std::string owned_key(key);
      KVN_TRY(in.colon());
      V value{};
      KVN_TRY(Kind<V>::read(in, value));
      out.insert_or_assign(std::move(owned_key), std::move(value));
    }
  }
  static Status from_value(const nlohmann::json& v, Map& out) {
    if (!v.is_object()) return value_type_error(v, "a map");
    for (const auto& [key, element] : v.items()) {
      V value{};
      KVN_TRY(Kind<V>::from_value(element, value));
      out.insert_or_assign(key, std::move(value));
    }
    return {};
  }
  static void write(TextWriter& w, const Map& v) {
    w.begin_object();
    for (const auto& [key, element] : v) {
      w.key(key);
      Kind<V>::write(w, element);
    }
    w.end_object();
  }
  static nlohmann::json to_value(const Map& v) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, element] : v) object[key] = Kind<V>::to_value(element);
    return object;
  }
};

}  // namespace detail

template <class V, class C, class A>
struct Kind<std::map<std::string, V, C, A>> : detail::MapKind<std::map<std::string, V, C, A>> {};
template <class V, class H, class E, class A>
struct Kind<std::unordered_map<std::string, V, H, E, A>> : detail::MapKind<std::unordered_map<std::string, V, H, E, A>> {};

template <class A, class B>
struct Kind<std::pair<A, B>> {
  static constexpr bool takes_null = false;
  static std::string expected() { return "a tuple of size 2"; }
  static Status read(TextReader& in, std::pair<A, B>& out) {
    if (in.peek() != Next::array) return fail(in.invalid_type("a tuple of size 2"));
    KVN_TRY(in.enter_array());
    KVN_ASSIGN_OR_RETURN(bool first, in.next_element());
    if (!first) return fail(in.data_error(length_message(0, "a tuple of size 2")));
    KVN_TRY(Kind<A>::read(in, out.first));
    KVN_ASSIGN_OR_RETURN(bool second, in.next_element());
    if (!second) return fail(in.data_error(length_message(1, "a tuple of size 2")));
    KVN_TRY(Kind<B>::read(in, out.second));
    return in.end_fixed_array();
  }
  static Status from_value(const nlohmann::json& v, std::pair<A, B>& out) {
    if (!v.is_array()) return detail::value_type_error(v, "a tuple of size 2");
    if (v.size() < 2) return fail(length_message(v.size(), "a tuple of size 2"));
    KVN_TRY(Kind<A>::from_value(v[0], out.first));
    KVN_TRY(Kind<B>::from_value(v[1], out.second));
    if (v.size() > 2) return fail(length_message(v.size(), "fewer elements in array"));
    return {};
  }
  static void write(TextWriter& w, const std::pair<A, B>& v) {
    w.begin_array();
    Kind<A>::write(w, v.first);
    Kind<B>::write(w, v.second);
    w.end_array();
  }
  static nlohmann::json to_value(const std::pair<A, B>& v) {
    return nlohmann::json::array({Kind<A>::to_value(v.first), Kind<B>::to_value(v.second)});
  }
};

// ---- records ----

template <Record R>
struct Kind<R> {
  static constexpr auto table = json_record(Tag<R>{});
  static constexpr std::size_t N = decltype(table)::size;
  static constexpr std::size_t min_length = detail::min_positional(table);

  static constexpr bool takes_null = false;
  static std::string expected() { return detail::struct_name(table.name); }

  static Status read(TextReader& in, R& out) {
    Next next = in.peek();
    if (next == Next::object) return read_named(in, out);
    if (next == Next::array) return read_positional(in, out);
    return fail(in.invalid_type(expected()));
  }

  static Status read_named(TextReader& in, R& out) {
    KVN_TRY(in.enter_object());
    std::uint64_t seen = 0;
    std::string_view key;
    while (true) {
      KVN_ASSIGN_OR_RETURN(bool more, in.next_key(key));
      if (!more) break;
      int index = detail::field_index(table, key);
      if (index < 0) {
        KVN_TRY(in.colon());
        KVN_TRY(in.skip_value());
        continue;
      }
      std::uint64_t bit = std::uint64_t{1} << index;
      if (seen & bit) return fail(in.data_error(duplicate_field_message(key)));
      seen |= bit;
      KVN_TRY(in.colon());
      KVN_TRY(detail::at_field(table, static_cast<std::size_t>(index), [&](const auto& f) {
        using M = typename std::decay_t<decltype(f)>::Member;
        return Kind<M>::read(in, out.*(f.member));
      }));
    }
    return check_required(seen, [&](std::string_view k) { return in.data_error(missing_field_message(k)); });
  }

  static Status read_positional(TextReader& in, R& out) {
    KVN_TRY(in.enter_array());
    bool ended = false;
    KVN_TRY(detail::each_field(table, [&](const auto& f, std::size_t i) -> Status {
      if (ended) return {};
      KVN_ASSIGN_OR_RETURN(bool more, in.next_element());
      if (!more) {
        ended = true;
        if (i < min_length) return fail(in.data_error(length_message(i, detail::positional_size(table.name, N))));
        return {};
      }
      using M = typename std::decay_t<decltype(f)>::Member;
      return Kind<M>::read(in, out.*(f.member));
    }));
    if (ended) return {};
    return in.end_fixed_array();
  }

  static Status from_value(const nlohmann::json& v, R& out) {
    if (v.is_object()) {
      std::uint64_t seen = 0;
      for (auto it = v.begin(); it != v.end(); ++it) {
        int index = detail::field_index(table, it.key());
        if (index < 0) continue;
        seen |= std::uint64_t{1} << index;
        const nlohmann::json& element = it.value();
        KVN_TRY(detail::at_field(table, static_cast<std::size_t>(index), [&](const auto& f) {
          using M = typename std::decay_t<decltype(f)>::Member;
          return Kind<M>::from_value(element, out.*(f.member));
        }));
      }
      return check_required(seen, [](std::string_view k) { return missing_field_message(k); });
    }
    if (v.is_array()) {
      const std::size_t length = v.size();
      KVN_TRY(detail::each_field(table, [&](const auto& f, std::size_t i) -> Status {
        if (i >= length) {
          if (i < min_length) return fail(length_message(length, detail::positional_size(table.name, N)));
          return {};
        }
        using M = typename std::decay_t<decltype(f)>::Member;
        return Kind<M>::from_value(v[i], out.*(f.member));
      }));
      if (length > N) return fail(length_message(length, "fewer elements in array"));
      return {};
    }
    return detail::value_type_error(v, expected());
  }

  static void write(TextWriter& w, const R& v) {
    w.begin_object();
    (void)detail::each_field(table, [&](const auto& f, std::size_t) -> Status {
      using M = typename std::decay_t<decltype(f)>::Member;
      const M& member = v.*(f.member);
      if (f.omit_when_none && detail::is_none(member)) return {};
      w.key(f.key);
      Kind<M>::write(w, member);
      return {};
    });
    w.end_object();
  }

  static nlohmann::json to_value(const R& v) {
    nlohmann::json object = nlohmann::json::object();
    (void)detail::each_field(table, [&](const auto& f, std::size_t) -> Status {
      using M = typename std::decay_t<decltype(f)>::Member;
      const M& member = v.*(f.member);
      if (f.omit_when_none && detail::is_none(member)) return {};
      object[std::string(f.key)] = Kind<M>::to_value(member);
      return {};
    });
    return object;
  }

 private:
  template <class MakeError>
  static Status check_required(std::uint64_t seen, MakeError&& make_error) {
    return detail::each_field(table, [&](const auto& f, std::size_t i) -> Status {
      if (f.presence == Presence::required && !(seen & (std::uint64_t{1} << i))) return fail(make_error(f.key));
      return {};
    });
  }
};

// ---- entry points ----

// The reading rules a top-level read of T uses: the record table's, else the launcher's.
template <class T>
constexpr ReadOptions default_rules() {
  if constexpr (Record<T>) return Kind<T>::table.read_options;
  else return kLauncherRules;
}

// One whole document: the value, then only whitespace.
template <class T>
Result<T> read_text(std::string_view bytes, ReadOptions options = default_rules<T>()) {
  TextReader in(bytes, options);
  T out{};
  KVN_TRY(Kind<T>::read(in, out));
  KVN_TRY(in.finish());
  return out;
}

// One value at the reader's place, inside a larger document.
template <class T>
Status read_from(TextReader& in, T& out) {
  return Kind<T>::read(in, out);
}

// From a value parsed earlier; messages carry no position.
template <class T>
Result<T> read_value(const nlohmann::json& value) {
  T out{};
  KVN_TRY(Kind<T>::from_value(value, out));
  return out;
}

template <class T>
void append_text(std::string& out, const T& value, Style style = Style::compact) {
  TextWriter w(out, style);
  Kind<T>::write(w, value);
}

template <class T>
std::string write_text(const T& value, Style style = Style::compact) {
  std::string out;
  append_text(out, value, style);
  return out;
}

template <class T>
nlohmann::json to_value(const T& value) {
  return Kind<T>::to_value(value);
}

}  // namespace kvn::json
