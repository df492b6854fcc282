// The error model shared by every library: an operation returns Result<T>,
// which holds either the value or the one message text the user (or caller)
// will see. Messages stay values until the edge of the program.
//
//   Result<int> parse_port(std::string_view text);
//   Status save(const Settings& s) {
//     KVN_TRY(check(s));                        // propagate a failure
//     KVN_ASSIGN_OR_RETURN(auto port, parse_port(s.port));
//     ...
//     return {};                                // success of a Status
//   }
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <utility>

namespace kvn {

// A std::expected that must be looked at: dropping a Result on the floor
// drops a failure with it, so the compiler reports every ignored one.
// Where a failure truly does not matter, say so with `(void)`.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
  using Base = std::expected<T, std::string>;

 public:
  using Base::Base;
  Result() = default;
  // A plain expected of the same kind (an owner's helper) becomes a Result.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}

  // Compares as std::expected does; without it, std::expected's comparison
  // with a plain value would take the other Result for that value.
  // (Both sides are deduced, so nothing converts into a Result here.)
  template <std::same_as<Result> L, std::same_as<Result> R>
  friend bool operator==(const L& a, const R& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  template <std::same_as<Result> L, typename E>
  friend bool operator==(const L& a, const std::unexpected<E>& e) {
    return static_cast<const Base&>(a) == e;
  }
};

// Success or a message, for operations without a value.
using Status = Result<void>;

// The failure half of a Result: `return fail("Выберите мод.");`
[[nodiscard]] inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace kvn

#define KVN_CONCAT_INNER(a, b) a##b
#define KVN_CONCAT(a, b) KVN_CONCAT_INNER(a, b)

// Returns the failure of a Result-valued expression from the enclosing function.
#define KVN_TRY(expr)                                          \
  do {                                                         \
    auto&& kvn_try_result_ = (expr);                           \
    if (!kvn_try_result_.has_value())                          \
      return ::std::unexpected(std::move(kvn_try_result_).error()); \
  } while (false)

// Declares `lhs` from the value of a Result, or returns its failure.
#define KVN_ASSIGN_OR_RETURN(lhs, expr) \
  KVN_ASSIGN_OR_RETURN_IMPL(KVN_CONCAT(kvn_result_, __LINE__), lhs, expr)
#define KVN_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)       \
  auto tmp = (expr);                                    \
  if (!tmp.has_value())                                 \
    return ::std::unexpected(std::move(tmp).error());   \
  lhs = std::move(tmp).value()
